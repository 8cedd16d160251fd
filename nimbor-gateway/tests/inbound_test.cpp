/*
 * Feeds hand-built frames into the gateway engine and checks the actions it returns and the state
 * it keeps. Rejected frames run through one parameterised test, while accepted announces, path
 * requests, data, proofs and coded frames have tests of their own. Many tests depend on order,
 * because an announce must first teach the engine an identity and a path, and a sent packet must
 * leave a receipt before a proof can match it. Time moves only when a test ticks the engine, so
 * expiry and ratchet replacement can be checked to the second.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nimbor/crypto/token.hpp"
#include "nimbor/gateway/announce.hpp"
#include "nimbor/gateway/gateway_testing.hpp"
#include "support/engine_fixture.hpp"
#include "support/frame_factory.hpp"

namespace nimbor::gateway {
namespace {

using test::as;
using test::EngineFixture;
using T = GatewayTesting;

const DestinationName kService{"copy", {"receive"}};

// A remote destination whose announces, data and proofs the tests write by hand.
struct Remote {
  // The members are initialised in declaration order, and destination is computed from identity
  // and name, so it must stay last. The fixed seed gives the same address in every test.
  Identity identity = test::identity_from_seed(99);
  DestinationName name{"pipe", {"stream"}};
  DestinationHash destination = destination_hash(name_hash(name), private_identity_hash(identity));
};

// Builds a data packet for a single destination, sealed to the recipient's identity key without a
// ratchet. Address and recipient are separate arguments, so a test can send a packet to one
// destination that is sealed for another.
Bytes single_data_to(const DestinationHash& destination, const PublicIdentity& recipient, ByteView plaintext,
                     std::uint8_t context = 0) {
  crypto::ScriptedRandom random;
  auto sealed = identity_encrypt(recipient, plaintext, std::nullopt, random);
  return test::h1_frame(test::flags(false, false, false, false, 0, 0), 0, destination, context, *sealed);
}

// Every frame here must be dropped without an action and without teaching the engine anything.
struct Dropped {
  // Used as the suffix of the generated test name, so it must be unique and made of letters,
  // digits and underscores.
  std::string name;
  // The frame is built while the test runs, because some cases need the engine's own key or the
  // address registered in the test body.
  std::function<Bytes(EngineFixture&, const DestinationHash& local)> frame;
};

class DroppedFrame : public ::testing::TestWithParam<Dropped> {};

// Each case starts with a fresh engine that has one local destination, so nothing learned from one
// frame can hide the effect of another.
TEST_P(DroppedFrame, GivesNoActionAndLearnsNothing) {
  EngineFixture f;
  const DestinationHash local = f.engine.register_destination(kService);
  // With proving switched on, a data packet accepted by mistake would produce a proof as well as a
  // delivery.
  T::prove_all(f.engine, local);
  const Bytes frame = GetParam().frame(f, local);
  EXPECT_TRUE(f.inbound(frame).empty());
  // An empty action list alone would not show that an announce had been stored silently, so both
  // tables are checked too.
  EXPECT_EQ(T::path_count(f.engine), 0u);
  EXPECT_EQ(T::known_identity_count(f.engine), 0u);
}

// Builds a valid announce and keeps only the given number of payload bytes after the header. The
// two lengths used below, 147 and 179, differ by the 32 bytes of the ratchet key.
Bytes announce_payload_cut(std::size_t keep, bool ratchet) {
  Remote r;
  test::AnnounceFields fields;
  if (ratchet) fields.ratchet = std::array<std::uint8_t, 32>{};
  Bytes frame = test::announce_frame(r.identity, r.name, fields);
  frame.resize(kH1HeaderLen + keep);
  return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Inbound, DroppedFrame,
    ::testing::Values(
        Dropped{"empty", [](auto&, auto&) { return Bytes{}; }},
        Dropped{"one_byte", [](auto&, auto&) { return Bytes{0x01}; }},
        Dropped{"h1_of_18_bytes", [](auto&, auto&) { return Bytes(18, 0x01); }},
        Dropped{"h2_of_34_bytes", [](auto&, auto&) { return Bytes(34, 0x41); }},
        Dropped{"access_code_flag_without_config",
                [](auto&, auto&) {
                  Remote r;
                  Bytes frame = test::announce_frame(r.identity, r.name);
                  // Bit 7 of the first byte says that an access code is present. The announce is
                  // otherwise valid, so the flag on an interface without a configuration is what
                  // gets it dropped.
                  frame[0] |= 0x80;
                  return frame;
                }},
        Dropped{"announce_147_bytes", [](auto&, auto&) { return announce_payload_cut(147, false); }},
        Dropped{"ratchet_announce_179_bytes", [](auto&, auto&) { return announce_payload_cut(179, true); }},
        Dropped{"announce_for_another_address",
                [](auto&, auto&) {
                  Remote r;
                  Bytes frame = test::announce_frame(r.identity, r.name);
                  // Byte 2 is the first byte of the destination address, after the flags and the
                  // hop count. The address then no longer follows from the announced identity and
                  // name.
                  frame[2] ^= 1;
                  return frame;
                }},
        Dropped{
            "announce_with_bad_signature",
            [](auto&, auto&) {
              Remote r;
              Bytes frame = test::announce_frame(r.identity, r.name, test::AnnounceFields{}.with_app_data(Bytes{1, 2}));
              // The frame is altered after signing, so the signature no longer fits its contents.
              frame.back() ^= 1;
              return frame;
            }},
        Dropped{"path_request_of_15_bytes",
                [](auto&, const DestinationHash& local) {
                  // A path request starts with the 16-byte address it asks for. This one names a
                  // local destination but stops one byte short.
                  return test::path_request_frame(ByteView(local).first(15), {});
                }},
        Dropped{"path_request_for_unknown_destination",
                [](auto&, auto&) { return test::path_request_frame(Bytes(16, 3), Bytes(16, 4)); }},
        Dropped{"plain_data_elsewhere",
                [](auto&, const DestinationHash& local) {
                  // The payload would be a valid request for the local destination, but the packet
                  // is not addressed to the path request destination.
                  return test::h1_frame(0x08, 0, Bytes(16, 1), 0,
                                        Bytes(ByteView(local).begin(), ByteView(local).end()));
                }},
        Dropped{"single_data_not_local",
                [](EngineFixture& f, auto&) {
                  // The data is sealed to the engine's own key and could be opened, so the
                  // unregistered address is the reason for the drop.
                  return single_data_to(DestinationHash(), f.own.public_identity(), Bytes{1});
                }},
        Dropped{"single_data_that_does_not_decrypt",
                [](auto&, const DestinationHash& local) {
                  Remote r;  // sealed to someone else's key
                  return single_data_to(local, r.identity.public_identity(), Bytes{1, 2, 3});
                }},
        Dropped{"single_data_of_32_bytes",
                [](auto&, const DestinationHash& local) { return test::h1_frame(0x00, 0, local, 0, Bytes(32, 1)); }},
        Dropped{"group_data_without_key",
                [](auto&, auto&) { return test::h1_frame(0x04, 0, Bytes(16, 2), 0, Bytes(64, 0)); }},
        Dropped{"delivery_proof_without_receipt",
                [](auto&, auto&) { return test::h1_frame(0x03, 0, Bytes(16, 2), 0, Bytes(64, 0)); }},
        Dropped{"link_request",
                [](auto&, const DestinationHash& local) { return test::h1_frame(0x02, 0, local, 0, Bytes(67, 1)); }},
        Dropped{"link_proof", [](auto&, auto&) { return test::h1_frame(0x0F, 0, Bytes(16, 2), 255, Bytes(99, 1)); }},
        Dropped{"link_data", [](auto&, auto&) { return test::h1_frame(0x0C, 0, Bytes(16, 2), 0, Bytes(64, 1)); }}),
    [](const auto& tc) { return tc.param.name; });

TEST(InboundAnnounce, LearnsIdentityAndPathThenReports) {
  EngineFixture f;
  Remote r;
  const Bytes frame =
      test::announce_frame(r.identity, r.name, test::AnnounceFields{}.with_hops(5).with_app_data(Bytes{7, 7, 7}));
  // The frame is kept in a named object, so its buffer can later be compared with the one behind
  // the reported app data.
  const Frame shared(frame);
  const auto actions = f.engine.handle(event::InboundFrame{4, shared});
  ASSERT_EQ(actions.size(), 2u);
  const auto& learned = as<action::PathLearned>(actions[0]);
  EXPECT_EQ(learned.hops, 5);
  EXPECT_EQ(learned.destination, r.destination);
  // No relay is named in the frame, so the next hop is the hash of the announcing identity itself.
  EXPECT_EQ(learned.next_hop, private_identity_hash(r.identity).bytes());
  const auto& received = as<action::AnnounceReceived>(actions[1]);
  EXPECT_EQ(received.hops, 5);
  EXPECT_EQ(received.destination, r.destination);
  EXPECT_EQ(received.identity, r.identity.public_identity());
  EXPECT_EQ(received.app_data.to_bytes(), (Bytes{7, 7, 7}));
  // The app data is a view into the received frame's buffer, not a copy, and stays tied to that
  // buffer.
  EXPECT_TRUE(received.app_data.shares_buffer_with(shared));

  const PathRecord* path = T::path(f.engine, r.destination);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->interface, 4u);
  EXPECT_EQ(path->hops, 5);
  EXPECT_EQ(path->learned, f.engine.now());
  // A learned path lasts seven days: 7 times 86,400 seconds is 604,800.
  EXPECT_EQ(path->expires, f.engine.now().plus_secs(604'800));
  EXPECT_TRUE(T::knows_identity(f.engine, r.destination));
}

TEST(InboundAnnounce, NewestAnnounceWinsAndTransportIdIsTheNextHop) {
  EngineFixture f;
  Remote r;
  const std::array<std::uint8_t, 16> relay{0xEE};
  ASSERT_EQ(f.inbound(test::announce_frame(r.identity, r.name, test::AnnounceFields{}.with_hops(1))).size(), 2u);
  const auto actions =
      f.inbound(test::announce_frame(r.identity, r.name, test::AnnounceFields{}.with_hops(9).via(relay)), 2);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(as<action::PathLearned>(actions[0]).next_hop, relay);
  const PathRecord* path = T::path(f.engine, r.destination);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->hops, 9);
  EXPECT_EQ(path->interface, 2u);
  EXPECT_EQ(path->next_hop, relay);
}

TEST(InboundAnnounce, OwnAnnounceEchoedBackIsLearnedToo) {
  EngineFixture f;
  f.engine.attach_interface(1);
  const DestinationHash local = f.engine.register_destination(kService);
  const auto sent = f.engine.handle(event::AnnounceDestination{local, Frame()});
  ASSERT_EQ(sent.size(), 1u);
  // The frame just sent comes back on the same interface. The engine does not filter out its own
  // announces, so it reports a path and an announce as for a remote one.
  const auto echoed = f.engine.handle(event::InboundFrame{1, as<action::Send>(sent[0]).frame});
  ASSERT_EQ(echoed.size(), 2u);
  EXPECT_EQ(as<action::AnnounceReceived>(echoed[1]).destination, local);
}

TEST(InboundAnnounce, RatchetKeyIsKeptUntilTheClockMoves) {
  EngineFixture f;
  Remote r;
  const std::array<std::uint8_t, 32> first{1}, second{2};
  f.inbound(test::announce_frame(r.identity, r.name, test::AnnounceFields{}.with_ratchet(first)));
  // This announce arrives at the same instant as the first, so its ratchet is not stored and the
  // first key stays.
  f.inbound(test::announce_frame(r.identity, r.name, test::AnnounceFields{}.with_ratchet(second).with_random({9})));
  ASSERT_NE(T::remote_ratchet(f.engine, r.destination), nullptr);
  EXPECT_EQ(*T::remote_ratchet(f.engine, r.destination), first);
  // One second is enough for the next announce to count as newer and replace the stored ratchet.
  f.tick(f.engine.now().plus_secs(1));
  f.inbound(test::announce_frame(r.identity, r.name, test::AnnounceFields{}.with_ratchet(second).with_random({9})));
  EXPECT_EQ(*T::remote_ratchet(f.engine, r.destination), second);
}

TEST(InboundPathRequest, IsAnsweredOnTheArrivalInterfaceOnly) {
  EngineFixture f;
  for (InterfaceId i : {1, 2, 3}) f.engine.attach_interface(i);
  const DestinationHash local = f.engine.register_destination(kService);
  // The app data given here is remembered for the destination and reappears in the announce that
  // answers a path request.
  f.engine.handle(event::AnnounceDestination{local, Frame(Bytes{4, 2})});

  // Interface 77 was not attached, and the reply still goes there. The target is taken from the
  // arriving event, and the three attached interfaces get nothing.
  const auto actions = f.inbound(test::path_request_frame(local, Bytes(16, 0xAB)), 77);
  ASSERT_EQ(actions.size(), 1u);
  const auto& send = as<action::Send>(actions[0]);
  EXPECT_EQ(send.interface, 77u);
  const auto header = decode_header(send.frame);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->packet_type, PacketType::Announce);
  // The header's own length and context flag steer the decoding. The flag tells the decoder
  // whether a ratchet key is part of the payload.
  const auto announce = decode_announce(send.frame.view().subspan(header->header_len), header->context_flag);
  ASSERT_TRUE(announce);
  EXPECT_EQ(announce->app_data, (Bytes{4, 2}));
  EXPECT_TRUE(validate_announce(*announce, local));

  // A bare 16-byte request is enough; requests are not de-duplicated.
  EXPECT_EQ(f.inbound(test::path_request_frame(local, {})).size(), 1u);
  EXPECT_EQ(f.inbound(test::path_request_frame(local, {})).size(), 1u);
}

TEST(InboundSingleData, IsDeliveredAndProvenWhenAsked) {
  EngineFixture f;
  const DestinationHash local = f.engine.register_destination(kService);
  const Bytes frame = single_data_to(local, f.own.public_identity(), Bytes{1, 2, 3}, 42);

  // Without proving switched on, delivery is the only action.
  auto actions = f.inbound(frame, 6);
  ASSERT_EQ(actions.size(), 1u);
  const auto& data = as<action::DataReceived>(actions[0]);
  EXPECT_EQ(data.context, 42);
  EXPECT_EQ(data.destination, local);
  EXPECT_EQ(data.plaintext, (Bytes{1, 2, 3}));

  T::prove_all(f.engine, local);
  // The same frame is accepted a second time, so data packets are not de-duplicated here. The
  // delivery comes first and its proof second, sent back on the interface the data came from.
  actions = f.inbound(frame, 6);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<action::DataReceived>(actions[0]));
  const auto& proof = as<action::Send>(actions[1]);
  EXPECT_EQ(proof.interface, 6u);
  EXPECT_EQ(proof.frame.to_bytes(), test::delivery_proof_frame(f.own, frame, false));
  // The short proof is the 19-byte header plus the 64-byte signature, without the packet hash.
  EXPECT_EQ(proof.frame.size(), 83u);
}

TEST(InboundSingleData, LocalRatchetsAreTriedBeforeTheIdentityKey) {
  EngineFixture f;
  const DestinationHash local = f.engine.register_destination(kService);
  std::array<std::uint8_t, 32> secret{};
  secret.fill(0x5A);
  T::add_local_ratchet(f.engine, local, RatchetSecret{crypto::X25519Secret(secret), f.engine.now()}, true);

  crypto::ScriptedRandom random;
  const auto ratchet_public = crypto::x25519_public_key(secret);
  // Sealing to the ratchet key means that the identity key alone could not open the packet. Its
  // delivery therefore shows that the stored ratchet was tried.
  const auto sealed = identity_encrypt(f.own.public_identity(), Bytes{9}, ratchet_public, random);
  ASSERT_TRUE(sealed);
  const auto actions = f.inbound(test::h1_frame(0x00, 0, local, 0, *sealed));
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(as<action::DataReceived>(actions[0]).plaintext, Bytes{9});

  // The destination now announces that ratchet.
  f.engine.attach_interface(1);
  const auto announced = f.engine.handle(event::AnnounceDestination{local, Frame()});
  ASSERT_EQ(announced.size(), 1u);
  const Frame& packet = as<action::Send>(announced[0]).frame;
  // Bit 0x20 is the context flag, which in an announce says that a ratchet key follows. An
  // announce without one starts with 0x01.
  EXPECT_EQ(packet[0], 0x21);
  const auto decoded = decode_announce(packet.view().subspan(kH1HeaderLen), true);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->ratchet, ratchet_public);
}

TEST(InboundGroupData, NeedsTheGroupKey) {
  EngineFixture f;
  const DestinationHash group(std::array<std::uint8_t, 16>{0x66});
  std::array<std::uint8_t, 64> raw{};
  raw.fill(0x31);
  const crypto::DerivedKey key(raw);
  const crypto::Token token = crypto::token_from_key(key);
  crypto::ScriptedRandom random;
  // The buffer is sized for the three plaintext bytes plus the largest overhead, then cut to the
  // length that encryption reports. Leftover bytes would otherwise become part of the packet.
  Bytes sealed(3 + crypto::kTokenMaxOverhead);
  sealed.resize(*crypto::token_encrypt(token, random, Bytes{5, 6, 7}, sealed));
  const Bytes frame = test::h1_frame(0x04, 0, group, 8, sealed);

  // The same frame is tried before and after the key is set, so the missing key is the only
  // difference.
  EXPECT_TRUE(f.inbound(frame).empty());
  T::set_group_key(f.engine, group, key);
  const auto actions = f.inbound(frame);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(as<action::DataReceived>(actions[0]).plaintext, (Bytes{5, 6, 7}));
  EXPECT_EQ(as<action::DataReceived>(actions[0]).context, 8);
  // Even with the right key, a changed last byte makes the token fail its check, and the packet is
  // dropped without an action.
  Bytes damaged = frame;
  damaged.back() ^= 1;
  EXPECT_TRUE(f.inbound(damaged).empty());
}

// A sent packet and a proof for it: accepted once in either length, and only for the right hash and signer.
class DeliveryProof : public ::testing::Test {
 protected:
  // The announce must come first, since it gives the engine the key to seal the data to and a path
  // to send it along. Sending then leaves one receipt waiting, and packet holds the exact bytes
  // that a proof has to cover.
  void SetUp() override {
    f.engine.attach_interface(1);
    f.inbound(test::announce_frame(r.identity, r.name, test::AnnounceFields{}.with_hops(3)));
    const auto sent = f.engine.handle(event::SendData{0, r.destination.bytes(), Frame(Bytes{1})});
    ASSERT_EQ(sent.size(), 1u);
    packet = as<action::Send>(sent[0]).frame.to_bytes();
  }
  EngineFixture f;
  Remote r;
  Bytes packet;
};

TEST_F(DeliveryProof, BothLengthsAreAccepted) {
  for (bool with_hash : {false, true}) {
    // Each pass sends a new packet, because an accepted proof uses up its receipt.
    const auto sent = f.engine.handle(event::SendData{0, r.destination.bytes(), Frame(Bytes{2})});
    const Bytes proven = as<action::Send>(sent[0]).frame.to_bytes();
    const auto actions = f.inbound(test::delivery_proof_frame(r.identity, proven, with_hash));
    ASSERT_EQ(actions.size(), 1u) << with_hash;
    EXPECT_EQ(as<action::ProofReceived>(actions[0]).hops, 3);
    EXPECT_EQ(as<action::ProofReceived>(actions[0]).destination, r.destination);
  }
  EXPECT_EQ(T::receipt_count(f.engine), 1u);  // the fixture's packet is still waiting
}

TEST_F(DeliveryProof, WrongProofsLeaveTheReceipt) {
  Bytes wrong_hash = test::delivery_proof_frame(r.identity, packet, true);
  // In the long form the packet hash comes first in the payload, so this byte belongs to the hash
  // and the signature stays intact.
  wrong_hash[kH1HeaderLen] ^= 1;
  Bytes long_one = test::delivery_proof_frame(r.identity, packet, false);
  // One extra byte gives a 65-byte payload, which fits neither proof form.
  long_one.push_back(0);
  Bytes bad_signature = test::delivery_proof_frame(r.identity, packet, false);
  bad_signature.back() ^= 1;
  // The signature itself is sound, but it comes from the gateway's own identity and not from the
  // destination that received the packet.
  const Bytes wrong_signer = test::delivery_proof_frame(f.own, packet, false);
  for (const Bytes* proof :
       std::initializer_list<const Bytes*>{&wrong_hash, &long_one, &bad_signature, &wrong_signer}) {
    EXPECT_TRUE(f.inbound(*proof).empty());
  }
  EXPECT_EQ(T::receipt_count(f.engine), 1u);
  // The correct proof still works after four wrong ones, so a failed attempt does not use up the
  // receipt. Repeating it then finds no receipt and gives no action.
  ASSERT_EQ(f.inbound(test::delivery_proof_frame(r.identity, packet, false)).size(), 1u);
  EXPECT_EQ(T::receipt_count(f.engine), 0u);
  EXPECT_TRUE(f.inbound(test::delivery_proof_frame(r.identity, packet, false)).empty());
}

TEST_F(DeliveryProof, HopsAreZeroOnceThePathIsGone) {
  const Instant learned = f.engine.now();
  f.tick(learned.plus_secs(604'799));
  // Sent one second before the path expires, so the path still exists for sending while the
  // receipt outlives it. A proof is matched through its receipt, and the path supplies just the
  // hop count.
  const auto late = f.engine.handle(event::SendData{0, r.destination.bytes(), Frame(Bytes{3})});
  ASSERT_EQ(late.size(), 1u);
  f.tick(learned.plus_secs(604'800));  // the path expires; the new receipt is 1 s old
  ASSERT_EQ(T::path(f.engine, r.destination), nullptr);
  const auto actions = f.inbound(test::delivery_proof_frame(r.identity, as<action::Send>(late[0]).frame, false));
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(as<action::ProofReceived>(actions[0]).hops, 0);
}

TEST(InboundAccessCode, CodedInterfaceTakesOnlyCodedFrames) {
  EngineFixture f;
  f.engine.attach_interface(1);
  f.engine.attach_interface(2);
  // Builds an equal configuration on each call, so the engine and the test each have their own and
  // can check each other's frames.
  auto config = [] { return *IfacConfig::make(test::identity_from_seed(5), std::array<std::uint8_t, 64>{3}, 8); };
  T::set_access_code(f.engine, 1, config());
  Remote r;
  const Bytes plain = test::announce_frame(r.identity, r.name);
  // An interface with a configuration refuses uncoded frames, even when the announce inside is
  // valid.
  EXPECT_TRUE(f.inbound(plain, 1).empty());
  EXPECT_EQ(f.inbound(*apply_ifac(config(), plain), 1).size(), 2u);
  EXPECT_TRUE(f.inbound(*apply_ifac(config(), plain), 2).empty());  // flag set, no config there

  const DestinationHash local = f.engine.register_destination(kService);
  const auto sent = f.engine.handle(event::AnnounceDestination{local, Frame()});
  ASSERT_EQ(sent.size(), 2u);
  const Frame& coded = as<action::Send>(sent[0]).frame;
  const Frame& clear = as<action::Send>(sent[1]).frame;
  // The coded copy is longer by exactly the 8 code bytes. Interface 1 is served first here, so the
  // coded frame is the first action.
  EXPECT_EQ(coded.size(), clear.size() + 8);
  EXPECT_TRUE(coded[0] & 0x80);
  // Both copies carry the same announce: Ed25519 is deterministic and the random hash was drawn once.
  EXPECT_EQ(verify_ifac(config(), coded), clear.to_bytes());

  // An announce too long to carry the code goes out plain where it can and nowhere else.
  const auto big = f.engine.handle(event::AnnounceDestination{local, Frame(Bytes(kIfacMaxFrameLen, 1))});
  // The app data alone already fills the frame limit, so the header pushes the announce past it
  // and no code can be added. Only interface 2, which has no configuration, sends it.
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(as<action::Send>(big[0]).interface, 2u);
}

}  // namespace
}  // namespace nimbor::gateway
