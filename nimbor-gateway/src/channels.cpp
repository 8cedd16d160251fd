#include "nimbor/gateway/channels.hpp"

#include <utility>

#include "nimbor/gateway/link.hpp"

namespace nimbor::gateway {

ChannelState& Channels::state_of(LinkRecord& record) {
  if (!record.channel) record.channel.emplace(*budget_);
  return *record.channel;
}

std::vector<Action> Channels::send(const event::ChannelSend& send) {
  LinkRecord* record = links_->find(send.link);
  // Checked before any number is taken: a number spent on an envelope that never leaves would stall the
  // receiver, which waits for it for ever.
  if (!record || !record->interface || record->link.state != LinkState::Active) return {};
  const auto chunks = split_stream_chunks(send.stream, send.data, stream_chunk_size(record->link.mtu));
  // The first piece is the longest: a write whose pieces the link's interface cannot carry is refused whole, like
  // one on a link that cannot send.
  const std::size_t longest = kEnvelopeHeadLen + kStreamHeaderLen + chunks.front().data.size();
  if (!record->carries(link_packet_length(longest))) return {};
  const auto envelopes = encode_stream_envelopes(chunks, state_of(*record));

  std::vector<Action> actions;
  actions.reserve(envelopes.size());
  for (const Bytes& envelope : envelopes) {
    // Channel traffic leaves the link's keep-alive clock alone.
    auto sealed = links_->seal(*record, envelope, context::Channel);
    if (sealed) actions.push_back(action::Send{*record->interface, std::move(sealed->frame)});
  }
  return actions;
}

std::vector<Action> Channels::on_channel(const LinkPacket& packet) {
  LinkRecord& record = packet.record;
  auto plaintext = link_decrypt(record.link, packet.payload);
  if (!plaintext) return {};

  std::vector<Action> actions;
  const bool wanted = !wanted_ || wanted_(record.link.link_id);
  for (ChannelMessage& message : receive_envelope(state_of(record), *plaintext)) {
    if (message.message_type != kStreamDataType || !wanted) continue;
    auto chunk = decode_stream_data(message.payload);
    if (!chunk) continue;
    actions.push_back(action::StreamData{chunk->eof, chunk->stream_id, record.link.link_id, std::move(chunk->data)});
  }
  // Every packet that decrypted is proved, whatever became of its envelope.
  if (record.interface) {
    actions.push_back(action::Send{*record.interface, Frame(prove_link_packet(record.link, packet.hash.full()))});
  }
  return actions;
}

}  // namespace nimbor::gateway
