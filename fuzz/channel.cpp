// The channel's receive side against arbitrary envelopes. The input is a run of records (two length bytes, then
// that many bytes of envelope), all received on two channels that share a small budget; every delivered stream
// payload is decoded. Whatever arrives, the window and the bounds must hold and every held byte must be counted.
#include "nimbor/gateway/channel.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace nimbor;
using namespace nimbor::gateway;

void check(const ChannelState& channel, std::size_t per_link) {
  std::size_t held = 0;
  for (const auto& [sequence, message] : channel.pending) {
    const auto ahead = static_cast<std::uint16_t>(sequence - channel.next_receive);
    if (ahead == 0 || ahead >= kChannelWindow) std::abort();
    held += message.payload.size();
  }
  if (held != channel.held.count() || held > per_link) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kPerLink = 4'096;
  constexpr std::size_t kTotal = 6'144;
  HeldEnvelopeBudget budget(kPerLink, kTotal);
  ChannelState channels[2]{ChannelState(budget), ChannelState(budget)};
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t length = (std::size_t{data[at]} << 8 | data[at + 1]) & 0x7FFF;
    ChannelState& channel = channels[data[at] >> 7];
    at += 2;
    const std::size_t n = length < size - at ? length : size - at;
    for (const ChannelMessage& message : receive_envelope(channel, ByteView(data + at, n))) {
      if (message.message_type != kStreamDataType) continue;
      auto chunk = decode_stream_data(message.payload);
      if (chunk && chunk->data.size() > kMaxStreamPiece) std::abort();
    }
    at += n;
    check(channel, kPerLink);
    if (budget.held() != channels[0].held.count() + channels[1].held.count() || budget.held() > kTotal) std::abort();
  }
  return 0;
}
