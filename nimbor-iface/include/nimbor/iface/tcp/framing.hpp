#pragma once
// Byte-stuffed framing of packets on a TCP stream: each frame between two flag bytes, the flag and the escape
// byte inside it sent as the escape byte followed by the byte XOR 0x20. No checksum: the engine judges what a
// damaged frame is worth.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor::iface {

inline constexpr std::uint8_t FLAG = 0x7E;
inline constexpr std::uint8_t ESC = 0x7D;
// The largest frame delivered, in decoded bytes.
inline constexpr std::size_t MAX_FRAME = 65536;

// Any length, the empty payload included (7E 7E).
Bytes hdlc_encode(ByteView payload);
// The same bytes appended to `out`, so a writer can gather many frames in one buffer it keeps.
void hdlc_encode_into(ByteView payload, Bytes& out);

// The receive state of one connection, owned by its reader. Bytes outside a frame, empty frames and frames
// longer than MAX_FRAME are dropped silently; a frame cut off by the end of the stream is never delivered.
class HdlcDeframer {
 public:
  // Consumes every byte and appends each frame completed meanwhile (1 to MAX_FRAME bytes, oldest first) to
  // `frames`. A frame may be split over any number of calls. Each frame gets a buffer of its own exact size;
  // the buffer of the frame in progress keeps its room from one frame to the next.
  void feed(ByteView bytes, std::vector<Bytes>& frames);

 private:
  Bytes buffer_;
  bool in_frame_ = false;
  bool escape_ = false;
};

}  // namespace nimbor::iface
