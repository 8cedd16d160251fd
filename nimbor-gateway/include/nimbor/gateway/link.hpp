#pragma once
// An encrypted two-way association with one remote destination over one interface.
#include <chrono>
#include <cstdint>
#include <optional>

#include "nimbor/crypto/ed25519.hpp"
#include "nimbor/crypto/secret.hpp"
#include "nimbor/crypto/token.hpp"
#include "nimbor/crypto/x25519.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/gateway/instant.hpp"

namespace nimbor::gateway {

enum class LinkState : std::uint8_t { Pending = 0, Handshake = 1, Active = 2, Closing = 3, Expired = 4 };

struct Link {
  LinkId link_id;
  LinkState state = LinkState::Pending;
  bool responder = false;
  Instant last_inbound;
  Instant last_outbound;
  std::chrono::seconds keepalive{360};
  std::optional<std::chrono::nanoseconds> rtt;
  std::optional<Instant> request_sent;
  std::uint32_t mtu = 0;
  crypto::Ed25519SigningKey signing_key;
  std::optional<crypto::X25519Secret> ephemeral_secret;
  std::optional<PublicIdentity> peer_identity;
  std::optional<crypto::Token> token;
  std::optional<crypto::SecretBytes<32>> shared_secret;
};

}  // namespace nimbor::gateway
