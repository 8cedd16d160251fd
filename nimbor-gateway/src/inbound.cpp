// What a received frame does: checked, decoded and dispatched by packet and destination type. Anything
// malformed, unverifiable or not for this node is dropped without a word: the empty action list.
#include <algorithm>
#include <utility>

#include "nimbor/crypto/fatal.hpp"
#include "nimbor/crypto/token.hpp"
#include "nimbor/gateway/announce.hpp"
#include "nimbor/gateway/gateway.hpp"

namespace nimbor::gateway {

namespace {

constexpr std::size_t kPathRequestMinLen = 16;
constexpr std::size_t kSignatureLen = 64;

// The proof is addressed to the first 16 bytes of the proven packet's hash, and
// handle_delivery_proof looks up its receipt by that same field.
Bytes build_delivery_proof(const Hash32& proven_hash, const crypto::Ed25519Signature& signature) {
  PacketHeader header;
  header.destination_type = DestinationType::Single;
  header.packet_type = PacketType::Proof;
  std::copy_n(proven_hash.begin(), header.destination.size(), header.destination.begin());
  Bytes packet;
  packet.reserve(kH1HeaderLen + signature.size());
  if (!encode_header(header, packet)) fatal("proof header encodes");
  packet.insert(packet.end(), signature.begin(), signature.end());
  return packet;
}

}  // namespace

std::vector<Action> Gateway::on_inbound(event::InboundFrame inbound) {
  Frame frame = std::move(inbound.frame);
  const InterfaceId interface = inbound.interface;
  // The access code comes off before anything is decoded, since it masks the header too. An
  // interface with a code drops frames that lack a valid one; an interface without a code drops
  // frames marked as carrying one.
  if (auto config = interface_access_codes_.find(interface); config != interface_access_codes_.end()) {
    auto plain = verify_ifac(config->second, frame);
    if (!plain) return {};
    frame = Frame(std::move(*plain));
  } else if (!frame.empty() && (frame[0] & 0x80)) {
    return {};
  }

  const auto header = decode_header(frame);
  if (!header) return {};
  // decode_header has checked that the whole header is present, so the slice is in range; the
  // payload may be empty, and the handlers check its length where it matters.
  const Frame payload = frame.slice(header->header_len);

  // Data is split further by destination type and Proof by context, while the other two packet
  // types have a single handler each.
  switch (header->packet_type) {
    case PacketType::Data:
      switch (header->destination_type) {
        case DestinationType::Single:
          return handle_single_data(interface, *header, frame, payload);
        case DestinationType::Group:
          return handle_group_data(*header, payload);
        case DestinationType::Plain:
          // The path request address is the one plain destination that is listened to.
          if (header->destination != path_request_hash_.bytes()) return {};
          return handle_path_request(interface, payload);
        case DestinationType::Link:
          return handle_link_data(interface, *header, frame, payload);
      }
      return {};
    case PacketType::Announce:
      return handle_announce(interface, *header, payload);
    case PacketType::LinkRequest:
      return handle_link_request(interface, *header, frame);
    case PacketType::Proof:
      switch (header->context) {
        case context::LinkProof:
          return handle_link_proof(interface, *header, payload);
        case context::ResourceProof:
          return handle_resource_proof(interface, *header, frame, payload);
        // Any other context counts as a delivery proof, which comes to nothing unless a receipt
        // matches its destination.
        default:
          return handle_delivery_proof(*header, payload);
      }
  }
  return {};
}

std::vector<Action> Gateway::handle_single_data(InterfaceId interface, const PacketHeader& header,
                                                const Frame& frame, const Frame& payload) {
  const DestinationHash destination(header.destination);
  // Checked before decryption, so that traffic for other nodes costs no key agreement.
  if (!local_destinations_.contains(destination)) return {};
  // The ratchet keys for this destination are tried first, then the identity's own key.
  auto plaintext = identity_decrypt(identity_, payload, ratchets_.key_candidates(destination));
  if (!plaintext) return {};

  std::vector<Action> actions;
  actions.push_back(action::DataReceived{header.context, destination, std::move(*plaintext)});
  if (prove_all_.contains(destination)) {
    // The hash leaves out hops and transport id, so it equals the one the sender computed even if
    // relays changed those. The proof goes back out through the interface the packet came in on.
    const Hash32 proven = packet_hash(frame);
    actions.push_back(action::Send{interface, Frame(build_delivery_proof(proven, identity_sign(identity_, proven)))});
  }
  return actions;
}

std::vector<Action> Gateway::handle_group_data(const PacketHeader& header, const Frame& payload) {
  const DestinationHash destination(header.destination);
  auto key = group_keys_.find(destination);
  if (key == group_keys_.end()) return {};
  const crypto::Token token = crypto::token_from_key(key->second);
  // The plaintext is handed out as it is, so it is decrypted straight into the buffer that carries it.
  Bytes plaintext(payload.size());
  auto written = crypto::token_decrypt(token, payload, plaintext);
  if (!written) return {};
  plaintext.resize(written->size());
  std::vector<Action> actions;
  actions.push_back(action::DataReceived{header.context, destination, std::move(plaintext)});
  return actions;
}

// Answers for local destinations and stays silent for others. The first 16 bytes name the wanted
// destination, and whatever follows is ignored.
std::vector<Action> Gateway::handle_path_request(InterfaceId interface, const Frame& payload) {
  if (payload.size() < kPathRequestMinLen) return {};
  // The dereference holds because the view is exactly 16 bytes long after the check above.
  const DestinationHash requested = *DestinationHash::from_view(payload.view().first(kPathRequestMinLen));
  auto local = local_destinations_.find(requested);
  if (local == local_destinations_.end()) return {};
  auto stored = app_data_.find(requested);
  // A destination without stored application data is announced with an empty view.
  const ByteView app_data = stored == app_data_.end() ? ByteView{} : ByteView(stored->second);
  std::vector<Action> actions;
  actions.push_back(action::Send{
      interface, Frame(build_announce(identity_, local->second, announced_ratchet(requested), app_data, *random_))});
  return actions;
}

std::vector<Action> Gateway::handle_announce(InterfaceId interface, const PacketHeader& header,
                                             const Frame& payload) {
  auto announce = decode_announce(payload, header.context_flag);
  if (!announce) return {};
  const DestinationHash destination(header.destination);
  // Nothing is stored before this check passes: a forged announce must not replace a known
  // identity, ratchet or path.
  if (!validate_announce(*announce, destination)) return {};

  known_identities_.remember(destination, announce->identity);
  if (announce->ratchet) ratchets_.remember_remote(destination, RemoteRatchet{*announce->ratchet, now_});
  // With a transport id the next hop is the relay that passed the announce on; without one the
  // announcer was heard directly and is its own next hop.
  const Hash16 next_hop = header.transport_id ? *header.transport_id : identity_hash(announce->identity).bytes();
  paths_.learn(PathRecord{now_, now_.plus_secs(kPathLifetimeSecs), destination, next_hop, interface, header.hops});

  // The application data travels on as a view of the received frame.
  const Frame app_data = payload.slice(payload.size() - announce->app_data.size());
  std::vector<Action> actions;
  actions.reserve(2);
  actions.push_back(action::PathLearned{header.hops, destination, next_hop});
  actions.push_back(action::AnnounceReceived{header.hops, destination, announce->identity, app_data});
  return actions;
}

// Accepts two forms: the bare 64-byte signature, or the full 32-byte hash followed by it, 96 bytes
// in all. Any other length is dropped. Each early return leaves the receipt in place, so a bad
// proof does not stop a good one that arrives later.
std::vector<Action> Gateway::handle_delivery_proof(const PacketHeader& header, const Frame& payload) {
  auto receipt = receipts_.find(header.destination);
  if (receipt == receipts_.end()) return {};
  ByteView signature;
  if (payload.size() == kSignatureLen) {
    signature = payload.view();
  } else if (payload.size() == receipt->second.full_hash.size() + kSignatureLen) {
    const ByteView proven = payload.view().first(receipt->second.full_hash.size());
    // The header matched just the 16-byte key of the receipt; this compares the whole hash.
    if (!std::equal(proven.begin(), proven.end(), receipt->second.full_hash.begin())) return {};
    signature = payload.view().last(kSignatureLen);
  } else {
    return {};
  }
  const PublicIdentity* identity = known_identities_.lookup(receipt->second.destination);
  if (!identity) return {};
  // The signature is checked against the hash kept in the receipt, not against bytes from the
  // packet, so the short form proves as much as the long one.
  if (!verify_signature(*identity, receipt->second.full_hash, signature.first<kSignatureLen>())) return {};

  // Copied out first because erasing the receipt invalidates the iterator. The erase also means
  // that a repeated proof finds no receipt and is reported once.
  const DestinationHash destination = receipt->second.destination;
  receipts_.erase(receipt);
  const PathRecord* path = paths_.find(destination);
  std::vector<Action> actions;
  // Hops is 0 when no path to the destination is known, so a zero here does not have to mean a
  // direct neighbour.
  actions.push_back(action::ProofReceived{path ? path->hops : std::uint8_t{0}, destination});
  return actions;
}

}  // namespace nimbor::gateway
