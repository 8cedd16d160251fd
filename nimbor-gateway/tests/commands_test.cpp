/*
 * Feeds command events to a gateway engine and checks the actions it returns. Each test builds its
 * own `EngineFixture`, brings the engine into the state it needs by attaching interfaces,
 * registering a destination or passing in frames, then calls `handle` and reads the results as
 * `action::Send`. Order matters: a broadcast needs attached interfaces, and data for a single
 * destination needs an announce heard first. State that no action shows, such as the receipt
 * count, is read through `GatewayTesting`.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

#include "nimbor/crypto/token.hpp"
#include "nimbor/gateway/gateway_testing.hpp"
#include "support/engine_fixture.hpp"
#include "support/frame_factory.hpp"

namespace nimbor::gateway {
namespace {

using test::as;
using test::EngineFixture;
using T = GatewayTesting;

const DestinationName kService{"copy", {"receive"}};

// Keeps order and repeats, so comparing the result with a literal list checks both. It expects
// each action to be a Send.
std::vector<InterfaceId> interfaces_of(const std::vector<Action>& actions) {
  std::vector<InterfaceId> out;
  for (const Action& a : actions) out.push_back(as<action::Send>(a).interface);
  return out;
}

// Compares buffer identity, not bytes: a copy per interface with equal content would fail. The
// empty check comes first because `actions[0]` is read in the loop.
void expect_one_shared_frame(const std::vector<Action>& actions) {
  ASSERT_FALSE(actions.empty());
  for (const Action& a : actions)
    EXPECT_TRUE(as<action::Send>(a).frame.shares_buffer_with(as<action::Send>(actions[0]).frame));
}

TEST(Interfaces, BroadcastsFollowAttachOrderWithoutRepeats) {
  EngineFixture f;
  const DestinationHash local = f.engine.register_destination(kService);
  EXPECT_EQ(f.engine.register_destination(kService), local);
  // With no interface attached there is nowhere to send, so both events give no action even though
  // the destination is registered.
  EXPECT_TRUE(f.engine.handle(event::AnnounceDestination{local, Frame()}).empty());
  EXPECT_TRUE(f.engine.handle(event::RequestPath{local}).empty());

  // Interface 3 is attached twice. The repeat is dropped and 3 keeps its first place, so 3, 1, 3,
  // 2 becomes 3, 1, 2.
  for (InterfaceId i : {3, 1, 3, 2}) f.engine.attach_interface(i);
  const auto announce = f.engine.handle(event::AnnounceDestination{local, Frame()});
  EXPECT_EQ(interfaces_of(announce), (std::vector<InterfaceId>{3, 1, 2}));
  expect_one_shared_frame(announce);
  const auto request = f.engine.handle(event::RequestPath{local});
  EXPECT_EQ(interfaces_of(request), (std::vector<InterfaceId>{3, 1, 2}));
  expect_one_shared_frame(request);
}

TEST(AnnounceDestination, OnlyForRegisteredDestinations) {
  EngineFixture f;
  f.engine.attach_interface(1);
  // Interface 1 is already attached, so the empty result below comes from the missing registration
  // and not from a lack of interfaces.
  const DestinationHash stranger(std::array<std::uint8_t, 16>{1});
  EXPECT_TRUE(f.engine.handle(event::AnnounceDestination{stranger, Frame(Bytes{1})}).empty());
  // Path requests are answered with the data of the destination's last announce.
  const DestinationHash local = f.engine.register_destination(kService);
  // Two announces with different data, {8} and then {9, 9}, let the answer show which one was
  // kept.
  ASSERT_EQ(f.engine.handle(event::AnnounceDestination{local, Frame(Bytes{8})}).size(), 1u);
  ASSERT_EQ(f.engine.handle(event::AnnounceDestination{local, Frame(Bytes{9, 9})}).size(), 1u);
  const auto answer = f.inbound(test::path_request_frame(local, {}));
  ASSERT_EQ(answer.size(), 1u);
  const Frame& frame = as<action::Send>(answer[0]).frame;
  // The announce data ends the frame, so its last two bytes tell the second announce from the
  // first.
  EXPECT_EQ(Bytes(frame.view().end() - 2, frame.view().end()), (Bytes{9, 9}));
}

TEST(RequestPath, CarriesTheDestinationAndAFreshTag) {
  EngineFixture f;
  f.engine.attach_interface(1);
  const DestinationHash wanted(std::array<std::uint8_t, 16>{0x42, 0x43});
  const Frame first = as<action::Send>(f.engine.handle(event::RequestPath{wanted})[0]).frame;
  const Frame second = as<action::Send>(f.engine.handle(event::RequestPath{wanted})[0]).frame;
  // 19 bytes of H1 header, then 16 of destination hash and 16 of tag.
  ASSERT_EQ(first.size(), 19u + 32u);
  // The tag can't be known beforehand, so it is taken from the frame itself and given to the
  // reference builder. All other bytes must then match exactly.
  EXPECT_EQ(first.to_bytes(), test::path_request_frame(wanted, first.view().last(16)));
  EXPECT_FALSE(first == second);
}

// A remote destination the engine has heard an announce from.
struct Heard {
  Identity identity = test::identity_from_seed(77);
  DestinationName name{"pipe", {"stream"}};
  // Computed from the two members above, which must stay declared before it because members are
  // initialized in declaration order.
  DestinationHash destination = destination_hash(name_hash(name), private_identity_hash(identity));
};

TEST(SendData, NeedsBothIdentityAndPath) {
  EngineFixture f;
  f.engine.attach_interface(1);
  Heard h;
  // Nothing has been heard from the destination yet, so both identity and path are missing.
  EXPECT_TRUE(f.engine.handle(event::SendData{0, h.destination.bytes(), Frame(Bytes{1})}).empty());
  f.inbound(test::announce_frame(h.identity, h.name));
  f.tick(f.engine.now().plus_secs(604'800));  // the path is gone, the identity stays
  // Stops here if the identity is gone too; otherwise the empty result below could not be put down
  // to the missing path alone.
  ASSERT_TRUE(T::knows_identity(f.engine, h.destination));
  EXPECT_TRUE(f.engine.handle(event::SendData{0, h.destination.bytes(), Frame(Bytes{1})}).empty());
  EXPECT_EQ(T::receipt_count(f.engine), 0u);
}

TEST(SendData, SealsToTheDestinationOnThePathInterface) {
  EngineFixture f;
  Heard h;
  // The 5 is the interface the announce arrives on, and so the one the path leads back to.
  f.inbound(test::announce_frame(h.identity, h.name, test::AnnounceFields{}.with_hops(4).via({9})), 5);
  const Frame payload(Bytes{1, 2, 3, 4});
  const auto first = f.engine.handle(event::SendData{17, h.destination.bytes(), payload});
  const auto second = f.engine.handle(event::SendData{17, h.destination.bytes(), payload});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  const auto& send = as<action::Send>(first[0]);
  EXPECT_EQ(send.interface, 5u);
  const auto header = decode_header(send.frame);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->header_type, HeaderType::H1);  // however many hops the path has
  EXPECT_EQ(header->hops, 0);
  EXPECT_EQ(header->destination_type, DestinationType::Single);
  EXPECT_EQ(header->context, 17);
  // Skips the 19 header bytes. The empty ratchet list leaves the identity key as the only one that
  // can open the data.
  EXPECT_EQ(identity_decrypt(h.identity, send.frame.view().subspan(19), {}), payload.to_bytes());
  // The payloads are equal, yet each send is sealed afresh, so the packet hashes differ and both
  // receipts are counted.
  EXPECT_NE(packet_hash(send.frame), packet_hash(as<action::Send>(second[0]).frame));
  EXPECT_EQ(T::receipt_count(f.engine), 2u);
}

// The key a tick makes ahead seals one packet only: every packet has its own ephemeral key, and all decrypt.
TEST(SendData, AnEphemeralKeyMadeAheadSealsOnePacket) {
  EngineFixture f;
  Heard h;
  f.inbound(test::announce_frame(h.identity, h.name, test::AnnounceFields{}));
  std::set<std::array<std::uint8_t, 32>> keys;
  std::size_t sent_count = 0;
  for (int round = 0; round < 2; ++round) {
    // Both ticks carry the current time, so the path cannot age out between rounds. Two sends
    // follow, which covers a packet sent after the key made ahead has been used.
    f.engine.handle(event::Tick{f.engine.now()});
    f.engine.handle(event::Tick{f.engine.now()});
    for (std::uint8_t n = 0; n < 2; ++n) {
      const auto sent = f.engine.handle(event::SendData{0, h.destination.bytes(), Frame(Bytes{n})});
      ASSERT_EQ(sent.size(), 1u);
      const ByteView sealed = as<action::Send>(sent[0]).frame.view().subspan(19);
      EXPECT_EQ(identity_decrypt(h.identity, sealed, {}), Bytes{n});
      std::array<std::uint8_t, 32> key{};
      // Sealed data starts with the 32-byte ephemeral public key.
      std::copy_n(sealed.begin(), key.size(), key.begin());
      keys.insert(key);
      ++sent_count;
    }
  }
  // A set drops duplicates: two rounds of two sends make 4 keys, and one reused key would leave 3.
  EXPECT_EQ(keys.size(), sent_count);
}

TEST(SendData, UsesTheAnnouncedRatchetKey) {
  EngineFixture f;
  Heard h;
  std::array<std::uint8_t, 32> ratchet_secret{};
  ratchet_secret.fill(0x21);
  f.inbound(test::announce_frame(h.identity, h.name,
                                 test::AnnounceFields{}.with_ratchet(crypto::x25519_public_key(ratchet_secret))));
  const auto sent = f.engine.handle(event::SendData{0, h.destination.bytes(), Frame(Bytes{6})});
  ASSERT_EQ(sent.size(), 1u);
  const ByteView sealed = as<action::Send>(sent[0]).frame.view().subspan(19);
  // Without the ratchet secret the identity key alone must fail, which shows that the announced
  // key replaced it for sealing.
  EXPECT_FALSE(identity_decrypt(h.identity, sealed, {}));
  std::vector<crypto::X25519Secret> ratchets;
  ratchets.emplace_back(ratchet_secret);
  EXPECT_EQ(identity_decrypt(h.identity, sealed, ratchets), Bytes{6});
}

TEST(SendData, GroupDataIsBroadcastUnderTheGroupKey) {
  EngineFixture f;
  f.engine.attach_interface(1);
  f.engine.attach_interface(2);
  const DestinationHash group(std::array<std::uint8_t, 16>{0x99});
  std::array<std::uint8_t, 64> raw{};
  raw.fill(0x44);
  // No announce comes before this send: the group key is enough, and the data goes to both
  // attached interfaces.
  T::set_group_key(f.engine, group, crypto::DerivedKey(raw));
  const auto sent = f.engine.handle(event::SendData{3, group.bytes(), Frame(Bytes{1, 1})});
  ASSERT_EQ(sent.size(), 2u);
  expect_one_shared_frame(sent);
  EXPECT_EQ(T::receipt_count(f.engine), 0u);
  const Frame& frame = as<action::Send>(sent[0]).frame;
  // All four flag bits are clear, with destination type 1 and packet type 0.
  EXPECT_EQ(frame[0], test::flags(false, false, false, false, 1, 0));
  // As long as the whole frame, so longer than the plaintext. The check therefore reads the range
  // in `opened`, not this buffer.
  Bytes plain(frame.size());
  const auto opened =
      crypto::token_decrypt(crypto::token_from_key(crypto::DerivedKey(raw)), frame.view().subspan(19), plain);
  ASSERT_TRUE(opened);
  EXPECT_EQ(Bytes(opened->begin(), opened->end()), (Bytes{1, 1}));
}

TEST(Nop, ChangesNothing) {
  EngineFixture f;
  const Instant before = f.engine.now();
  EXPECT_TRUE(f.engine.handle(event::Nop{}).empty());
  EXPECT_EQ(f.engine.now(), before);
}

}  // namespace
}  // namespace nimbor::gateway
