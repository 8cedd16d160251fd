#pragma once
// Channels: an ordered message service on top of a link. Every envelope carries a message type, a 16-bit sequence
// number and a length; the receiver delivers envelopes in sequence order through a window of 256 sequence numbers
// and holds back those that arrive early. There is no acknowledgement and no resending: the receiver waits for a
// missing envelope. Stream data is the one message type the engine reads. Pure operations on one channel's state.
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/gateway/error.hpp"

namespace nimbor::gateway {

inline constexpr std::uint16_t kStreamDataType = 0xFF00;
// Sequence numbers accepted ahead of the next one to deliver, that one included.
inline constexpr std::uint16_t kChannelWindow = 256;
inline constexpr std::size_t kEnvelopeHeadLen = 6;
inline constexpr std::size_t kMaxEnvelopePayload = 0xFFFF;  // what the length field can say
inline constexpr std::size_t kStreamHeaderLen = 2;
inline constexpr std::uint16_t kStreamIdMask = 0x3FFF;
// A compressed stream piece may expand to this much and no more.
inline constexpr std::size_t kMaxStreamPiece = 65'536;
// Held-back envelopes cost memory that a peer chooses; a full window of envelopes at the usual MTU fits in the
// per-link bound with room to spare, and a handful of such links fit in the total.
inline constexpr std::size_t kHeldBytesPerLink = 4 * 1024 * 1024;
inline constexpr std::size_t kHeldBytesTotal = 32 * 1024 * 1024;

struct ChannelMessage {
  std::uint16_t message_type = 0;
  Bytes payload;

  friend bool operator==(const ChannelMessage&, const ChannelMessage&) = default;
};

// The bytes that the channels of one engine may hold back, per link and together. It must outlive every
// channel that counts against it.
class HeldEnvelopeBudget {
 public:
  explicit HeldEnvelopeBudget(std::size_t per_link = kHeldBytesPerLink, std::size_t total = kHeldBytesTotal)
      : per_link_(per_link), total_(total) {}
  HeldEnvelopeBudget(const HeldEnvelopeBudget&) = delete;
  HeldEnvelopeBudget& operator=(const HeldEnvelopeBudget&) = delete;

  std::size_t held() const { return held_; }

 private:
  friend class HeldBytes;
  std::size_t per_link_;
  std::size_t total_;
  std::size_t held_ = 0;
};

// What one channel holds back, counted against the budget until given back or until the channel goes with its
// link, whichever way the link is removed.
class HeldBytes {
 public:
  explicit HeldBytes(HeldEnvelopeBudget& budget) : budget_(&budget) {}
  ~HeldBytes() { give_back(count_); }
  HeldBytes(HeldBytes&& other) noexcept : budget_(other.budget_), count_(std::exchange(other.count_, 0)) {}
  HeldBytes& operator=(HeldBytes&& other) noexcept;

  // Counts `bytes` more; false, counting nothing, when the link's or the engine's bound would be passed.
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t count() const { return count_; }

 private:
  HeldEnvelopeBudget* budget_;
  std::size_t count_ = 0;
};

struct ChannelState {
  explicit ChannelState(HeldEnvelopeBudget& budget) : held(budget) {}

  std::uint16_t next_send = 0;
  std::uint16_t next_receive = 0;
  // Envelopes received ahead of `next_receive`; never more than the window minus one.
  std::map<std::uint16_t, ChannelMessage> pending;
  // The payload bytes in `pending`.
  HeldBytes held;
};

// One piece of a stream write.
struct StreamChunk {
  Bytes data;
  std::uint16_t stream_id = 0;
  bool eof = false;
  bool compressed = false;

  friend bool operator==(const StreamChunk&, const StreamChunk&) = default;
};

// The data bytes per stream piece on a link of `mtu`, kept small enough that the envelope's length field holds
// the piece and its stream header.
std::size_t stream_chunk_size(std::uint32_t mtu);
// Consecutive pieces of at most `chunk_size` bytes (taken as at least 1), `eof` on the last one only; empty data
// gives one empty piece with `eof` set.
std::vector<StreamChunk> split_stream_chunks(std::uint16_t stream_id, ByteView data, std::size_t chunk_size);
// One envelope per chunk, each taking the channel's next sequence number.
std::vector<Bytes> encode_stream_envelopes(const std::vector<StreamChunk>& chunks, ChannelState& channel);
// `payload` must fit the length field.
Bytes encode_envelope(std::uint16_t message_type, std::uint16_t sequence, ByteView payload);

// The messages that `envelope` makes deliverable, in sequence order. Malformed envelopes, those outside the
// window, duplicates and those that the budget has no room to hold back are dropped.
std::vector<ChannelMessage> receive_envelope(ChannelState& channel, ByteView envelope);

// A stream-data payload; compressed data is expanded to at most `kMaxStreamPiece` bytes.
Result<StreamChunk, GatewayError> decode_stream_data(ByteView payload);

}  // namespace nimbor::gateway
