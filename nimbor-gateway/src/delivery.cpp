/*
 * Seals application data for single destinations and groups, opens what arrives for them, and
 * matches returning proofs to packets sent earlier. A destination that has a group key is served
 * by broadcast; any other needs a known identity and a path. Each packet to a single destination
 * leaves a receipt under the first 16 bytes of its hash, and the proof comes back addressed to
 * those same bytes. The tick drops aged receipts and prepares the ephemeral key that the next send
 * uses up.
 */
#include "nimbor/gateway/delivery.hpp"

#include <algorithm>
#include <utility>

#include "nimbor/crypto/token.hpp"

namespace nimbor::gateway {

namespace {

constexpr std::size_t kSignatureLen = 64;

// Addressed to the start of the proven hash instead of a destination, so the sender finds its
// receipt from the header alone. The payload is the bare signature, the shorter of the two forms
// on_delivery_proof accepts.
Bytes build_delivery_proof(const Hash32& proven_hash, const crypto::Ed25519Signature& signature) {
  return build_packet(first16(proven_hash), DestinationType::Single, PacketType::Proof, context::None, signature);
}

}  // namespace

Delivery::Delivery(LocalNode& node, Discovery& discovery)
    : node_(&node),
      discovery_(&discovery),
      receipts_(0, KeyedHash(node.random())),
      prove_all_(0, KeyedHash(node.random())),
      group_keys_(0, KeyedHash(node.random())) {}

std::vector<Action> Delivery::on_single_data(InterfaceId interface, const PacketHeader& header, const Frame& frame,
                                             const Frame& payload) {
  const DestinationHash destination(header.destination);
  if (!node_->is_local(destination)) return {};
  auto plaintext = identity_decrypt(node_->identity(), payload, discovery_->ratchets().key_candidates(destination));
  if (!plaintext) return {};

  std::vector<Action> actions;
  actions.push_back(action::DataReceived{header.context, destination, std::move(*plaintext)});
  if (prove_all_.contains(destination)) {
    // The hash leaves out the hop count and transport id, so it equals the one the sender stored
    // even if those changed on the way.
    const Hash32 proven = packet_hash(frame);
    actions.push_back(
        action::Send{interface, Frame(build_delivery_proof(proven, identity_sign(node_->identity(), proven)))});
  }
  return actions;
}

std::vector<Action> Delivery::on_group_data(const PacketHeader& header, const Frame& payload) const {
  const DestinationHash destination(header.destination);
  auto key = group_keys_.find(destination);
  if (key == group_keys_.end()) return {};
  const crypto::Token token = crypto::token_from_key(key->second);
  // The plaintext is handed out as it is, so it is decrypted straight into the buffer that carries it.
  Bytes plaintext(payload.size());
  auto written = crypto::token_decrypt(token, payload, plaintext);
  if (!written) return {};
  // The buffer was sized for the whole payload, so it is cut down to the plaintext's length.
  plaintext.resize(written->size());
  std::vector<Action> actions;
  actions.push_back(action::DataReceived{header.context, destination, std::move(plaintext)});
  return actions;
}

std::vector<Action> Delivery::on_delivery_proof(const PacketHeader& header, const Frame& payload) {
  auto receipt = receipts_.find(header.destination);
  if (receipt == receipts_.end()) return {};
  ByteView signature;
  // A proof is either the 64-byte signature alone or the 32-byte packet hash followed by it, 96
  // bytes. Any other length is dropped.
  if (payload.size() == kSignatureLen) {
    signature = payload.view();
  } else if (payload.size() == receipt->second.full_hash.size() + kSignatureLen) {
    const ByteView proven = payload.view().first(receipt->second.full_hash.size());
    // The receipt was found by 16 bytes of the hash; a proof that carries all 32 must match them
    // all.
    if (!std::equal(proven.begin(), proven.end(), receipt->second.full_hash.begin())) return {};
    signature = payload.view().last(kSignatureLen);
  } else {
    return {};
  }
  const PublicIdentity* identity = discovery_->lookup_identity(receipt->second.destination);
  if (!identity) return {};
  // The signature is checked against the hash kept in the receipt, so the short form needs no hash
  // of its own.
  if (!verify_signature(*identity, receipt->second.full_hash, signature.first<kSignatureLen>())) return {};

  // Copied before the erase, which ends the life of the receipt it is read from. With the receipt
  // gone, a repeated proof finds nothing and is not reported twice.
  const DestinationHash destination = receipt->second.destination;
  receipts_.erase(receipt);
  const PathRecord* path = discovery_->path(destination);
  std::vector<Action> actions;
  // Hops are reported as 0 when no path to the destination is known any more.
  actions.push_back(action::ProofReceived{path ? path->hops : std::uint8_t{0}, destination});
  return actions;
}

std::vector<Action> Delivery::send(const event::SendData& send) {
  const DestinationHash destination(send.destination);
  // A group key takes precedence over a known identity. Group packets leave no receipt, so no
  // proof is matched to them.
  if (auto key = group_keys_.find(destination); key != group_keys_.end()) return send_to_group(send, key->second);

  const PublicIdentity* identity = discovery_->lookup_identity(destination);
  if (!identity) return {};
  const PathRecord* path = discovery_->path(destination);
  if (!path) return {};
  std::optional<std::span<const std::uint8_t, 32>> ratchet;
  if (const auto* key = discovery_->ratchets().remote_public(destination)) ratchet = *key;
  EphemeralKey ephemeral = next_ephemeral_ ? std::move(*next_ephemeral_) : EphemeralKey::generate(node_->random());
  // A moved-from optional still holds a value, so without the reset the next send would take the
  // spent key again.
  next_ephemeral_.reset();
  auto sealed = identity_encrypt(*identity, send.payload, ratchet, std::move(ephemeral));
  if (!sealed) return {};
  Bytes packet = build_packet(send.destination, DestinationType::Single, PacketType::Data, send.context, *sealed);

  const Hash32 hash = packet_hash(packet);
  receipts_.insert_or_assign(first16(hash), DeliveryReceipt{hash, destination, node_->now()});
  std::vector<Action> actions;
  actions.push_back(action::Send{path->interface, Frame(std::move(packet))});
  return actions;
}

std::vector<Action> Delivery::send_to_group(const event::SendData& send, const crypto::DerivedKey& key) const {
  const crypto::Token token = crypto::token_from_key(key);
  // Sized for the largest overhead, then trimmed to the length actually written.
  Bytes sealed(send.payload.size() + crypto::kTokenMaxOverhead);
  auto written = crypto::token_encrypt(token, node_->random(), send.payload, sealed);
  if (!written) return {};
  sealed.resize(*written);
  return node_->broadcast(
      Frame(build_packet(send.destination, DestinationType::Group, PacketType::Data, send.context, sealed)));
}

void Delivery::tick(Instant now) {
  std::erase_if(receipts_, [&](const auto& entry) { return age_secs(now, entry.second.sent) >= kReceiptSecs; });
  // An unused key is kept for later ticks; a new one is made only after a send has taken it.
  if (!next_ephemeral_) next_ephemeral_ = EphemeralKey::generate(node_->random());
}

}  // namespace nimbor::gateway
