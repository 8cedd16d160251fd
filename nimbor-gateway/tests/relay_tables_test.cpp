/*
 * Checks the route and de-duplication tables a relay keeps, and the functions that rewrite a frame
 * before it goes onward. The table tests drive RelayTables directly with interface numbers and
 * instants passed in as arguments, so no clock or wire takes part. Size bound and ageing are each
 * one parameterised test, where a row supplies lambdas that put, refresh and look up an entry in
 * one table. Link and reverse routes also have tests for direction: which interface a frame may
 * come from and where it goes next. The frame tests compare the rewritten bytes with ones built by
 * the frame factory.
 */
#include "nimbor/gateway/relay_tables.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nimbor/gateway/transport.hpp"
#include "support/back_to_back.hpp"
#include "support/frame_factory.hpp"

namespace nimbor::gateway {
namespace {

// The non-zero nanos let just_before step back by one nanosecond within the same second.
const Instant kStart{10'000, 500};

// Writes n big-endian into the last four bytes after a fixed first byte, so different n give
// different ids: 258 ends in 00 00 01 02.
LinkId link_number(std::uint32_t n) {
  std::array<std::uint8_t, 16> bytes{0x4C};
  bytes[12] = static_cast<std::uint8_t>(n >> 24);
  bytes[13] = static_cast<std::uint8_t>(n >> 16);
  bytes[14] = static_cast<std::uint8_t>(n >> 8);
  bytes[15] = static_cast<std::uint8_t>(n);
  return LinkId(bytes);
}
// Same bytes as the link id for n, as a plain hash. The two can't clash, since link routes and
// packet hashes are kept in separate tables.
Hash16 packet_number(std::uint32_t n) {
  return link_number(n).bytes();
}

// The order of the members matters: relay is constructed from random, so random has to be declared
// first.
struct Tables {
  test::SeededRandom random{5};
  RelayTables relay{random};
};

// forward_on_link_route has three outcomes: an empty result when the link has no route, a result
// without onward when the frame came from neither side, and a result naming the opposite side
// otherwise.
TEST(LinkRoutes, CarryBothWaysAndNothingElse) {
  Tables t;
  const LinkId link = link_number(1);
  EXPECT_FALSE(t.relay.forward_on_link_route(link, 1, kStart));
  t.relay.insert_link_route(link, /*destination_side=*/2, /*initiator_side=*/1, kStart);
  ASSERT_TRUE(t.relay.has_link_route(link));

  const Instant later = kStart.plus_secs(5);
  EXPECT_EQ(t.relay.forward_on_link_route(link, 1, later).value().onward, 2u);
  EXPECT_EQ(t.relay.link_route(link)->last_used, later);
  // The stray frame and the valid one after it share this instant, so last_used staying at 5 s and
  // then moving to 9 s shows that only the carried frame refreshed the route.
  const Instant third = kStart.plus_secs(9);
  // A frame from a third interface is not carried, and does not count as use.
  const auto stray = t.relay.forward_on_link_route(link, 3, third);
  ASSERT_TRUE(stray) << "the link has a route";
  EXPECT_FALSE(stray->onward);
  EXPECT_EQ(t.relay.link_route(link)->last_used, later);
  EXPECT_EQ(t.relay.forward_on_link_route(link, 2, third).value().onward, 1u);
  EXPECT_EQ(t.relay.link_route(link)->last_used, third);
}

// A proof may only return from interface 2, where the packet was sent. Asking from 1 or 3 gives
// nothing and leaves the entry in place; asking from 2 gives the inbound interface 1 and removes
// the entry, so a repeated proof finds no route.
TEST(ReverseRoutes, AreUsedUpByTheProofFromWhereThePacketWent) {
  Tables t;
  const Hash16 packet = packet_number(7);
  t.relay.insert_reverse_route(packet, /*inbound=*/1, /*outbound=*/2, kStart);
  EXPECT_FALSE(t.relay.take_reverse_route(packet, 1));
  EXPECT_FALSE(t.relay.take_reverse_route(packet, 3));
  ASSERT_NE(t.relay.reverse_route(packet), nullptr);
  EXPECT_EQ(t.relay.take_reverse_route(packet, 2), 1u);
  EXPECT_EQ(t.relay.reverse_route(packet), nullptr);
  EXPECT_FALSE(t.relay.take_reverse_route(packet, 2));
}

// Both route tables and both de-duplication tables hold a bounded number of keys; at the bound a new key evicts
// the entry with the oldest time, and a key already present evicts nothing.
struct Bounded {
  std::string name;
  std::size_t limit;
  // The rows turn the plain number into the key type of their own table, so the test can count
  // keys from 0 upward.
  std::function<void(RelayTables&, std::uint32_t key, Instant now)> put;
  std::function<void(RelayTables&, std::uint32_t key, Instant now)> use;  // refreshes the entry's time
  // Takes the tables as const, so that looking an entry up does not record it as seen or refresh
  // it.
  std::function<bool(const RelayTables&, std::uint32_t key)> present;
  std::function<std::size_t(const RelayTables&)> count;
};

class TableBound : public ::testing::TestWithParam<Bounded> {};

TEST_P(TableBound, EvictsTheOldestOnlyForANewKey) {
  const Bounded& b = GetParam();
  Tables t;
  // Integer division gives a thousand keys in a row the same time: 0 to 999 get kStart, 1000 to
  // 1999 one second more. Once key 0 is refreshed, key 1 still ties with key 2, and the checks
  // below expect key 1 to go first. Nothing here calls expire, so entries leave through the size
  // bound alone.
  for (std::uint32_t k = 0; k < b.limit; ++k) b.put(t.relay, k, kStart.plus_secs(k / 1'000));
  ASSERT_EQ(b.count(t.relay), b.limit);
  // Key 0 is used again, so key 1 is now the oldest.
  const Instant now = kStart.plus_secs(100);
  b.use(t.relay, 0, now);
  b.put(t.relay, 5, now);
  EXPECT_EQ(b.count(t.relay), b.limit) << "replacing a key evicted something";

  // The fill used keys 0 to limit - 1, so this is the first new one: it goes in, key 1 goes out,
  // and the count stays the same.
  b.put(t.relay, static_cast<std::uint32_t>(b.limit), now);
  EXPECT_EQ(b.count(t.relay), b.limit);
  EXPECT_TRUE(b.present(t.relay, 0));
  EXPECT_FALSE(b.present(t.relay, 1));
  EXPECT_TRUE(b.present(t.relay, 2));
  EXPECT_TRUE(b.present(t.relay, static_cast<std::uint32_t>(b.limit)));
}

// The seen_ calls both ask and record: they return whether the key was already there and store the
// new time. That lets them serve as put and as use, and the use rows also check that the second
// sighting is reported. Reverse routes are refreshed by inserting them again. The link route is
// used from interface 1, one of its two sides, because a third interface would not refresh it.
INSTANTIATE_TEST_SUITE_P(
    Relay, TableBound,
    ::testing::Values(
        Bounded{"link_routes", kRouteLimit,
                [](RelayTables& r, std::uint32_t k, Instant now) { r.insert_link_route(link_number(k), 2, 1, now); },
                [](RelayTables& r, std::uint32_t k, Instant now) { r.forward_on_link_route(link_number(k), 1, now); },
                [](const RelayTables& r, std::uint32_t k) { return r.has_link_route(link_number(k)); },
                [](const RelayTables& r) { return r.link_route_count(); }},
        Bounded{
            "reverse_routes", kRouteLimit,
            [](RelayTables& r, std::uint32_t k, Instant now) { r.insert_reverse_route(packet_number(k), 1, 2, now); },
            [](RelayTables& r, std::uint32_t k, Instant now) { r.insert_reverse_route(packet_number(k), 1, 2, now); },
            [](const RelayTables& r, std::uint32_t k) { return r.reverse_route(packet_number(k)) != nullptr; },
            [](const RelayTables& r) { return r.reverse_route_count(); }},
        Bounded{
            "relay_seen", kSeenLimit,
            [](RelayTables& r, std::uint32_t k, Instant now) { r.seen_relayed(packet_number(k), now); },
            [](RelayTables& r, std::uint32_t k, Instant now) { EXPECT_TRUE(r.seen_relayed(packet_number(k), now)); },
            [](const RelayTables& r, std::uint32_t k) { return r.relay_seen(packet_number(k)); },
            [](const RelayTables& r) { return r.relay_seen_count(); }},
        Bounded{"announce_seen", kSeenLimit,
                [](RelayTables& r, std::uint32_t k, Instant now) {
                  // The number fills the first 16 bytes and the rest stay zero. Put, use and
                  // present must build the key the same way to reach the same entry.
                  AnnounceSeenKey key{};
                  std::copy_n(packet_number(k).begin(), 16, key.begin());
                  r.seen_announce(key, now);
                },
                [](RelayTables& r, std::uint32_t k, Instant now) {
                  AnnounceSeenKey key{};
                  std::copy_n(packet_number(k).begin(), 16, key.begin());
                  EXPECT_TRUE(r.seen_announce(key, now));
                },
                [](const RelayTables& r, std::uint32_t k) {
                  AnnounceSeenKey key{};
                  std::copy_n(packet_number(k).begin(), 16, key.begin());
                  return r.announce_seen(key);
                },
                [](const RelayTables& r) { return r.announce_seen_count(); }}),
    [](const auto& tc) { return tc.param.name; });

// Each table's entries go at the first tick at or past their age limit, counted from their last use.
struct Ageing {
  std::string name;
  std::uint64_t limit_secs;
  std::function<void(RelayTables&, Instant now)> put;
  // Called halfway through the age limit, while the entry is still there, to move its time
  // forward.
  std::function<void(RelayTables&, Instant now)> use;
  std::function<bool(const RelayTables&)> present;
};

class TableExpiry : public ::testing::TestWithParam<Ageing> {};

// Borrows a second when nanos is zero: {10, 0} becomes {9, 999999999}, while {10, 500} becomes
// {10, 499}. The instant must be later than {0, 0}, as there is nothing to borrow from there.
Instant just_before(Instant at) {
  return at.nanos > 0 ? Instant{at.secs, at.nanos - 1} : Instant{at.secs - 1, 999'999'999};
}

// With a limit of 30 s the entry is put at 0, used at 15 and due at 45. Being present one
// nanosecond before 45 shows that the age runs from the use, since counted from the insertion it
// would have gone at 30.
TEST_P(TableExpiry, GoesAtItsLimitAfterLastUse) {
  const Ageing& a = GetParam();
  Tables t;
  a.put(t.relay, kStart);
  const Instant used = kStart.plus_secs(a.limit_secs / 2);
  a.use(t.relay, used);
  const Instant boundary = used.plus_secs(a.limit_secs);
  t.relay.expire(just_before(boundary));
  EXPECT_TRUE(a.present(t.relay)) << "gone before its time";
  t.relay.expire(boundary);
  EXPECT_FALSE(a.present(t.relay)) << "kept past its time";
}

// At namespace scope, so the lambdas below can name these keys without a capture and remain
// convertible to std::function with the same signature in each row.
const LinkId kLink = link_number(42);
const Hash16 kPacket = packet_number(42);
const AnnounceSeenKey kAnnounce{0xA5};

// Here the link route is refreshed from interface 2, the destination side, so together with the
// bound test both directions are shown to count as use.
INSTANTIATE_TEST_SUITE_P(
    Relay, TableExpiry,
    ::testing::Values(
        Ageing{"link_route", kLinkRouteSecs, [](RelayTables& r, Instant now) { r.insert_link_route(kLink, 2, 1, now); },
               [](RelayTables& r, Instant now) { r.forward_on_link_route(kLink, 2, now); },
               [](const RelayTables& r) { return r.has_link_route(kLink); }},
        Ageing{"reverse_route", kReverseRouteSecs,
               [](RelayTables& r, Instant now) { r.insert_reverse_route(kPacket, 1, 2, now); },
               [](RelayTables& r, Instant now) { r.insert_reverse_route(kPacket, 1, 2, now); },
               [](const RelayTables& r) { return r.reverse_route(kPacket) != nullptr; }},
        Ageing{"relay_seen", kRelaySeenSecs, [](RelayTables& r, Instant now) { r.seen_relayed(kPacket, now); },
               [](RelayTables& r, Instant now) { r.seen_relayed(kPacket, now); },
               [](const RelayTables& r) { return r.relay_seen(kPacket); }},
        Ageing{"announce_seen", kAnnounceSeenSecs, [](RelayTables& r, Instant now) { r.seen_announce(kAnnounce, now); },
               [](RelayTables& r, Instant now) { r.seen_announce(kAnnounce, now); },
               [](const RelayTables& r) { return r.announce_seen(kAnnounce); }}),
    [](const auto& tc) { return tc.param.name; });

// The hops byte sits at index 1 in both header forms, and it is the only byte that may change.
TEST(RelayFrame, RaisesTheHopsByteUpToTheLimit) {
  const Bytes destination(16, 0x3D);
  for (bool h2 : {false, true}) {
    const Bytes received =
        h2 ? test::h2_frame(test::flags(false, true, true, true, 3, 0), 127, Bytes(16, 0x7E), destination, 0x0E,
                            Bytes{1, 2, 3})
           : test::h1_frame(test::flags(false, false, false, false, 3, 0), 127, destination, 0x0E, Bytes{1, 2, 3});
    const auto actions = relay_frame(4, 127, Frame::copy_of(received));
    ASSERT_EQ(actions.size(), 1u);
    const auto& send = std::get<action::Send>(actions[0]);
    EXPECT_EQ(send.interface, 4u);
    Bytes expected = received;
    expected[1] = 128;
    EXPECT_EQ(send.frame.to_bytes(), expected);
    // The frame still carries 127 here, so the refusal rests on the hops argument. 128 is the
    // first value refused, and 255 would wrap to 0 if it were raised in a single byte.
    EXPECT_TRUE(relay_frame(4, 128, Frame::copy_of(received)).empty());
    EXPECT_TRUE(relay_frame(4, 255, Frame::copy_of(received)).empty());
  }
}

// The destination is 0xD0 followed by zeros, unlike the sixteen 0xD0 bytes in the packet below, so
// the expected frames match only if the destination comes from the received header and not from
// the path.
PathRecord path_with(std::uint8_t hops) {
  PathRecord path;
  path.destination = DestinationHash(std::array<std::uint8_t, 16>{0xD0});
  path.next_hop = std::array<std::uint8_t, 16>{0x11, 0x22};
  path.interface = 2;
  path.hops = hops;
  return path;
}

// Zero hops on the path means the destination is a direct neighbour: the packet goes out as H1,
// without a transport address and with the context flag cleared. With more hops it stays H2, keeps
// the flag and names the path's next hop. Either way the hops byte goes from 6 to 7 and the
// destination type becomes 0.
TEST(ForwardedPacket, EndsAtANeighbourAsH1OrGoesOnToTheNextHop) {
  const Bytes destination(16, 0xD0);
  const Bytes own(16, 0xEE);
  const Bytes payload{9, 8, 7, 6};
  // Received H2 with the context flag set, addressed to this node, of destination type Group on the wire.
  PacketHeader received =
      *decode_header(test::h2_frame(test::flags(false, true, true, true, 1, 2), 6, own, destination, 0x42, payload));

  EXPECT_EQ(forwarded_packet(received, path_with(0), payload),
            test::h1_frame(test::flags(false, false, false, false, 0, 2), 7, destination, 0x42, payload));
  EXPECT_EQ(forwarded_packet(received, path_with(2), payload),
            test::h2_frame(test::flags(false, true, true, true, 0, 2), 7,
                           Bytes{0x11, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, destination, 0x42, payload));
  // One hop is the smallest count that still needs H2. With the flag now clear and the type Data,
  // the flags byte shows that both are taken from the received header.
  received.context_flag = false;
  received.packet_type = PacketType::Data;
  EXPECT_EQ(forwarded_packet(received, path_with(1), payload)[0], test::flags(false, true, false, true, 0, 0));
}

// An H1 announce leaves as H2 with this node's hash in the transport field, which is what
// neighbours then learn as their next hop. Hops go from 3 to 4, while the context flag,
// destination type 2, context byte and payload are carried over; forwarded_packet, by contrast,
// resets the destination type.
TEST(RebroadcastAnnounce, NamesThisNodeAsTransport) {
  const Bytes destination(16, 0xA7);
  const Bytes payload(150, 0x55);
  const IdentityHash own(std::array<std::uint8_t, 16>{0x0F, 0x0E});
  for (bool context_flag : {false, true}) {
    const PacketHeader heard = *decode_header(
        test::h1_frame(test::flags(false, false, context_flag, false, 2, 1), 3, destination, 0x07, payload));
    EXPECT_EQ(
        rebroadcast_announce(heard, own, payload),
        test::h2_frame(test::flags(false, true, context_flag, true, 2, 1), 4, own.view(), destination, 0x07, payload));
  }
}

}  // namespace
}  // namespace nimbor::gateway
