#pragma once
// The pure pieces of requests over a link: the two payload forms, the access policy applied to incoming requests, and
// what one link remembers of them (its requests waiting for an answer, the request ids it has already served).
// Pure operations; the engine finds the link and sends the packets.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/gateway/instant.hpp"
#include "nimbor/gateway/link.hpp"

namespace nimbor::gateway {

// How long a request waits for its response when the sender names no time of its own.
inline constexpr std::chrono::seconds kPendingRequestTime{30};
// Request ids a link remembers having served; the oldest is forgotten first.
inline constexpr std::size_t kServedRequestIdsPerLink = 1'024;
inline constexpr std::size_t kRequestHeaderLen = 28;
inline constexpr std::size_t kResponseHeaderLen = 19;

// The length of the link packet that carries a request with this much data.
constexpr std::size_t request_packet_length(std::size_t data_length) {
  return link_packet_length(kRequestHeaderLen + data_length);
}

// [0.0, bin8(path hash), data...]: the data is appended as the third element, unchanged.
Bytes request_payload(ByteView path, ByteView data);
// [bin8(request id), data...].
Bytes response_payload(const Hash16& request_id, ByteView data);

// A received request plaintext, read as far as the engine reads it; `data` points into the plaintext.
struct RequestParts {
  Hash16 path_hash{};
  ByteView data;
};
struct ResponseParts {
  Hash16 request_id{};
  ByteView data;
};
// Nothing when the plaintext is not a request (or response) in one of the forms a sender may write.
std::optional<RequestParts> read_request_payload(ByteView plaintext);
std::optional<ResponseParts> read_response_payload(ByteView plaintext);

// Which requesters an engine serves. Requests on links whose peer never identified itself count as anonymous.
class RequestPolicy {
 public:
  enum class Kind : std::uint8_t { AllowAll = 0, AllowNone = 1, AllowList = 2 };

  static RequestPolicy allow_all() { return RequestPolicy(Kind::AllowAll, {}); }
  static RequestPolicy allow_none() { return RequestPolicy(Kind::AllowNone, {}); }
  static RequestPolicy allow_list(std::set<IdentityHash> allowed) {
    return RequestPolicy(Kind::AllowList, std::move(allowed));
  }

  Kind kind() const { return kind_; }
  bool admits(const std::optional<IdentityHash>& requester) const;

 private:
  RequestPolicy(Kind kind, std::set<IdentityHash> allowed) : kind_(kind), allowed_(std::move(allowed)) {}
  Kind kind_;
  std::set<IdentityHash> allowed_;
};

// The request state of one link; it goes when the link goes, so a response can only count on the link its
// request went out on. Ordered containers: the ids come from the peer's packets, and a link holds few of them.
class LinkRequests {
 public:
  // A request sent now that stays pending for `wait` (whole seconds count, as for every engine table).
  void note_sent(const Hash16& request_id, Instant now, std::chrono::seconds wait);
  bool is_pending(const Hash16& request_id) const { return pending_.contains(request_id); }
  // Removes the request when it was pending; false for an id never sent here, answered or expired.
  bool take_pending(const Hash16& request_id);
  // Drops the requests whose wait has run out at `now`.
  void expire(Instant now);

  // Records a request id as served; false when it was served on this link before, so the request is a replay.
  bool note_served(const Hash16& request_id);

  std::size_t pending_count() const { return pending_.size(); }
  std::size_t served_count() const { return served_.size(); }

 private:
  struct Pending {
    Instant sent;
    std::uint64_t wait_secs = 0;
  };
  std::map<Hash16, Pending> pending_;
  std::set<Hash16> served_;
  std::deque<Hash16> served_order_;  // oldest first
};

}  // namespace nimbor::gateway
