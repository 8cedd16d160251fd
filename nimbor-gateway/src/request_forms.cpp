/*
 * Packs and parses the MessagePack bodies of link requests and responses, and keeps the rules on
 * which of them count. A sent request's id goes through note_sent, and take_pending consumes it
 * when a response parsed by read_response_payload names it. On the answering side,
 * read_request_payload runs first, then RequestPolicy::admits, then note_served, so refused
 * requests take no room in the served list. Parsers give no value on malformed headers.
 */
#include "nimbor/gateway/request_forms.hpp"

#include <algorithm>

namespace nimbor::gateway {

namespace {

constexpr std::uint8_t kFloat64 = 0xCB;
constexpr std::uint8_t kBin8 = 0xC4;
constexpr std::size_t kIdLen = 16;

// A cursor over a plaintext that refuses to read past its end.
class Cursor {
 public:
  explicit Cursor(ByteView bytes) : bytes_(bytes) {}

  // The subtraction cannot wrap as long as pos_ stays within bytes_, which is why moves past
  // unread bytes need this check first.
  bool has(std::size_t count) const { return bytes_.size() - pos_ >= count; }
  std::optional<std::uint8_t> byte() {
    if (!has(1)) return std::nullopt;
    return bytes_[pos_++];
  }
  // A big-endian number of `width` bytes.
  std::optional<std::size_t> number(std::size_t width) {
    if (!has(width)) return std::nullopt;
    std::size_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes_[pos_++];
    return value;
  }
  bool skip(std::size_t count) {
    if (!has(count)) return false;
    pos_ += count;
    return true;
  }
  // Unlike skip and number, this does no check of its own: call has(count) first, as read_hash16
  // does.
  ByteView take(std::size_t count) {
    ByteView part = bytes_.subspan(pos_, count);
    pos_ += count;
    return part;
  }
  ByteView rest() const { return bytes_.subspan(pos_); }

 private:
  ByteView bytes_;
  std::size_t pos_ = 0;
};

// The element count of a fixarray or array16 header; array32 is not a form senders write.
std::optional<std::size_t> array_count(Cursor& in) {
  auto marker = in.byte();
  if (!marker) return std::nullopt;
  // The low four bits are the count, so 0x93 gives 3.
  if (*marker >= 0x90 && *marker <= 0x9F) return *marker & 0x0F;
  if (*marker == 0xDC) return in.number(2);
  return std::nullopt;
}

// Skips a number without reading it: the request timestamp means nothing to the engine.
bool skip_number(Cursor& in) {
  auto marker = in.byte();
  if (!marker) return false;
  // These markers carry the number in themselves, so nothing follows to skip.
  if (*marker <= 0x7F || *marker >= 0xE0) return true;
  switch (*marker) {
    case 0xCC:
    case 0xD0:
      return in.skip(1);
    case 0xCD:
    case 0xD1:
      return in.skip(2);
    case 0xCA:
    case 0xCE:
    case 0xD2:
      return in.skip(4);
    case 0xCB:
    case 0xCF:
    case 0xD3:
      return in.skip(8);
    default:
      return false;
  }
}

// A 16-byte hash written as a byte string or a text, in any of the short forms.
std::optional<Hash16> read_hash16(Cursor& in) {
  auto marker = in.byte();
  if (!marker) return std::nullopt;
  std::optional<std::size_t> length;
  if (*marker >= 0xA0 && *marker <= 0xBF) {
    length = *marker & 0x1F;
  } else if (*marker == 0xC4 || *marker == 0xD9) {
    length = in.number(1);
  } else if (*marker == 0xC5 || *marker == 0xDA) {
    length = in.number(2);
  }
  // A marker of another type leaves length unset and ends here too. 0xB0, for example, is a text
  // of 0xB0 & 0x1F = 16 bytes and passes.
  if (!length || *length != kIdLen || !in.has(kIdLen)) return std::nullopt;
  Hash16 hash;
  ByteView bytes = in.take(kIdLen);
  std::copy(bytes.begin(), bytes.end(), hash.begin());
  return hash;
}

}  // namespace

Bytes request_payload(ByteView path, ByteView data) {
  const Hash16 path_hash = truncated_hash(path);
  Bytes out;
  out.reserve(kRequestHeaderLen + data.size());
  out.push_back(0x93);
  out.push_back(kFloat64);
  // Eight zero bytes are the float 0.0, sent in the timestamp's place.
  out.insert(out.end(), 8, 0x00);
  out.push_back(kBin8);
  out.push_back(kIdLen);
  out.insert(out.end(), path_hash.begin(), path_hash.end());
  // Appended with no marker or length, so data must already be one encoded value to serve as the
  // array's third element.
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes response_payload(const Hash16& request_id, ByteView data) {
  Bytes out;
  out.reserve(kResponseHeaderLen + data.size());
  out.push_back(0x92);
  out.push_back(kBin8);
  out.push_back(kIdLen);
  out.insert(out.end(), request_id.begin(), request_id.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::optional<RequestParts> read_request_payload(ByteView plaintext) {
  Cursor in(plaintext);
  auto count = array_count(in);
  if (!count || *count < 3) return std::nullopt;
  if (!skip_number(in) || !in.has(1)) return std::nullopt;
  auto path_hash = read_hash16(in);
  if (!path_hash) return std::nullopt;
  // The data is a view into plaintext, still encoded and possibly empty; plaintext must outlive
  // it.
  return RequestParts{*path_hash, in.rest()};
}

std::optional<ResponseParts> read_response_payload(ByteView plaintext) {
  Cursor in(plaintext);
  auto count = array_count(in);
  if (!count || *count < 2) return std::nullopt;
  auto request_id = read_hash16(in);
  if (!request_id) return std::nullopt;
  return ResponseParts{*request_id, in.rest()};
}

bool RequestPolicy::admits(const std::optional<IdentityHash>& requester) const {
  switch (kind_) {
    case Kind::AllowAll:
      return true;
    case Kind::AllowNone:
      return false;
    case Kind::AllowList:
      // A requester that has not identified itself is refused here, whatever the list holds.
      return requester && allowed_.contains(*requester);
  }
  return false;
}

void LinkRequests::note_sent(const Hash16& request_id, Instant now, std::chrono::seconds wait) {
  // Clamped before the cast, since a negative wait would turn into a huge unsigned one and the
  // entry would hardly ever expire.
  const auto secs = static_cast<std::uint64_t>(std::max<std::chrono::seconds::rep>(wait.count(), 0));
  pending_.insert_or_assign(request_id, Pending{now, secs});
}

bool LinkRequests::take_pending(const Hash16& request_id) {
  // Erasing makes the id good for one response; a repeat, or one arriving after expire dropped it,
  // gives false.
  return pending_.erase(request_id) == 1;
}

void LinkRequests::expire(Instant now) {
  std::erase_if(pending_,
                [&](const auto& entry) { return age_secs(now, entry.second.sent) >= entry.second.wait_secs; });
}

bool LinkRequests::note_served(const Hash16& request_id) {
  // A repeat leaves served_order_ untouched, so the set and the queue hold the same ids and a
  // repeat does not extend an id's stay.
  if (!served_.insert(request_id).second) return false;
  served_order_.push_back(request_id);
  // Beyond the cap the oldest id is forgotten, which bounds memory per link; that id would then
  // count as new again.
  if (served_order_.size() > kServedRequestIdsPerLink) {
    served_.erase(served_order_.front());
    served_order_.pop_front();
  }
  return true;
}

}  // namespace nimbor::gateway
