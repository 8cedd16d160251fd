/*
 * Turns a stream write into numbered envelopes and puts received envelopes back in order. Sending
 * goes from stream_chunk_size through split_stream_chunks to encode_stream_envelopes, which takes
 * a sequence number from the channel for each chunk. Receiving parks messages that came early,
 * charged to a budget through HeldBytes, until the missing one arrives. Stream payloads it
 * delivers are then decoded one by one with decode_stream_data.
 */
#include "nimbor/gateway/channel.hpp"

#include <algorithm>
#include <utility>

#include "nimbor/gateway/bzip2/codec.hpp"
#include "nimbor/gateway/parallel.hpp"

namespace nimbor::gateway {

namespace {

// What a link packet keeps of its MTU for itself, and the envelope's and stream's heads.
constexpr std::uint32_t kLinkPacketOverhead = 36;
constexpr std::size_t kEnvelopeAndStreamHead = kEnvelopeHeadLen + kStreamHeaderLen;
constexpr std::size_t kMaxChunkSize = kMaxEnvelopePayload - kStreamHeaderLen;

void put_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

std::uint16_t read_u16(ByteView bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

}  // namespace

HeldBytes& HeldBytes::operator=(HeldBytes&& other) noexcept {
  if (this != &other) {
    // Settled with the old budget before budget_ changes; the source drops to 0 so that the same
    // bytes are not given back twice.
    give_back(count_);
    budget_ = other.budget_;
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

// Grants all or nothing. Comparing with what is left, rather than adding first, avoids overflow
// while both counters stay within their limits: with 80 of 100 held, 30 more is refused and
// nothing changes.
bool HeldBytes::take(std::size_t bytes) {
  if (bytes > budget_->per_link_ - count_ || bytes > budget_->total_ - budget_->held_) return false;
  count_ += bytes;
  budget_->held_ += bytes;
  return true;
}

void HeldBytes::give_back(std::size_t bytes) {
  count_ -= bytes;
  budget_->held_ -= bytes;
}

// Falls back to 1 rather than 0 when the heads use up the MTU. With heads of 6 and 2 bytes, an MTU
// of 500 leaves 456, unless the cap is lower.
std::size_t stream_chunk_size(std::uint32_t mtu) {
  const std::size_t room = mtu > kLinkPacketOverhead ? mtu - kLinkPacketOverhead : 1;
  const std::size_t size = room > kEnvelopeAndStreamHead ? room - kEnvelopeAndStreamHead : 1;
  return std::min(size, kMaxChunkSize);
}

std::vector<StreamChunk> split_stream_chunks(std::uint16_t stream_id, ByteView data, std::size_t chunk_size) {
  if (data.empty()) return {StreamChunk{{}, stream_id, true, false}};
  const std::size_t size = std::max<std::size_t>(chunk_size, 1);
  std::vector<StreamChunk> chunks;
  chunks.reserve((data.size() + size - 1) / size);
  for (std::size_t at = 0; at < data.size(); at += size) {
    const ByteView piece = data.subspan(at, std::min(size, data.size() - at));
    // For 1,000 bytes at size 456 the pieces are 456, 456 and 88, and the last one carries eof.
    chunks.push_back(StreamChunk{Bytes(piece.begin(), piece.end()), stream_id, at + size >= data.size(), false});
  }
  return chunks;
}

Bytes encode_envelope(std::uint16_t message_type, std::uint16_t sequence, ByteView payload) {
  Bytes envelope;
  envelope.reserve(kEnvelopeHeadLen + payload.size());
  put_u16(envelope, message_type);
  put_u16(envelope, sequence);
  // The length field has 16 bits, so the payload must not exceed 65,535 bytes.
  put_u16(envelope, static_cast<std::uint16_t>(payload.size()));
  envelope.insert(envelope.end(), payload.begin(), payload.end());
  return envelope;
}

std::vector<Bytes> encode_stream_envelopes(const std::vector<StreamChunk>& chunks, ChannelState& channel) {
  std::vector<Bytes> envelopes;
  envelopes.reserve(chunks.size());
  Bytes payload;
  for (const StreamChunk& chunk : chunks) {
    // The sender never compresses.
    const auto header = static_cast<std::uint16_t>((chunk.eof ? 0x8000 : 0) | (chunk.stream_id & kStreamIdMask));
    payload.clear();
    payload.reserve(kStreamHeaderLen + chunk.data.size());
    put_u16(payload, header);
    payload.insert(payload.end(), chunk.data.begin(), chunk.data.end());
    envelopes.push_back(encode_envelope(kStreamDataType, channel.next_send++, payload));
  }
  return envelopes;
}

std::vector<ChannelMessage> receive_envelope(ChannelState& channel, ByteView envelope) {
  if (envelope.size() < kEnvelopeHeadLen) return {};
  const std::uint16_t length = read_u16(envelope, 4);
  if (envelope.size() - kEnvelopeHeadLen < length) return {};
  const std::uint16_t sequence = read_u16(envelope, 2);
  // Unsigned 16-bit arithmetic wraps, so this is the distance ahead modulo 65,536; everything already delivered
  // lies far "ahead" and falls outside the window with the rest.
  const auto ahead = static_cast<std::uint16_t>(sequence - channel.next_receive);
  // With 65,534 expected, 1 is 3 ahead, while a repeat of 65,533 is 65,535 ahead.
  if (ahead >= kChannelWindow) return {};

  ChannelMessage message{read_u16(envelope, 0),
                         Bytes(envelope.begin() + kEnvelopeHeadLen, envelope.begin() + kEnvelopeHeadLen + length)};
  std::vector<ChannelMessage> delivered;
  if (ahead == 0) {
    // The one expected next is delivered at once and never counts against the budget.
    delivered.push_back(std::move(message));
    ++channel.next_receive;
  } else {
    // Checked before the budget, so a repeat is not charged twice.
    if (channel.pending.contains(sequence)) return {};
    // Dropped for lack of room with next_receive unchanged: the same envelope can be taken if it
    // comes again.
    if (!channel.held.take(length)) return {};
    channel.pending.emplace(sequence, std::move(message));
    return {};
  }
  // Looked up by number, since numeric order would put 0 before 65,535 after a wrap. If 5 arrives
  // with 6, 7 and 9 pending, 5, 6 and 7 are delivered and 9 waits.
  for (auto next = channel.pending.find(channel.next_receive); next != channel.pending.end();
       next = channel.pending.find(channel.next_receive)) {
    channel.held.give_back(next->second.payload.size());
    delivered.push_back(std::move(next->second));
    channel.pending.erase(next);
    ++channel.next_receive;
  }
  return delivered;
}

Result<StreamChunk, GatewayError> decode_stream_data(ByteView payload) {
  if (payload.size() < kStreamHeaderLen) return unexpected(GatewayError::truncated());
  const std::uint16_t header = read_u16(payload, 0);
  StreamChunk chunk{
      {}, static_cast<std::uint16_t>(header & kStreamIdMask), (header & 0x8000) != 0, (header & 0x4000) != 0};
  const ByteView data = payload.subspan(kStreamHeaderLen);
  if (!chunk.compressed) {
    chunk.data.assign(data.begin(), data.end());
    return chunk;
  }
  // One piece is small: a single core expands it.
  auto expanded = bzip2::decompress(data, kMaxStreamPiece, sequential_runner());
  if (!expanded) return unexpected(GatewayError::decompress());
  // `compressed` stays set in the result although the data is already expanded, so a caller must
  // not expand it again.
  chunk.data = std::move(*expanded);
  return chunk;
}

}  // namespace nimbor::gateway
