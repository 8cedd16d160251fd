// The router's one decision: where a received frame goes, from its header alone.
#include "nimbor/gateway/route.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/engine_fixture.hpp"
#include "support/frame_factory.hpp"

namespace nimbor::gateway {
namespace {

using test::flags;

// These fill the two-bit fields that flags() packs into the low nibble, destination type shifted
// left by 2 and packet type below it. A link proof, for example, gives 3 << 2 | 3 = 0x0F.
constexpr std::uint8_t kSingle = 0, kGroup = 1, kPlain = 2, kLink = 3;
constexpr std::uint8_t kData = 0, kAnnounce = 1, kLinkRequest = 2, kProof = 3;

struct RouteCase {
  std::string name;
  bool transport;  // the node relays
  Bytes frame;
  Route expected;
};

TEST(RouteOf, EachFrameGoesWhereItsHeaderSays) {
  // The same seed builds the node in the loop below, so `us` is that node's own identity hash,
  // while seed 4 gives a next hop that is somebody else.
  const Identity own = test::identity_from_seed(3);
  const Hash16 us = private_identity_hash(own).bytes();
  const Hash16 other_node = private_identity_hash(test::identity_from_seed(4)).bytes();
  const Hash16 elsewhere{0xE1, 0xE2};
  // This is plain data too, type 2 and packet 0, so only its destination hash separates it from
  // the case that expects Drop.
  const Bytes path_request = test::path_request_frame(elsewhere, Bytes(16, 0));
  const DestinationName local_name("copy", {"receive"});
  // Hashed from the name the node registers and from its own identity. Both must match the node's,
  // or the local-destination case would expect SingleData for an address the node doesn't hold.
  const Hash16 local = destination_hash(name_hash(local_name), private_identity_hash(own)).bytes();
  const Bytes payload(40, 0x77);
  const auto h1 = [&](std::uint8_t destination_type, std::uint8_t packet_type, const Hash16& destination,
                      std::uint8_t context = 0) {
    return test::h1_frame(flags(false, false, false, false, destination_type, packet_type), 0, destination, context,
                          payload);
  };
  // Sets both the H2 and the transport bit, so single data starts with 0x40 | 0x10 = 0x50 and
  // carries a next hop ahead of the destination.
  const auto h2 = [&](const Hash16& transport_id, std::uint8_t destination_type, std::uint8_t packet_type,
                      const Hash16& destination, std::uint8_t context = 0) {
    return test::h2_frame(flags(false, true, false, true, destination_type, packet_type), 0, transport_id, destination,
                          context, payload);
  };

  // Transport is expected only when four things hold together: the node relays, the frame names it
  // as next hop, the packet is data or a link request to a single destination, and that
  // destination isn't local. The H2 rows that expect another route each break one of these.
  const RouteCase cases[] = {
      {"single data", false, h1(kSingle, kData, elsewhere), Route::SingleData},
      {"group data", false, h1(kGroup, kData, elsewhere), Route::GroupData},
      {"path request", false, path_request, Route::PathRequest},
      {"plain data to anything else", false, h1(kPlain, kData, elsewhere), Route::Drop},
      {"link data", false, h1(kLink, kData, elsewhere), Route::LinkData},
      {"announce, whatever its destination type", false, h1(kGroup, kAnnounce, elsewhere), Route::Announce},
      {"link request, whatever its destination type", false, h1(kPlain, kLinkRequest, elsewhere), Route::LinkRequest},
      {"link proof", false, h1(kLink, kProof, elsewhere, context::LinkProof), Route::LinkProof},
      {"resource proof", false, h1(kLink, kProof, elsewhere, context::ResourceProof), Route::ResourceProof},
      {"delivery proof", false, h1(kSingle, kProof, elsewhere), Route::DeliveryProof},
      {"relaying off: data naming us as next hop", false, h2(us, kSingle, kData, elsewhere), Route::SingleData},
      {"data naming us as next hop", true, h2(us, kSingle, kData, elsewhere), Route::Transport},
      {"link request naming us as next hop", true, h2(us, kSingle, kLinkRequest, elsewhere), Route::Transport},
      {"data naming us as next hop for a local destination", true, h2(us, kSingle, kData, local), Route::SingleData},
      {"data naming another node as next hop", true, h2(other_node, kSingle, kData, elsewhere), Route::SingleData},
      {"group data naming us as next hop", true, h2(us, kGroup, kData, elsewhere), Route::GroupData},
      {"announce naming us as next hop", true, h2(us, kSingle, kAnnounce, elsewhere), Route::Announce},
      {"proof naming us as next hop", true, h2(us, kSingle, kProof, elsewhere), Route::DeliveryProof},
      {"relaying on: single data heard directly", true, h1(kSingle, kData, elsewhere), Route::SingleData},
  };

  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::SeededRandom random(1);
    // Relaying is a constructor argument, so each case gets its own node, and no state carries
    // over from the case before.
    LocalNode node(test::identity_from_seed(3), c.transport, Instant{1'000, 0}, random);
    node.register_destination(local_name);
    const auto header = decode_header(c.frame);
    // A header that fails to decode ends the whole test here, because the next line dereferences
    // it. A wrong route only fails its own case and the loop goes on.
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(route_of(*header, node), c.expected);
  }
}

}  // namespace
}  // namespace nimbor::gateway
