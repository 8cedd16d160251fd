/*
 * Checks the gateway's bounded, time-based tables: which entry gives way at the limit, which calls
 * count as a use, and the exact instant at which an entry expires. Time enters only as explicit
 * Instant values, so a boundary can be hit to the nanosecond without sleeping. Each table test
 * builds its own table over its own random source, so no state passes between tests. Within a test
 * the order of calls matters, because it decides which entry is the oldest.
 */
#include <gtest/gtest.h>

#include "nimbor/gateway/instant.hpp"
#include "nimbor/gateway/known_identities.hpp"
#include "nimbor/gateway/path_table.hpp"
#include "nimbor/gateway/ratchet_store.hpp"
#include "nimbor/gateway/recency_map.hpp"
#include "nimbor/gateway/timestamp_table.hpp"

namespace nimbor::gateway {
namespace {

// Spreads n over the first four bytes, lowest byte first, and leaves the rest zero, so different n
// always give different hashes: 258 gives 2, 1, 0, 0.
DestinationHash dest(std::uint32_t n) {
  DestinationHash::Array bytes{};
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  return DestinationHash(bytes);
}

PublicIdentity key(std::uint8_t n) {
  PublicIdentity::Array bytes{};
  bytes.fill(n);
  return PublicIdentity(bytes);
}

TEST(KnownIdentities, EvictsTheLeastRecentlyUsedAtTheLimit) {
  crypto::ScriptedRandom random;
  KnownIdentities known(random);
  // Fills the table exactly to its limit, leaving dest(0) as the oldest entry and dest(1) next.
  for (std::uint32_t i = 0; i < KnownIdentities::kLimit; ++i) known.remember(dest(i), key(1));
  ASSERT_EQ(known.size(), KnownIdentities::kLimit);

  // The first one inserted was just used, so the second becomes the oldest; a miss touches nothing.
  ASSERT_NE(known.lookup(dest(0)), nullptr);
  EXPECT_EQ(known.lookup(dest(KnownIdentities::kLimit + 5)), nullptr);
  // Re-announcing a known destination replaces its key and evicts nothing.
  known.remember(dest(7), key(2));
  EXPECT_EQ(known.size(), KnownIdentities::kLimit);
  EXPECT_EQ(*known.lookup(dest(7)), key(2));

  // One entry past the limit: dest(1) goes, because the lookup above moved dest(0) out of the
  // oldest place.
  known.remember(dest(KnownIdentities::kLimit), key(3));
  EXPECT_EQ(known.size(), KnownIdentities::kLimit);
  EXPECT_FALSE(known.contains(dest(1)));
  EXPECT_TRUE(known.contains(dest(0)));
  // With dest(1) gone and dest(0) refreshed, dest(2) is next in line.
  known.remember(dest(KnownIdentities::kLimit + 1), key(3));
  EXPECT_FALSE(known.contains(dest(2)));
  EXPECT_TRUE(known.contains(dest(7)));
}

TEST(RecencyMap, OnlyATouchThatWasAUseMakesTheEntryTheNewest) {
  crypto::ScriptedRandom random;
  RecencyMap<DestinationHash, int> map(random);
  map.put(dest(1), 10);
  map.put(dest(2), 20);
  // Not a use: the value may still change, the order does not.
  EXPECT_EQ(*map.touch_if(dest(1),
                          [](int& value) {
                            value += 1;
                            // Returning false keeps dest(1) the oldest although its value went
                            // from 10 to 11.
                            return false;
                          }),
            11);
  EXPECT_EQ(*map.oldest(), dest(1));
  map.touch_if(dest(1), [](int&) { return true; });
  EXPECT_EQ(*map.oldest(), dest(2));
  // A missing key gives null, and the oldest entry stays as it was.
  EXPECT_EQ(map.touch_if(dest(3), [](int&) { return true; }), nullptr);
  EXPECT_EQ(*map.oldest(), dest(2));
}

// The second field is worked out from the first, so a test chooses only the learning time.
PathRecord path_at(std::uint32_t n, Instant learned) {
  return PathRecord{learned, learned.plus_secs(kPathLifetimeSecs), dest(n), {}, 1, 0};
}

TEST(PathTable, IsCappedAndGivesWayOldestLearnedFirst) {
  crypto::ScriptedRandom random;
  PathTable paths(random);
  // All these paths carry the same time, so only the order of the learn calls can decide which one
  // is the oldest.
  for (std::uint32_t i = 0; i < PathTable::kLimit; ++i) paths.learn(path_at(i, Instant{100, 0}));
  // Learning again makes a path the newest; looking it up does not.
  paths.learn(path_at(0, Instant{200, 0}));
  // If find counted as a use, dest(1) would survive the next learn and the null check below would
  // fail.
  ASSERT_NE(paths.find(dest(1)), nullptr);
  paths.learn(path_at(PathTable::kLimit, Instant{300, 0}));
  EXPECT_EQ(paths.size(), PathTable::kLimit);
  EXPECT_EQ(paths.find(dest(1)), nullptr);
  EXPECT_NE(paths.find(dest(0)), nullptr);
}

TEST(PathTable, ExpiresAtExactlySevenDays) {
  crypto::ScriptedRandom random;
  PathTable paths(random);
  const Instant learned{5'000, 250};
  paths.learn(path_at(1, learned));
  // One nanosecond short of the full lifetime, the path stays; at the exact nanosecond, it goes.
  paths.expire(Instant{5'000 + kPathLifetimeSecs, 249});
  EXPECT_NE(paths.find(dest(1)), nullptr);
  paths.expire(Instant{5'000 + kPathLifetimeSecs, 250});
  EXPECT_EQ(paths.find(dest(1)), nullptr);
}

// The fill value can be read back as the first byte of view(), which is how the tests tell secrets
// apart.
RatchetSecret secret(std::uint8_t fill, Instant created) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return RatchetSecret{crypto::X25519Secret(bytes), created};
}

TEST(RatchetStore, RemoteKeyIsReplacedOnlyByALaterOne) {
  crypto::ScriptedRandom random;
  RatchetStore store(random);
  const Instant t{1'000, 10};
  store.remember_remote(dest(1), {crypto::X25519PublicKey{1}, t});
  // An equal time does not replace the key, nor does one a nanosecond earlier; a nanosecond later
  // does.
  store.remember_remote(dest(1), {crypto::X25519PublicKey{2}, t});
  EXPECT_EQ((*store.remote_public(dest(1)))[0], 1);
  store.remember_remote(dest(1), {crypto::X25519PublicKey{3}, Instant{1'000, 9}});
  EXPECT_EQ((*store.remote_public(dest(1)))[0], 1);
  store.remember_remote(dest(1), {crypto::X25519PublicKey{4}, Instant{1'000, 11}});
  EXPECT_EQ((*store.remote_public(dest(1)))[0], 4);
  EXPECT_EQ(store.remote_public(dest(2)), nullptr);
}

TEST(RatchetStore, RemoteKeysAreCapped) {
  crypto::ScriptedRandom random;
  RatchetStore store(random);
  // The bound is inclusive, so this stores one key more than the limit; dest(0) is both the first
  // stored and the earliest created.
  for (std::uint32_t i = 0; i <= RatchetStore::kRemoteLimit; ++i) {
    store.remember_remote(dest(i), {crypto::X25519PublicKey{}, Instant{i, 0}});
  }
  EXPECT_EQ(store.remote_size(), RatchetStore::kRemoteLimit);
  EXPECT_EQ(store.remote_public(dest(0)), nullptr);
  EXPECT_NE(store.remote_public(dest(RatchetStore::kRemoteLimit)), nullptr);
}

TEST(RatchetStore, PurgesAtExactlyThirtyDays) {
  crypto::ScriptedRandom random;
  RatchetStore store(random);
  const Instant t{10, 500};
  store.remember_remote(dest(1), {crypto::X25519PublicKey{}, t});
  store.remember_remote(dest(2), {crypto::X25519PublicKey{}, Instant{10, 501}});
  store.add_local(dest(9), secret(1, t));
  store.add_local(dest(9), secret(2, Instant{10, 501}));
  store.add_local(dest(8), secret(3, t));

  // Before 30 days have passed since the origin nothing can be that old.
  store.purge(Instant{kRatchetLifetimeSecs - 1, 0});
  EXPECT_EQ(store.remote_size(), 2u);

  // Entries created at t are now exactly one lifetime old and go; those created a nanosecond later
  // stay, which leaves dest(9) only its second secret.
  store.purge(Instant{10 + kRatchetLifetimeSecs, 500});
  EXPECT_EQ(store.remote_public(dest(1)), nullptr);
  EXPECT_NE(store.remote_public(dest(2)), nullptr);
  const auto left = store.key_candidates(dest(9));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].view()[0], 2);
  EXPECT_EQ(store.local_size(), 1u);  // dest(8) lost its only ratchet and its entry
}

TEST(RatchetStore, AnnouncesTheFirstLocalRatchet) {
  crypto::ScriptedRandom random;
  RatchetStore store(random);
  EXPECT_FALSE(store.announced_public(dest(1)));
  EXPECT_TRUE(store.key_candidates(dest(1)).empty());
  // Both secrets have the same creation time, so the order of adding alone decides which is
  // announced and which candidate comes first.
  store.add_local(dest(1), secret(5, {}));
  store.add_local(dest(1), secret(6, {}));
  std::array<std::uint8_t, 32> five{};
  five.fill(5);
  EXPECT_EQ(store.announced_public(dest(1)), crypto::x25519_public_key(five));
  const auto candidates = store.key_candidates(dest(1));
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].view()[0], 5);
  EXPECT_EQ(candidates[1].view()[0], 6);
}

TEST(TimestampTable, RepeatsRefreshAndAgeCountsWholeSeconds) {
  crypto::ScriptedRandom random;
  TimestampTable<std::array<std::uint8_t, 16>> seen(random);
  const std::array<std::uint8_t, 16> a{1}, b{2};
  EXPECT_FALSE(seen.insert(a, Instant{100, 0}));
  // insert returns whether the key was already present; this repeat also moves its time from 100
  // to 110.
  EXPECT_TRUE(seen.insert(a, Instant{110, 0}));
  // b goes in last but with an earlier time than a, so expiry has to follow the stored time and
  // not the order of insertion.
  EXPECT_FALSE(seen.insert(b, Instant{100, 0}));
  seen.expire(Instant{169, 999'999'999}, 60);  // 59.999 s after the refresh
  EXPECT_TRUE(seen.contains(a));
  EXPECT_FALSE(seen.contains(b));
  // 170 - 110 is exactly 60 seconds, and reaching the limit is enough to expire.
  seen.expire(Instant{170, 0}, 60);
  EXPECT_FALSE(seen.contains(a));
}

TEST(Instant, AgeIsZeroForTheFuture) {
  EXPECT_EQ(age_secs(Instant{10, 0}, Instant{11, 0}), 0u);
  // The real gap is 14.999999999 s, and the unfinished second is not counted.
  EXPECT_EQ(age_secs(Instant{25, 0}, Instant{10, 1}), 14u);
  EXPECT_EQ(age_secs(Instant{25, 1}, Instant{10, 1}), 15u);
  // Going below zero gives an empty result instead of wrapping. The extra parentheses keep the
  // macro from splitting its argument at the comma inside the braces.
  EXPECT_FALSE((Instant{5, 0}.minus_secs(6)));
  EXPECT_EQ(Instant::from_duration(std::chrono::milliseconds(1'500)), (Instant{1, 500'000'000}));
  EXPECT_EQ(Instant::from_duration(std::chrono::nanoseconds(-5)), Instant{});
  // The seconds stop at the maximum instead of overflowing, and the nanoseconds are kept.
  EXPECT_EQ((Instant{UINT64_MAX - 1, 3}.plus_secs(10)), (Instant{UINT64_MAX, 3}));
}

}  // namespace
}  // namespace nimbor::gateway
