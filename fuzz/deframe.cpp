// The deframer against arbitrary streams: the first byte picks how the rest is cut into reads. Every frame
// delivered must be 1 to MAX_FRAME bytes and must survive an encode and deframe round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "nimbor/iface/tcp/framing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbor;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0];
  iface::HdlcDeframer deframer;
  std::vector<Bytes> frames;
  for (std::size_t at = 1; at < size; at += piece) {
    const std::size_t n = size - at < piece ? size - at : piece;
    deframer.feed(ByteView(data + at, n), frames);
  }
  for (const auto& frame : frames) {
    if (frame.empty() || frame.size() > iface::MAX_FRAME) std::abort();
    iface::HdlcDeframer again;
    std::vector<Bytes> back;
    again.feed(iface::hdlc_encode(frame), back);
    if (back.size() != 1 || back[0] != frame) std::abort();
  }
  return 0;
}
