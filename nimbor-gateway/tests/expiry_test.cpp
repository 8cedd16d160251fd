/*
 * Checks when the engine's table entries disappear as its clock moves. One parameterized test
 * serves several tables: a case fills in an entry at the current time, and the test ticks to one
 * nanosecond before the limit and then to the limit itself, looking for the entry each time. A
 * separate test covers identities, which stay, and a clock that goes back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nimbor/gateway/gateway_testing.hpp"
#include "support/engine_fixture.hpp"
#include "support/frame_factory.hpp"

namespace nimbor::gateway {
namespace {

using test::EngineFixture;
using T = GatewayTesting;

// Built on the first call and shared by later ones, so announces and lookups use the same
// identity.
const Identity& remote() {
  static const Identity identity = test::identity_from_seed(31);
  return identity;
}
const DestinationName kRemoteName{"pipe", {"stream"}};
DestinationHash remote_destination() {
  return destination_hash(name_hash(kRemoteName), private_identity_hash(remote()));
}

// One table entry made at the engine's current time, and how to see whether it is still there.
struct Expiry {
  // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  std::uint64_t limit_secs;
  std::function<void(EngineFixture&)> fill;
  std::function<bool(const Gateway&)> present;
};

class EntryExpiry : public ::testing::TestWithParam<Expiry> {};

// Borrows a second when there are no nanoseconds to take from: {10, 0} becomes {9, 999'999'999}.
// The argument must be later than time zero.
Instant just_before(Instant at) {
  return at.nanos > 0 ? Instant{at.secs, at.nanos - 1} : Instant{at.secs - 1, 999'999'999};
}

TEST_P(EntryExpiry, GoesExactlyAtItsLimit) {
  // The odd nanoseconds catch a comparison by whole seconds. A receipt with limit 15 must still be
  // there at 50'015.123456788 and be gone at 50'015.123456789.
  const Instant start{50'000, 123'456'789};
  EngineFixture f(11, start);
  GetParam().fill(f);
  // Without this, a fill that made no entry would pass the final check.
  ASSERT_TRUE(GetParam().present(f.engine));
  const Instant boundary = start.plus_secs(GetParam().limit_secs);
  f.tick(just_before(boundary));
  EXPECT_TRUE(GetParam().present(f.engine)) << "gone before its time";
  f.tick(boundary);
  EXPECT_FALSE(GetParam().present(f.engine)) << "kept past its time";
}

const std::array<std::uint8_t, 16> kKey{0xC4};

INSTANTIATE_TEST_SUITE_P(
    Tick, EntryExpiry,
    ::testing::Values(
        Expiry{"receipt", 15,
               [](EngineFixture& f) {
                 // The announce must come first: without identity and path the send makes no
                 // receipt.
                 f.inbound(test::announce_frame(remote(), kRemoteName));
                 f.engine.handle(event::SendData{0, remote_destination().bytes(), Frame(Bytes{1})});
               },
               [](const Gateway& g) { return T::receipt_count(g) == 1; }},
        Expiry{"path", 604'800, [](EngineFixture& f) { f.inbound(test::announce_frame(remote(), kRemoteName)); },
               [](const Gateway& g) { return T::path(g, remote_destination()) != nullptr; }},
        Expiry{"remote_ratchet", 2'592'000,
               [](EngineFixture& f) {
                 f.inbound(test::announce_frame(remote(), kRemoteName, test::AnnounceFields{}.with_ratchet({3})));
               },
               [](const Gateway& g) { return T::remote_ratchet(g, remote_destination()) != nullptr; }},
        Expiry{"local_ratchet", 2'592'000,
               [](EngineFixture& f) {
                 // Put straight into the table and stamped with the engine's time, from which the
                 // limit is counted.
                 T::add_local_ratchet(
                     f.engine, DestinationHash(kKey),
                     RatchetSecret{crypto::X25519Secret(std::array<std::uint8_t, 32>{1}), f.engine.now()}, false);
               },
               [](const Gateway& g) { return T::local_ratchet_count(g) == 1; }}),
    [](const auto& tc) { return tc.param.name; });

TEST(Tick, IdentitiesNeverExpireAndTheClockMayGoBack) {
  EngineFixture f(11, Instant{100, 0});
  f.inbound(test::announce_frame(remote(), kRemoteName));
  // Ten times the longest limit tested above, so staying this long is no matter of a slightly
  // longer limit.
  f.tick(Instant{100 + 10 * 2'592'000, 0});
  EXPECT_TRUE(T::knows_identity(f.engine, remote_destination()));
  EXPECT_EQ(T::path(f.engine, remote_destination()), nullptr);

  // Entries stamped after a clock that then moves back count as age 0.
  f.inbound(test::announce_frame(remote(), kRemoteName));
  f.engine.handle(event::SendData{0, remote_destination().bytes(), Frame(Bytes{1})});
  // The entries are stamped far later than 50, so a plain unsigned subtraction would wrap to a
  // huge age and drop them.
  f.tick(Instant{50, 0});
  EXPECT_EQ(f.engine.now(), (Instant{50, 0}));
  EXPECT_EQ(T::receipt_count(f.engine), 1u);
  EXPECT_NE(T::path(f.engine, remote_destination()), nullptr);
}

}  // namespace
}  // namespace nimbor::gateway
