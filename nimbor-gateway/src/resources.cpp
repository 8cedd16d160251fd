#include "nimbor/gateway/resources.hpp"

#include <algorithm>
#include <utility>

#include "nimbor/gateway/resource/protocol.hpp"
#include "nimbor/gateway/resource/transfer.hpp"

namespace nimbor::gateway {

namespace {

using resource::IncomingResource;
using resource::OutgoingResource;

action::ResourceEvent resource_action(auto event) {
  return action::ResourceEvent{std::move(event)};
}

void append(std::vector<Action>& to, std::vector<Action> more) {
  for (Action& action : more) to.push_back(std::move(action));
}

// A packet that travels on the link without link encryption: parts are encrypted as a whole, proofs are public.
// Its frame, empty when the link has no interface to send on.
Frame send_plain(std::vector<Action>& actions, LinkRecord& record, PacketType type, std::uint8_t context,
                 ByteView payload, const LocalNode& node) {
  if (!record.interface) return {};
  record.link.last_outbound = node.now();
  Frame frame(build_packet(record.link.link_id.bytes(), DestinationType::Link, type, context, payload));
  actions.push_back(action::Send{*record.interface, frame});
  return frame;
}

// The caller must know that the record has an outgoing resource, as it is dereferenced unchecked
// for each index.
void send_parts(std::vector<Action>& actions, LinkRecord& record, const std::vector<std::size_t>& parts,
                const LocalNode& node) {
  for (std::size_t index : parts) {
    send_plain(actions, record, PacketType::Data, context::ResourcePart, record.outgoing_resource->part(index), node);
  }
}

// Whether the link's interface carries every packet the resource's sender sends: its advertisement, which holds a
// full segment of map hashes whenever there are hashmap updates and so outgrows them, and its first part, the
// longest.
bool carries_packets(const LinkRecord& record, const OutgoingResource& resource, ByteView advertisement) {
  return record.carries(link_packet_length(advertisement.size())) &&
         record.carries(kH1HeaderLen + resource.part(0).size());
}

}  // namespace

void hold_back_proof(std::vector<Action>& actions, const Frame& proof) {
  std::erase_if(actions, [&](const Action& action) {
    const auto* send = std::get_if<action::Send>(&action);
    return send && !proof.empty() && proof.shares_buffer_with(send->frame);
  });
}

std::vector<Action> Resources::send(event::SendResource& send) {
  LinkRecord* record = links_->find(send.link);
  if (!record || !record->link.token || record->link.state != LinkState::Active) return {};
  const std::size_t part_size = resource::part_size_for(record->link.mtu);
  auto built = send.prepared ? OutgoingResource::build(std::move(*send.prepared), part_size, *record->link.token,
                                                       node_->random(), *runner_)
                             : OutgoingResource::build(send.data, send.metadata, part_size, *record->link.token,
                                                       node_->random(), *runner_);
  const auto refused = [] {
    std::vector<Action> actions;
    actions.push_back(resource_action(resource_event::Failed{resource_event::kSendRefused, {}}));
    return actions;
  };
  if (!built) return refused();
  const Bytes advertised = resource::encode_advertisement(built->advertisement());
  if (!carries_packets(*record, *built, advertised)) return refused();
  std::vector<Action> actions;
  auto advertisement = links_->send_on(*record, advertised, context::ResourceAdvertisement);
  actions.push_back(resource_action(resource_event::Started{built->resource_hash(), built->data_size()}));
  append(actions, std::move(advertisement));
  // A resource sent before on this link is replaced without a word.
  record->outgoing_resource = std::move(*built);
  return actions;
}

std::vector<Action> Resources::on_advertisement(const LinkPacket& packet) const {
  LinkRecord& record = packet.record;
  auto plaintext = link_decrypt(record.link, packet.payload);
  if (!plaintext) return {};
  auto advertisement = resource::decode_advertisement(*plaintext);
  if (!advertisement) return {};
  // Refused as an advertisement that cannot be served is, before its buffer is made: the node's incomplete
  // incoming resources stay within their bound however many links stream to it. The link's own earlier resource
  // would be replaced, so it does not count.
  if (advertisement->transfer_size > incoming_bound_ - std::min(incoming_bound_, incoming_held(record))) return {};
  auto incoming = IncomingResource::accept(*advertisement, resource::part_size_for(record.link.mtu), node_->now());
  if (!incoming) return {};
  std::vector<Action> actions;
  actions.push_back(resource_action(resource_event::Started{incoming->resource_hash(), incoming->data_size()}));
  auto request = incoming->next_request(node_->now());
  // One incoming resource per link: an earlier one is dropped without a word.
  record.incoming_resource = std::move(*incoming);
  append(actions, request_more(record, std::move(request)));
  return actions;
}

std::uint64_t Resources::incoming_held(const LinkRecord& except) const {
  std::uint64_t held = 0;
  links_->for_each([&](LinkRecord& record) {
    if (&record != &except && record.incoming_resource) held += record.incoming_resource->transfer_size();
  });
  return held;
}

std::vector<Action> Resources::request_more(LinkRecord& record,
                                            std::optional<resource::ResourceRequest> request) const {
  if (!request) return {};
  return links_->send_on(record, resource::encode_resource_request(*request), context::ResourceRequest);
}

std::vector<Action> Resources::on_part(const LinkPacket& packet) const {
  LinkRecord& record = packet.record;
  if (!record.incoming_resource) return {};
  IncomingResource& incoming = *record.incoming_resource;
  // The payload goes in undecrypted, because parts are slices of one encrypted token. The result
  // is not needed: after a duplicate or unknown part, next_request still decides whether there is
  // anything to ask for.
  incoming.store_part(packet.payload, node_->now());
  if (!incoming.complete()) return request_more(record, incoming.next_request(node_->now()));
  // Without its key the link cannot open the resource; it stays until the link goes.
  if (!record.link.token) return {};
  return complete(record);
}

std::vector<Action> Resources::complete(LinkRecord& record) const {
  IncomingResource incoming = std::move(*record.incoming_resource);
  record.incoming_resource.reset();
  const Hash32 hash = incoming.resource_hash();
  auto received = std::move(incoming).assemble(*record.link.token, *runner_);
  std::vector<Action> actions;
  if (!received) {
    actions.push_back(resource_action(resource_event::Failed{resource_event::kTransferFailed, hash}));
    return actions;
  }
  Frame proof = send_plain(actions, record, PacketType::Proof, context::ResourceProof,
                           resource::encode_resource_proof(received->resource_hash, received->proof), *node_);
  actions.push_back(resource_action(resource_event::Concluded{std::move(received->data), std::move(received->metadata),
                                                              received->resource_hash, std::move(proof)}));
  return actions;
}

std::vector<Action> Resources::on_request(const LinkPacket& packet) const {
  LinkRecord& record = packet.record;
  auto plaintext = link_decrypt(record.link, packet.payload);
  if (!plaintext) return {};
  auto request = resource::decode_resource_request(*plaintext);
  if (!request || !record.outgoing_resource) return {};
  auto reply = record.outgoing_resource->answer(*request, node_->now());
  std::vector<Action> actions;
  send_parts(actions, record, reply.parts, *node_);
  for (const resource::HashmapUpdate& update : reply.updates) {
    append(actions, links_->send_on(record, resource::encode_hashmap_update(update), context::HashmapUpdate));
  }
  return actions;
}

std::vector<Action> Resources::on_hashmap_update(const LinkPacket& packet) const {
  LinkRecord& record = packet.record;
  auto plaintext = link_decrypt(record.link, packet.payload);
  if (!plaintext) return {};
  auto update = resource::decode_hashmap_update(*plaintext);
  if (!update || !record.incoming_resource) return {};
  record.incoming_resource->apply_hashmap_update(*update, node_->now());
  // Asked right after the update, so that parts whose hashes have just become known can be
  // requested without waiting for another packet.
  return request_more(record, record.incoming_resource->next_request(node_->now()));
}

std::vector<Action> Resources::on_proof(const PacketHeader& header, const Frame& payload) {
  if (header.destination_type != DestinationType::Link) return {};
  LinkRecord* record = links_->find(LinkId(header.destination));
  if (!record || !record->outgoing_resource || !record->outgoing_resource->proved_by(payload)) return {};
  record->outgoing_resource.reset();
  Hash32 proved{};
  std::copy_n(payload.data(), proved.size(), proved.begin());
  std::vector<Action> actions;
  actions.push_back(resource_action(resource_event::Concluded{{}, std::nullopt, proved, {}}));
  return actions;
}

void Resources::tick(std::vector<Action>& actions) {
  const Instant now = node_->now();
  links_->for_each([&](LinkRecord& record) {
    if (record.outgoing_resource) send_parts(actions, record, record.outgoing_resource->due_parts(now), *node_);
    // Leaves the lambda for this record only; the walk goes on with the next link.
    if (!record.incoming_resource) return;
    // Checked before the overdue requests, so a transfer that is given up does not send one more.
    if (record.incoming_resource->idle(now)) {
      const Hash32 hash = record.incoming_resource->resource_hash();
      record.incoming_resource.reset();
      actions.push_back(resource_action(resource_event::Failed{resource_event::kTransferFailed, hash}));
      return;
    }
    append(actions, request_more(record, record.incoming_resource->overdue_request(now)));
  });
}

}  // namespace nimbor::gateway
