// What the application asks of the engine outside links: data to a destination, announces, path requests.
#include <utility>

#include "nimbor/crypto/token.hpp"
#include "nimbor/gateway/announce.hpp"
#include "nimbor/gateway/gateway.hpp"

namespace nimbor::gateway {

namespace {
// Random bytes that follow the destination in a path request, so that two requests for the same
// destination differ.
constexpr std::size_t kPathRequestTagLen = 16;
}

// Tries the address as a link, then as a group with a known key, then as a single destination. The
// last needs both a known identity and a path; without either, nothing is sent and the caller gets
// an empty list.
std::vector<Action> Gateway::on_send_data(event::SendData send) {
  if (const LinkId link(send.destination); links_.contains(link)) {
    return send_on_link(link, send.payload, send.context);
  }

  const DestinationHash destination(send.destination);
  if (auto key = group_keys_.find(destination); key != group_keys_.end()) {
    const crypto::Token token = crypto::token_from_key(key->second);
    // Sized for the largest token this payload can become, then cut to the length actually
    // written.
    Bytes sealed(send.payload.size() + crypto::kTokenMaxOverhead);
    auto written = crypto::token_encrypt(token, *random_, send.payload, sealed);
    if (!written) return {};
    sealed.resize(*written);
    return broadcast_frame(
        Frame(build_packet(send.destination, DestinationType::Group, PacketType::Data, send.context, sealed)));
  }

  const PublicIdentity* identity = known_identities_.lookup(destination);
  if (!identity) return {};
  const PathRecord* path = paths_.find(destination);
  if (!path) return {};
  std::optional<std::span<const std::uint8_t, 32>> ratchet;
  // With no ratchet known for the destination, the optional stays empty and encryption goes by the
  // identity alone.
  if (const auto* key = ratchets_.remote_public(destination)) ratchet = *key;
  auto sealed = identity_encrypt(*identity, send.payload, ratchet, *random_);
  if (!sealed) return {};
  Bytes packet = build_packet(send.destination, DestinationType::Single, PacketType::Data, send.context, *sealed);

  // The hash is taken before the packet is moved into its frame. Its first 16 bytes key the
  // receipt, and the full hash is kept beside them.
  const Hash32 hash = packet_hash(packet);
  Hash16 truncated;
  std::copy_n(hash.begin(), truncated.size(), truncated.begin());
  receipts_.insert_or_assign(truncated, DeliveryReceipt{hash, destination, now_});
  std::vector<Action> actions;
  actions.push_back(action::Send{path->interface, Frame(std::move(packet))});
  return actions;
}

std::vector<Action> Gateway::on_announce_destination(event::AnnounceDestination announce) {
  auto local = local_destinations_.find(announce.destination);
  if (local == local_destinations_.end()) return {};
  // Replaces the data of an earlier announce; done only once the destination is known to be local.
  app_data_.insert_or_assign(announce.destination, announce.app_data.to_bytes());
  return broadcast_frame(Frame(build_announce(identity_, local->second, announced_ratchet(announce.destination),
                                              announce.app_data, *random_)));
}

std::vector<Action> Gateway::on_request_path(event::RequestPath request) {
  Bytes payload(request.destination.begin(), request.destination.end());
  // Grows the payload from 16 to 32 bytes; the fill below touches just the new half and leaves the
  // destination intact.
  payload.resize(payload.size() + kPathRequestTagLen);
  random_->fill(MutableByteView(payload).last(kPathRequestTagLen));
  return broadcast_frame(Frame(
      build_packet(path_request_hash_.bytes(), DestinationType::Plain, PacketType::Data, context::None, payload)));
}

}  // namespace nimbor::gateway
