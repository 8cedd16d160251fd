#include "nimbor/iface/tcp/framing.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nimbor::iface {
namespace {

// The first flag or escape byte in [at, end), or end. Sixteen bytes at a time where the CPU compares them side by
// side: frames are mostly plain bytes, and in random ones a special byte comes about every 128.
const std::uint8_t* find_special(const std::uint8_t* at, const std::uint8_t* end) {
#if defined(__SSE2__)
  const __m128i flags = _mm_set1_epi8(static_cast<char>(FLAG));
  const __m128i escapes = _mm_set1_epi8(static_cast<char>(ESC));
  while (end - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, flags), _mm_cmpeq_epi8(bytes, escapes)));
    if (hits != 0) return at + std::countr_zero(static_cast<unsigned>(hits));
    at += 16;
  }
#endif
  while (at != end && *at != FLAG && *at != ESC) ++at;
  return at;
}

// The decoded bytes of a frame whose closing flag is known to be `end`, straight into `out`; false when the frame
// grows past MAX_FRAME and is abandoned. The same rules as byte by byte, for a frame that is whole in one read.
bool decode_whole(const std::uint8_t* at, const std::uint8_t* end, Bytes& out) {
  while (at != end) {
    const std::uint8_t* special = find_special(at, end);  // only an escape byte can be inside
    if (out.size() + static_cast<std::size_t>(special - at) > MAX_FRAME) return false;
    out.insert(out.end(), at, special);
    at = special;
    if (at == end) break;
    if (out.size() >= MAX_FRAME) return false;
    if (++at == end) break;  // an escape right before the closing flag stands for nothing
    out.push_back(*at++ ^ 0x20);
  }
  return true;
}

}  // namespace

Bytes hdlc_encode(ByteView payload) {
  Bytes out;
  out.reserve(payload.size() + 2);
  hdlc_encode_into(payload, out);
  return out;
}

void hdlc_encode_into(ByteView payload, Bytes& out) {
  out.push_back(FLAG);
  const std::uint8_t* at = payload.data();
  const std::uint8_t* const end = at + payload.size();
  while (at != end) {
    const std::uint8_t* special = find_special(at, end);
    out.insert(out.end(), at, special);
    if (special == end) break;
    out.push_back(ESC);
    out.push_back(*special ^ 0x20);
    at = special + 1;
  }
  out.push_back(FLAG);
}

// Byte by byte the rules are: a flag delivers a non-empty frame in progress and opens the next one; outside a
// frame anything else is ignored; a non-flag byte arriving when MAX_FRAME bytes are held abandons the frame;
// after an escape any byte is taken XOR 0x20. Runs of plain bytes are copied in one go, which is the same.
void HdlcDeframer::feed(ByteView bytes, std::vector<Bytes>& frames) {
  const std::uint8_t* at = bytes.data();
  const std::uint8_t* const end = at + bytes.size();
  auto abandon = [this] {
    in_frame_ = false;
    escape_ = false;
    buffer_.clear();
  };
  while (at != end) {
    if (in_frame_ && !escape_ && buffer_.empty()) {
      // Most frames begin and end within one read: decoded into a buffer of their own, with no copy between.
      const auto* close = static_cast<const std::uint8_t*>(std::memchr(at, FLAG, static_cast<std::size_t>(end - at)));
      if (close != nullptr) {
        Bytes frame;
        frame.reserve(std::min<std::size_t>(static_cast<std::size_t>(close - at), MAX_FRAME));
        if (decode_whole(at, close, frame) && !frame.empty()) frames.push_back(std::move(frame));
        at = close + 1;  // the closing flag opens the next frame
        continue;
      }
    }
    if (!in_frame_) {
      at = static_cast<const std::uint8_t*>(std::memchr(at, FLAG, static_cast<std::size_t>(end - at)));
      if (at == nullptr) return;
    } else if (!escape_) {
      const std::uint8_t* special = find_special(at, end);
      const auto run = static_cast<std::size_t>(special - at);
      const std::size_t room = MAX_FRAME - buffer_.size();
      if (run > room) {
        abandon();
        at += room + 1;
        continue;
      }
      buffer_.insert(buffer_.end(), at, special);
      at = special;
      if (at == end) return;
    }
    const std::uint8_t byte = *at++;
    if (byte == FLAG) {
      if (in_frame_ && !buffer_.empty()) frames.emplace_back(buffer_.begin(), buffer_.end());
      in_frame_ = true;
      escape_ = false;
      buffer_.clear();
    } else if (buffer_.size() >= MAX_FRAME) {
      abandon();
    } else if (escape_) {
      buffer_.push_back(byte ^ 0x20);
      escape_ = false;
    } else {
      escape_ = true;  // only an escape byte reaches here
    }
  }
}

}  // namespace nimbor::iface
