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

// Inside a frame: the bytes of [at, end), where no flag is, decoded onto `out`. After an escape any byte is taken
// XOR 0x20, an escape that ends one piece carried to the next in `escape`; a byte arriving when MAX_FRAME bytes are
// held abandons the frame (false). Runs of plain bytes are copied in one go, which is the same as byte by byte.
// Inline in both callers: a call for every frame cost frames of a few hundred bytes a tenth of their speed.
inline bool decode_between_flags(const std::uint8_t* at, const std::uint8_t* end, Bytes& out, bool& escape) {
  // The byte an escape stands before: the first one here when an escape ended the piece before.
  const std::uint8_t* escaped = escape ? at : nullptr;
  escape = false;
  while (true) {
    if (escaped != nullptr) {
      if (escaped == end) {
        escape = true;
        break;
      }
      if (out.size() >= MAX_FRAME) return false;
      out.push_back(*escaped ^ 0x20);
      at = escaped + 1;
    }
    const std::uint8_t* special = find_special(at, end);  // only an escape byte can be inside
    if (out.size() + static_cast<std::size_t>(special - at) > MAX_FRAME) return false;
    out.insert(out.end(), at, special);
    if (special == end) break;
    if (out.size() >= MAX_FRAME) return false;
    escaped = special + 1;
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

// Around frames: a flag delivers a non-empty frame in progress and opens the next one; outside a frame anything
// else is ignored. A frame whole in one read and one in pieces over many are decoded by the same rules.
void HdlcDeframer::feed(ByteView bytes, std::vector<Bytes>& frames) {
  const std::uint8_t* at = bytes.data();
  const std::uint8_t* const end = at + bytes.size();
  while (at != end) {
    if (!in_frame_) {
      at = static_cast<const std::uint8_t*>(std::memchr(at, FLAG, static_cast<std::size_t>(end - at)));
      if (at == nullptr) return;
      ++at;
      in_frame_ = true;
      continue;
    }
    const auto* close = static_cast<const std::uint8_t*>(std::memchr(at, FLAG, static_cast<std::size_t>(end - at)));
    if (close != nullptr && buffer_.empty()) {
      // Most frames begin and end within one read: decoded into a buffer of their own, with no copy between. One
      // that is abandoned ends at its closing flag all the same, which opens the next.
      Bytes frame;
      frame.reserve(std::min<std::size_t>(static_cast<std::size_t>(close - at), MAX_FRAME));
      if (decode_between_flags(at, close, frame, escape_) && !frame.empty()) frames.push_back(std::move(frame));
      at = close + 1;
      escape_ = false;  // an escape right before the closing flag stands for nothing
      continue;
    }
    const std::uint8_t* stop = close != nullptr ? close : end;
    const bool kept = decode_between_flags(at, stop, buffer_, escape_);
    at = stop;
    if (!kept) {
      in_frame_ = false;  // what is left is ignored up to the next flag
      escape_ = false;
      buffer_.clear();
    } else if (close != nullptr) {
      frames.emplace_back(buffer_.begin(), buffer_.end());  // not empty: it held bytes before this read
      ++at;
      escape_ = false;
      buffer_.clear();
    }
  }
}

}  // namespace nimbor::iface
