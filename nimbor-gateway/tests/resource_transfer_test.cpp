// The resource sender and receiver on their own: building a resource, serving requests, accepting
// advertisements, placing parts and rebuilding the payload, and whole transfers between the two over a wire
// that loses, repeats and reorders messages on a virtual clock.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <unordered_map>
#include <variant>

#include "bzip2_samples.hpp"
#include "nimbor/crypto/sha256.hpp"
#include "nimbor/gateway/resource/transfer.hpp"

namespace nimbor::gateway::resource {
namespace {

using bzip2_samples::random_bytes;
using bzip2_samples::text_like;

// Tests OutgoingResource and IncomingResource without an engine or a link: time is passed in as
// milliseconds and messages are handed over as plain values. The sending side encrypts a payload
// into a token, cuts it into parts, advertises them by map hash and answers requests. The
// receiving side accepts an advertisement, asks for parts, places them by map hash and assembles
// the payload. Both sides must use the key from this function, or the token would not open.
// Receiver tests feed hand-made parts or a crafted resource, and the last group joins both sides
// through FaultyWire or a simple queue.
crypto::Token test_token() {
  std::array<std::uint8_t, 64> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return crypto::token_from_key(crypto::DerivedKey(raw));
}

Instant at_ms(std::uint64_t ms) {
  return Instant::from_duration(std::chrono::milliseconds(ms));
}

// Builds with test_token(), the key the receiving helpers assemble with, and takes the random
// source from the caller so that a test can script the draws. It is meant for input the sender
// accepts; a refusal fails the expectation.
OutgoingResource build(ByteView data, ByteView metadata, std::size_t part_size, crypto::RandomSource& random) {
  auto built = OutgoingResource::build(data, metadata, part_size, test_token(), random, sequential_runner());
  EXPECT_TRUE(built);
  return std::move(*built);
}

// --- The sender ---------------------------------------------------------------------------------------------

TEST(ResourceSizes, FollowTheLinkMtu) {
  // The part size is the MTU less 36, and at least 1: 300 gives 264, while 36 and 0 both give 1. A
  // segment holds at least one map hash however small the part, as 121 bytes still give 1.
  const struct {
    std::uint32_t mtu;
    std::size_t part_size;
    std::size_t segment_length;
  } cases[] = {{300, 264, 36}, {36, 1, 1}, {0, 1, 1}, {37, 1, 1}, {157, 121, 1}, {8192, 8156, 2009}};
  for (const auto& c : cases) {
    EXPECT_EQ(part_size_for(c.mtu), c.part_size) << c.mtu;
    EXPECT_EQ(segment_length_for(part_size_for(c.mtu)), c.segment_length) << c.mtu;
  }
}

TEST(ResourceSender, AdvertisesSizesFlagsAndTheFirstSegment) {
  crypto::OsRandom random;
  const struct {
    const char* name;
    Bytes data;
    Bytes metadata;
    std::size_t part_size;
    // Counts the payload before compression and encryption, with metadata and its three-byte
    // length included: 3 + 5 + 10 = 18.
    std::uint64_t data_size;
    // 0x01 is set in each case below; 0x20 joins it when there is metadata, and 0x02 when the body
    // was compressed.
    std::uint8_t flags;
    // Zero skips the exact check for the compressible case, whose token length depends on how far
    // bzip2 shrinks the text.
    std::size_t advertised_hashes;
  } cases[] = {
      {"empty", {}, {}, 264, 0, 0x01, 1},
      {"metadata", Bytes(10, 1), Bytes(5, 2), 264, 18, 0x01 | 0x20, 1},
      {"empty metadata", Bytes(10, 1), {}, 264, 10, 0x01, 1},
      {"compressible", text_like(20'000), {}, 264, 20'000, 0x01 | 0x02, 0},
      {"incompressible, 36 parts or fewer", random_bytes(9'000), {}, 264, 9'000, 0x01, 35},
      {"incompressible, more than a segment", random_bytes(20'000), {}, 264, 20'000, 0x01, 36},
      {"part size 1", Bytes{7}, {}, 1, 1, 0x01, 1},
  };
  for (const auto& c : cases) {
    const OutgoingResource resource = build(c.data, c.metadata, c.part_size, random);
    const Advertisement& ad = resource.advertisement();
    EXPECT_EQ(ad.data_size, c.data_size) << c.name;
    EXPECT_EQ(ad.flags, c.flags) << c.name;
    EXPECT_EQ(ad.original_hash, ad.resource_hash) << c.name;
    EXPECT_EQ(ad.part_count, resource.part_count()) << c.name;
    // Division rounded up: 9,000 bytes make a 9,056-byte token, which fills 34 parts of 264 bytes
    // and leaves 80 bytes for a 35th.
    EXPECT_EQ(ad.part_count, (ad.transfer_size + c.part_size - 1) / c.part_size) << c.name;
    EXPECT_EQ(ad.transfer_size % 16, 0u) << c.name;
    if (c.advertised_hashes != 0) {
      EXPECT_EQ(ad.map_hashes.size(), c.advertised_hashes * kMapHashLen) << c.name;
    }
    EXPECT_EQ(ad.map_hashes.size() / kMapHashLen, std::min<std::size_t>(ad.part_count, segment_length_for(c.part_size)))
        << c.name;
    // Advertised hashes belong to the first parts in order, so position i in the list stands for
    // part i. The receiver depends on this to put a part in its place.
    for (std::size_t i = 0; i < ad.map_hashes.size() / kMapHashLen; ++i) {
      EXPECT_EQ(map_hash_at(ad.map_hashes, i), part_map_hash(resource.part(i), ad.random_hash)) << c.name;
    }
  }
  const OutgoingResource empty = build({}, {}, 264, random);
  // Even an empty payload has a body: the 4-byte random prefix is padded to 16 bytes, and
  // encryption adds 48 more.
  EXPECT_EQ(empty.advertisement().transfer_size, 64u);
}

TEST(ResourceSender, RefusesAtOnceWhatNoReceiverCouldTake) {
  crypto::OsRandom random;
  // With one-byte parts the data alone is over the limit, before the prefix and the encryption
  // overhead are added.
  const Bytes many = random_bytes(kMaxParts + 1);
  auto too_many = OutgoingResource::build(many, {}, 1, test_token(), random, sequential_runner());
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), SendRefusal::TooManyParts);
  auto metadata =
      OutgoingResource::build({}, Bytes(kMaxMetadata + 1, 0), 8156, test_token(), random, sequential_runner());
  ASSERT_FALSE(metadata);
  EXPECT_EQ(metadata.error(), SendRefusal::MetadataTooLarge);
}

TEST(ResourceSender, CompressesOnlyUpToTheLimit) {
  crypto::OsRandom random;
  for (auto [size, compressed] : {std::pair{kCompressionLimit, true}, std::pair{kCompressionLimit + 1, false}}) {
    // Zeros shrink very well, so an uncompressed result one byte over the limit can be put down to
    // the size and not to a poor ratio.
    const Bytes zeros(size, 0);
    const OutgoingResource resource = build(zeros, {}, 8156, random);
    EXPECT_EQ(resource.advertisement().compressed(), compressed) << size;
  }
}

TEST(ResourceSender, DrawsAnotherRandomHashWhileTwoDifferentPartsShareAMapHash) {
  // Two-byte parts: among 16,384 of them a few percent of random hashes give two different parts one map hash.
  const Bytes data = random_bytes(32'000, 7);
  // Both builds below draw these same 20 bytes first, so they produce the same token and the same
  // parts. What differs is the random hash drawn after them.
  const Bytes script = random_bytes(20, 9);  // prefix and IV fix the token
  crypto::ScriptedRandom first_random(script);
  first_random.push(Bytes{0, 0, 0, 0});
  const OutgoingResource probe = build(data, {}, 2, first_random);

  // Equal parts under one map hash do not count as a collision, because either copy fits either
  // slot. Different bytes under one hash do, since the receiver could not tell their slots apart.
  const auto collides = [&](const RandomHash& random_hash) {
    std::unordered_map<MapHash, std::size_t> seen;
    for (std::size_t i = 0; i < probe.part_count(); ++i) {
      auto [entry, added] = seen.emplace(part_map_hash(probe.part(i), random_hash), i);
      if (!added && !std::ranges::equal(probe.part(entry->second), probe.part(i))) return true;
    }
    return false;
  };
  RandomHash colliding{};
  // The condition tests the current value before the body writes the next candidate, so the loop
  // leaves `colliding` at the first hash that collides. The assertion keeps the search finite.
  for (std::uint32_t candidate = 1; !collides(colliding); ++candidate) {
    std::memcpy(colliding.data(), &candidate, 4);
    ASSERT_LT(candidate, 10'000u);
  }
  const RandomHash fresh{0xA0, 0xB0, 0xC0, 0xD0};
  // The fresh hash has to be free of collisions, or the second build would go on to draw beyond
  // what the script holds.
  ASSERT_FALSE(collides(fresh));

  crypto::ScriptedRandom random(script);
  random.push(colliding);
  random.push(fresh);
  const OutgoingResource resource = build(data, {}, 2, random);
  EXPECT_EQ(resource.advertisement().random_hash, fresh);
  crypto::Sha256 hasher;
  // The random hash goes into the resource hash after the payload, so drawing another one also
  // changes the identity of the resource.
  EXPECT_EQ(resource.advertisement().resource_hash, hasher.update(data).update(fresh).finish());
}

// Keeps the order and the repeats of `parts`, which the tests use to ask for a part twice. The
// exhausted flag stays at its default, so such a request asks for parts alone.
ResourceRequest request_of(const OutgoingResource& resource, std::initializer_list<std::size_t> parts) {
  ResourceRequest request;
  request.resource_hash = resource.resource_hash();
  for (std::size_t index : parts)
    request.map_hashes.push_back(part_map_hash(resource.part(index), resource.advertisement().random_hash));
  return request;
}

TEST(ResourceSender, ServesAtMostSixteenPartsAndEachAtMostOnceASecond) {
  crypto::OsRandom random;
  OutgoingResource resource = build(random_bytes(30 * 264), {}, 264, random);
  ASSERT_GE(resource.part_count(), 20u);

  auto many = request_of(resource, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
  // Placed in front on purpose: if an unknown hash used up one of the sixteen places, part 15
  // would be missing from the answer.
  many.map_hashes.insert(many.map_hashes.begin(), 0xDEADBEEF);  // unknown hashes are skipped, not counted
  const auto first = resource.answer(many, at_ms(0));
  EXPECT_EQ(first.parts, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));

  // Asked again at once: nothing; the same part twice in one request goes once.
  EXPECT_TRUE(resource.answer(request_of(resource, {0, 1}), at_ms(200)).parts.empty());
  // Part 16 was cut off by the limit in the first answer and so has not been sent yet, which is
  // why it may go at 300 ms.
  EXPECT_EQ(resource.answer(request_of(resource, {16, 16}), at_ms(300)).parts, (std::vector<std::size_t>{16}));
  // Once a second has passed it is sent again.
  EXPECT_EQ(resource.answer(request_of(resource, {0}), at_ms(1'000)).parts, (std::vector<std::size_t>{0}));
}

TEST(ResourceSender, SendsHeldBackPartsOnceRequestsStop) {
  crypto::OsRandom random;
  OutgoingResource resource = build(random_bytes(10 * 264), {}, 264, random);
  ASSERT_EQ(resource.answer(request_of(resource, {0, 1}), at_ms(0)).parts.size(), 2u);
  // Part 1 went out 100 ms ago, so it is held back and remembered instead of being sent again.
  // Part 0 joins it at 500 ms.
  EXPECT_TRUE(resource.answer(request_of(resource, {1}), at_ms(100)).parts.empty());
  EXPECT_TRUE(resource.answer(request_of(resource, {0, 1}), at_ms(500)).parts.empty());
  EXPECT_TRUE(resource.due_parts(at_ms(1'200)).empty()) << "a request came less than a second ago";
  // The quiet second runs from the last request, at 500 ms, so 1,200 is too early and 1,500 just
  // right. Part 1 was held back twice but goes once, and the check at 9,000 ms shows that nothing
  // is left over.
  EXPECT_EQ(resource.due_parts(at_ms(1'500)), (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(resource.due_parts(at_ms(9'000)).empty());
}

TEST(ResourceSender, SendsTheSegmentAfterTheLastKnownMapHash) {
  crypto::OsRandom random;
  OutgoingResource resource = build(random_bytes(80 * 264), {}, 264, random);
  const std::size_t count = resource.part_count();
  ASSERT_GT(count, 72u);
  // Sends a request that names no parts, just the last map hash the receiver knows, so the answer
  // can hold nothing but the following segment.
  const auto exhausted_after = [&](std::size_t index) {
    ResourceRequest request = request_of(resource, {});
    request.exhausted = true;
    request.last_map_hash = part_map_hash(resource.part(index), resource.advertisement().random_hash);
    auto updates = resource.answer(request, at_ms(0)).updates;
    EXPECT_LE(updates.size(), 1u);
    return updates.empty() ? std::nullopt : std::optional<HashmapUpdate>(std::move(updates.front()));
  };
  // Here 80 * 264 bytes make 81 parts, whose hashes fall into segments of 36, 36 and 9. Part 35
  // ends segment 0, so the answer is segment 1, starting at part 36.
  const auto segment1 = exhausted_after(35);
  ASSERT_TRUE(segment1);
  EXPECT_EQ(segment1->segment, 1u);
  EXPECT_EQ(segment1->map_hashes.size(), 36 * kMapHashLen);
  EXPECT_EQ(map_hash_at(segment1->map_hashes, 0),
            part_map_hash(resource.part(36), resource.advertisement().random_hash));
  const auto last = exhausted_after(71);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->map_hashes.size(), (count - 72) * kMapHashLen);
  // Nothing follows the last part, so the sender returns no update instead of an empty one.
  // Segments are numbered 0 to 2, which leaves 3 out of range.
  EXPECT_FALSE(exhausted_after(count - 1));
  EXPECT_FALSE(resource.hashmap_segment(3));
}

TEST(ResourceSender, IsProvedOnlyByTheProofOfItsPayload) {
  crypto::OsRandom random;
  const Bytes data = random_bytes(100);
  const OutgoingResource resource = build(data, {}, 264, random);
  crypto::Sha256 hasher;
  // The proof is SHA-256 over the payload and then the resource hash, so it can be computed by a
  // side that has rebuilt the payload.
  const Hash32 proof = hasher.update(data).update(resource.resource_hash()).finish();
  Hash32 other_hash;
  other_hash.fill(9);
  // The message also carries a resource hash, but this check goes by the proof digest: a different
  // hash in that field does not make it fail.
  EXPECT_TRUE(resource.proved_by(encode_resource_proof(other_hash, proof)));
  Hash32 wrong = proof;
  wrong[0] ^= 1;
  EXPECT_FALSE(resource.proved_by(encode_resource_proof(resource.resource_hash(), wrong)));
  // The length has to be exact; one byte after a correct proof is enough to reject it.
  Bytes long_proof = encode_resource_proof(resource.resource_hash(), proof);
  long_proof.push_back(0);
  EXPECT_FALSE(resource.proved_by(long_proof));
}

// --- The receiver -------------------------------------------------------------------------------------------

Advertisement advertised(std::uint32_t parts, std::size_t known, std::uint64_t transfer_size) {
  Advertisement ad;
  ad.part_count = parts;
  ad.transfer_size = transfer_size;
  ad.resource_hash.fill(0x31);
  ad.random_hash = {9, 9, 9, 9};
  // Counting numbers stand in for map hashes, which is enough where a test looks at counts and
  // sizes and stores no part.
  for (std::size_t i = 0; i < known; ++i) append_map_hash(ad.map_hashes, static_cast<MapHash>(i + 1));
  return ad;
}

TEST(ResourceReceiver, AcceptsOnlyAdvertisementsItCanServe) {
  Advertisement six_bytes = advertised(2, 1, 128);
  // Cuts the list to a length that is not a whole number of map hashes.
  six_bytes.map_hashes.resize(6);
  const struct {
    const char* name;
    Advertisement ad;
    // Decides the two last cases: two parts of 264 bytes hold 528 bytes, so a transfer size of 528
    // fits and 529 would need a longer part.
    std::size_t part_size;
    bool accepted;
  } cases[] = {
      {"no parts", advertised(0, 1, 128), 264, false},
      {"most parts", advertised(kMaxParts, 1, kMaxParts), 264, true},
      {"one part too many", advertised(kMaxParts + 1, 1, kMaxParts + 1), 264, false},
      {"more parts than bytes", advertised(200, 1, 128), 264, false},
      {"no map hashes", advertised(2, 0, 128), 264, false},
      {"map hashes of 6 bytes", six_bytes, 264, false},
      {"more map hashes than parts", advertised(2, 3, 128), 264, false},
      {"every map hash", advertised(2, 2, 128), 264, true},
      {"parts would be longer than the part size", advertised(2, 2, 529), 264, false},
      {"parts exactly the part size", advertised(2, 2, 528), 264, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IncomingResource::accept(c.ad, c.part_size, at_ms(0)).has_value(), c.accepted) << c.name;
  }
}

// A receiver set up for parts of known bytes: part i is `part_bytes(i)`.
Bytes part_bytes(std::size_t index, std::size_t size = 16) {
  // The value is cut to one byte, so parts differ for indexes 0 to 255, and index 256 would repeat
  // the bytes of index 0.
  return Bytes(size, static_cast<std::uint8_t>(index + 1));
}

Advertisement advertised_parts(std::size_t parts, std::size_t known) {
  Advertisement ad = advertised(static_cast<std::uint32_t>(parts), 0, parts * 16);
  // Unlike the made-up hashes of advertised(), these are computed from part_bytes(i), so
  // store_part can match the parts. Hashes past `known` are left for a later update.
  for (std::size_t i = 0; i < known; ++i) append_map_hash(ad.map_hashes, part_map_hash(part_bytes(i), ad.random_hash));
  return ad;
}

std::vector<MapHash> hashes_of(const Advertisement& ad, std::initializer_list<std::size_t> parts) {
  std::vector<MapHash> out;
  for (std::size_t index : parts) out.push_back(part_map_hash(part_bytes(index), ad.random_hash));
  return out;
}

TEST(ResourceReceiver, AsksForMissingPartsItDoesNotAwaitAlready) {
  const Advertisement ad = advertised_parts(10, 10);
  auto resource = IncomingResource::accept(ad, 16, at_ms(0));
  ASSERT_TRUE(resource);
  // The first request fills a window of four parts, taken from the lowest missing index upwards.
  const auto first = resource->next_request(at_ms(0));
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->exhausted);
  EXPECT_EQ(first->resource_hash, ad.resource_hash);
  EXPECT_EQ(first->map_hashes, hashes_of(ad, {0, 1, 2, 3}));
  EXPECT_FALSE(resource->next_request(at_ms(1))) << "all four are awaited";

  ASSERT_TRUE(resource->store_part(part_bytes(0), at_ms(10)));
  // Parts 1, 2 and 3 are still awaited. Waiting for a second free place avoids sending a request
  // for each part that arrives.
  EXPECT_FALSE(resource->next_request(at_ms(10))) << "one free place is not worth a request";
  ASSERT_TRUE(resource->store_part(part_bytes(2), at_ms(11)));
  const auto second = resource->next_request(at_ms(11));
  ASSERT_TRUE(second);
  // Parts 1 and 3 are still on their way, so two new ones bring the number awaited back to four.
  EXPECT_EQ(second->map_hashes, hashes_of(ad, {4, 5}));

  // A part that is already present, or that matches no slot, changes nothing.
  EXPECT_FALSE(resource->store_part(part_bytes(0), at_ms(12)));
  EXPECT_FALSE(resource->store_part(Bytes(16, 0xEE), at_ms(12)));
  EXPECT_EQ(resource->present_count(), 2u);
}

TEST(ResourceReceiver, AsksAgainOnlyForWhatIsOverdue) {
  const Advertisement ad = advertised_parts(10, 10);
  auto resource = IncomingResource::accept(ad, 16, at_ms(0));
  ASSERT_TRUE(resource->next_request(at_ms(0)));
  ASSERT_TRUE(resource->store_part(part_bytes(1), at_ms(500)));
  // A part is overdue three seconds after it was asked for, with the end included. The arrival of
  // part 1 at 500 ms does not put that off for the others.
  EXPECT_FALSE(resource->overdue_request(at_ms(2'999)));
  const auto again = resource->overdue_request(at_ms(3'000));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->map_hashes, hashes_of(ad, {0, 2, 3}));
  // Asking again restarts the wait for parts 0, 2 and 3, so half a second later nothing is
  // overdue.
  EXPECT_FALSE(resource->overdue_request(at_ms(3'500)));
}

TEST(ResourceReceiver, AsksForTheNextSegmentWhenItRunsOutOfMapHashes) {
  const Advertisement ad = advertised_parts(10, 6);
  auto resource = IncomingResource::accept(ad, 16, at_ms(0));
  ASSERT_TRUE(resource->next_request(at_ms(0)));
  for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(resource->store_part(part_bytes(i), at_ms(1)));
  const auto request = resource->next_request(at_ms(1));
  // Two known parts are left for four free places, so the request takes both and also asks for
  // more map hashes, naming the last one it knows so that the sender can find the next segment.
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->exhausted);
  EXPECT_EQ(request->last_map_hash, hashes_of(ad, {5}).front());
  EXPECT_EQ(request->map_hashes, hashes_of(ad, {4, 5}));
  for (std::size_t i = 4; i < 6; ++i) ASSERT_TRUE(resource->store_part(part_bytes(i), at_ms(2)));
  EXPECT_FALSE(resource->next_request(at_ms(2))) << "the segment is already asked for";

  // An update for another resource changes nothing; the right one makes the rest known.
  HashmapUpdate update{ad.resource_hash, 1, {}};
  for (std::size_t i = 6; i < 10; ++i) append_map_hash(update.map_hashes, hashes_of(ad, {i}).front());
  // A copy that differs in the resource hash alone, so that hash is the one reason for it to be
  // ignored. Part 6 still matches no slot afterwards.
  HashmapUpdate foreign = update;
  foreign.resource_hash.fill(0);
  resource->apply_hashmap_update(foreign, at_ms(3));
  EXPECT_FALSE(resource->store_part(part_bytes(6), at_ms(3)));
  resource->apply_hashmap_update(update, at_ms(3));
  const auto rest = resource->next_request(at_ms(3));
  ASSERT_TRUE(rest);
  // With all ten map hashes known there is no further segment to ask for, although parts are still
  // missing.
  EXPECT_FALSE(rest->exhausted);
  EXPECT_EQ(rest->map_hashes, hashes_of(ad, {6, 7, 8, 9}));
}

TEST(ResourceReceiver, FillsTheFirstAbsentSlotOfASharedMapHash) {
  Advertisement ad = advertised(3, 0, 48);
  const MapHash shared = part_map_hash(part_bytes(0), ad.random_hash);
  // Three identical parts share one hash. Each arrival must take the next empty slot; if a repeat
  // were dropped as already present, the resource could not complete.
  for (int i = 0; i < 3; ++i) append_map_hash(ad.map_hashes, shared);
  auto resource = IncomingResource::accept(ad, 16, at_ms(0));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(resource->store_part(part_bytes(0), at_ms(1))) << i;
  EXPECT_TRUE(resource->complete());
}

TEST(ResourceReceiver, RefusesPartsBeyondWhatWasAdvertised) {
  const Advertisement ad = advertised_parts(4, 4);
  auto resource = IncomingResource::accept(ad, 16, at_ms(0));
  EXPECT_FALSE(resource->store_part(part_bytes(0, 17), at_ms(0))) << "longer than the part size";
  Advertisement tight = advertised_parts(4, 4);
  // Four parts of up to 16 bytes may add up to 40, so the advertisement is accepted. Two stored
  // parts make 32 bytes, and a third would bring it to 48.
  tight.transfer_size = 40;
  auto capped = IncomingResource::accept(tight, 16, at_ms(0));
  ASSERT_TRUE(capped);
  EXPECT_TRUE(capped->store_part(part_bytes(0), at_ms(0)));
  EXPECT_TRUE(capped->store_part(part_bytes(1), at_ms(0)));
  EXPECT_FALSE(capped->store_part(part_bytes(2), at_ms(0))) << "past the advertised transfer size";
  // Each part lies at its slot's offset, so a part must have its slot's length, whatever its map hash.
  Advertisement short_first = advertised(2, 0, 32);
  // The advertised hash does match the 8-byte part, so its length is what gets it refused: slot 0
  // covers bytes 0 to 15 in full.
  append_map_hash(short_first.map_hashes, part_map_hash(part_bytes(0, 8), short_first.random_hash));
  append_map_hash(short_first.map_hashes, part_map_hash(part_bytes(1), short_first.random_hash));
  auto slots = IncomingResource::accept(short_first, 16, at_ms(0));
  ASSERT_TRUE(slots);
  EXPECT_FALSE(slots->store_part(part_bytes(0, 8), at_ms(0))) << "shorter than its slot";
  // Slot 1 is filled while slot 0 is still empty, so parts need not arrive in order.
  EXPECT_TRUE(slots->store_part(part_bytes(1), at_ms(0)));
}

TEST(ResourceReceiver, FallsIdleAfterTwoMinutesWithoutAPart) {
  auto resource = IncomingResource::accept(advertised_parts(4, 4), 16, at_ms(0));
  ASSERT_TRUE(resource->store_part(part_bytes(0), at_ms(60'000)));
  // Idle time runs from the last stored part, at 60,000 ms, and not from the start: 60,000 +
  // 120,000 = 180,000, with the end included.
  EXPECT_FALSE(resource->idle(at_ms(179'999)));
  EXPECT_TRUE(resource->idle(at_ms(180'000)));
}

// Builds the resource a sender would, with a compressed body chosen by the test.
struct CraftedResource {
  Advertisement advertisement;
  std::vector<Bytes> parts;
};

// Hash and data size come from `payload`, while `body` is what gets encrypted. The two are not
// compared, so a test can pair a payload with a body that does not unpack to it.
CraftedResource crafted(ByteView payload, ByteView body, bool compressed, std::size_t part_size) {
  crypto::OsRandom random;
  Bytes plaintext(4, 0x55);
  plaintext.insert(plaintext.end(), body.begin(), body.end());
  // The buffer starts at the largest length a token can have, and is cut to the length that
  // encryption reports. Leftover bytes would end up in the last part.
  Bytes token(plaintext.size() + crypto::kTokenMaxOverhead);
  token.resize(crypto::token_encrypt(test_token(), random, plaintext, token).value());
  CraftedResource out;
  Advertisement& ad = out.advertisement;
  ad.random_hash = {1, 2, 3, 4};
  crypto::Sha256 hasher;
  ad.resource_hash = hasher.update(payload).update(ad.random_hash).finish();
  ad.transfer_size = token.size();
  ad.data_size = payload.size();
  ad.flags = static_cast<std::uint8_t>(kFlagAlwaysSet | (compressed ? kFlagCompressed : 0));
  for (std::size_t offset = 0; offset < token.size(); offset += part_size) {
    const auto end = token.begin() + static_cast<std::ptrdiff_t>(std::min(token.size(), offset + part_size));
    out.parts.emplace_back(token.begin() + static_cast<std::ptrdiff_t>(offset), end);
    // Lists the hash of every part at once, without a segment limit, so receive_all() gets by
    // without hashmap updates. The last part may be shorter than the others.
    append_map_hash(ad.map_hashes, part_map_hash(out.parts.back(), ad.random_hash));
  }
  ad.part_count = static_cast<std::uint32_t>(out.parts.size());
  return out;
}

// An empty result means that either the advertisement was refused or the assembly failed; callers
// cannot tell the two apart.
std::optional<ReceivedResource> receive_all(const CraftedResource& resource, std::size_t part_size) {
  auto incoming = IncomingResource::accept(resource.advertisement, part_size, at_ms(0));
  if (!incoming) return std::nullopt;
  for (const Bytes& part : resource.parts) EXPECT_TRUE(incoming->store_part(part, at_ms(0)));
  // assemble() is called on an rvalue, so the incoming resource is used up and the result is what
  // remains of it.
  return std::move(*incoming).assemble(test_token(), sequential_runner());
}

Bytes bzip2_of(ByteView data) {
  // Sized for input that shrinks well: a fiftieth of the data plus 1,000 bytes. Output that does
  // not fit makes bzip2 return an error, and the expectation below fails.
  Bytes out(data.size() / 50 + 1'000);
  auto length = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length,
                                     const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                     static_cast<unsigned>(data.size()), 9, 0, 30),
            BZ_OK);
  out.resize(length);
  return out;
}

TEST(ResourceReceiver, RebuildsUpToTheDecompressionLimitAndNoFurther) {
  for (auto [size, completes] : {std::pair{kCompressionLimit, true}, std::pair{kCompressionLimit + 1, false}}) {
    // Both payloads are one repeated byte and carry the right hash, so the extra byte over the
    // limit is what makes the second one fail.
    const Bytes payload(size, 'a');
    const auto received = receive_all(crafted(payload, bzip2_of(payload), true, 8156), 8156);
    EXPECT_EQ(received.has_value(), completes) << size;
    if (received) {
      EXPECT_EQ(received->data.size(), size);
    }
  }
}

TEST(ResourceReceiver, FailsOnAWrongHashOrABrokenBody) {
  const Bytes payload = text_like(5'000);
  // The body is intact and uncompressed, so decryption works and the failure comes from comparing
  // the rebuilt payload with the advertised hash.
  CraftedResource wrong_hash = crafted(payload, payload, false, 264);
  wrong_hash.advertisement.resource_hash[0] ^= 1;
  EXPECT_FALSE(receive_all(wrong_hash, 264));
  // Starts like a bzip2 stream and then breaks off, so the failure comes from unpacking the body.
  EXPECT_FALSE(receive_all(crafted(payload, Bytes{'B', 'Z', 'h', '9', 1, 2, 3}, true, 264), 264));
  // The control case: the same payload with a matching hash goes through, so the two failures
  // above are not caused by the helper.
  EXPECT_TRUE(receive_all(crafted(payload, payload, false, 264), 264));
}

TEST(ResourceReceiver, SplitsMetadataOffOnlyWhenItsLengthFits) {
  const struct {
    const char* name;
    Bytes payload;
    // Absent and empty differ here. A length of 0 gives empty metadata, while a length that cannot
    // be met gives none and leaves the whole payload as data: the second case claims 10 bytes and
    // has 9.
    std::optional<Bytes> metadata;
    Bytes data;
  } cases[] = {
      {"shorter than a length", Bytes{1, 2}, std::nullopt, Bytes{1, 2}},
      {"length past the end", Bytes{0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9}, std::nullopt,
       Bytes{0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"empty metadata", Bytes{0, 0, 0, 1, 2, 3, 4, 5}, Bytes{}, Bytes{1, 2, 3, 4, 5}},
      {"metadata and data", Bytes{0, 0, 2, 7, 7, 1}, Bytes{7, 7}, Bytes{1}},
  };
  for (const auto& c : cases) {
    CraftedResource resource = crafted(c.payload, c.payload, false, 264);
    // Set after crafting, because the flag does not go into the hash. The payload bytes already
    // hold the length and the metadata.
    resource.advertisement.flags |= kFlagMetadata;
    const auto received = receive_all(resource, 264);
    ASSERT_TRUE(received) << c.name;
    EXPECT_EQ(received->metadata, c.metadata) << c.name;
    EXPECT_EQ(received->data.to_bytes(), c.data) << c.name;
    crypto::Sha256 hasher;
    // The proof covers the whole payload, with the length and metadata still in front, so it
    // equals what the sender expects even though the receiver has split them off.
    EXPECT_EQ(received->proof, hasher.update(c.payload).update(received->resource_hash).finish()) << c.name;
  }
}

// --- Whole transfers ----------------------------------------------------------------------------------------

// What the wire does to each message: a fault model driven by a seeded generator.
struct Faults {
  // A percentage from 0 to 100. Zero turns the fault off, as the draw in chance() runs from 0 to
  // 99 and has to be below it.
  int loss_percent = 0;
  int duplicate_percent = 0;
  int reorder_percent = 0;
};

struct PartMessage {
  // The message carries the index; the part's bytes are fetched from the sender when it is
  // delivered.
  std::size_t index;
};
using ToReceiver = std::variant<PartMessage, HashmapUpdate>;

// A queue of messages in one direction. Faults are applied on sending, and the seeded generator
// repeats the same faults for the same sequence of sends, so a failing seed can be run again.
template <class T>
class FaultyWire {
 public:
  FaultyWire(Faults faults, std::uint32_t seed) : faults_(faults), generator_(seed) {}
  // Loss is decided first, so a lost message leaves no duplicate behind. The copy for a duplicate
  // must be queued before the original is moved from.
  void send(T message) {
    if (chance(faults_.loss_percent)) return;
    if (chance(faults_.duplicate_percent)) queue_.push_back(message);
    if (chance(faults_.reorder_percent) && !queue_.empty()) {
      // The position is drawn below the queue's length, so a reordered message lands ahead of at
      // least one that was already waiting.
      queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(generator_() % queue_.size()), std::move(message));
    } else {
      queue_.push_back(std::move(message));
    }
  }
  bool empty() const { return queue_.empty(); }
  // Needs a message to be waiting; callers check empty() first.
  T take() {
    T message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }

 private:
  bool chance(int percent) { return static_cast<int>(generator_() % 100) < percent; }
  Faults faults_;
  std::mt19937 generator_;
  std::deque<T> queue_;
};

struct TransferOutcome {
  // Stays empty when the transfer does not complete within the step limit or the payload cannot be
  // assembled.
  std::optional<ReceivedResource> received;
  // Counts what the sender hands to the wire: lost parts are included, copies made by the wire are
  // not.
  std::size_t parts_sent = 0;
  std::size_t part_count = 0;
  std::size_t requests = 0;
};

// Runs one transfer to its end: messages take 5 ms each way; when nothing is in flight the clock moves on a
// second and both sides get their tick.
TransferOutcome transfer(ByteView data, ByteView metadata, std::size_t part_size, Faults faults,
                         std::uint32_t seed = 3) {
  crypto::OsRandom random;
  OutgoingResource sender = build(data, metadata, part_size, random);
  TransferOutcome outcome;
  outcome.part_count = sender.part_count();
  FaultyWire<ToReceiver> down(faults, seed);
  // A seed of its own keeps the upward faults from following the same draws as the downward ones.
  FaultyWire<ResourceRequest> up(faults, seed + 1);
  std::uint64_t ms = 0;
  // The advertisement is handed over directly and does not pass through the faulty wire, so each
  // run starts with a receiver that knows the resource.
  auto receiver = IncomingResource::accept(sender.advertisement(), part_size, at_ms(ms));
  EXPECT_TRUE(receiver);
  if (!receiver) return outcome;
  const auto ask = [&](std::optional<ResourceRequest> request) {
    if (request) {
      ++outcome.requests;
      up.send(std::move(*request));
    }
  };
  const auto send_parts = [&](const std::vector<std::size_t>& parts) {
    for (std::size_t index : parts) {
      ++outcome.parts_sent;
      down.send(PartMessage{index});
    }
  };
  ask(receiver->next_request(at_ms(ms)));
  // The step limit ends a transfer that makes no progress; the outcome then has no received
  // resource and the caller's assertion reports it.
  for (int steps = 0; steps < 1'000'000 && !receiver->complete(); ++steps) {
    if (down.empty() && up.empty()) {
      ms += 1'000;
      // With nothing in flight, progress can come from two places: the receiver asks again for
      // overdue parts, or the sender releases parts it had held back.
      ask(receiver->overdue_request(at_ms(ms)));
      send_parts(sender.due_parts(at_ms(ms)));
      continue;
    }
    ms += 5;
    // A step handles at most one message per direction. Requests go first, so a part sent in reply
    // can be delivered in the same step if nothing is queued ahead of it.
    if (!up.empty()) {
      auto reply = sender.answer(up.take(), at_ms(ms));
      send_parts(reply.parts);
      for (HashmapUpdate& update : reply.updates) down.send(std::move(update));
    }
    if (!down.empty()) {
      std::visit(
          [&](auto&& message) {
            if constexpr (std::is_same_v<std::decay_t<decltype(message)>, PartMessage>) {
              // The result is ignored because a duplicated part is refused as already present,
              // which is normal on this wire.
              receiver->store_part(sender.part(message.index), at_ms(ms));
            } else {
              receiver->apply_hashmap_update(message, at_ms(ms));
            }
          },
          down.take());
      // Asked after each delivery, update or part; next_request() itself decides whether enough
      // places are free to be worth a message.
      ask(receiver->next_request(at_ms(ms)));
    }
  }
  if (receiver->complete()) outcome.received = std::move(*receiver).assemble(test_token(), sequential_runner());
  return outcome;
}

TEST(ResourceTransfer, DeliversEveryPayloadWithinItsPartCount) {
  const struct {
    const char* name;
    Bytes data;
    Bytes metadata;
    std::size_t part_size;
  } cases[] = {
      {"0 bytes", {}, {}, 264},
      {"1 byte", Bytes{0x42}, {}, 264},
      // 203 bytes and the prefix make a token of exactly one 256-byte part; one byte more needs a second.
      {"one part exactly", random_bytes(203), {}, 256},
      {"one part and one byte", random_bytes(204), {}, 256},
      {"with metadata", random_bytes(1'000), Bytes{0x81, 0xA4, 'n', 'a', 'm', 'e', 0xC4, 1, 'x'}, 264},
      {"many segments", random_bytes(200 * 264), {}, 264},
      {"one-byte parts", random_bytes(300), {}, 1},
      {"compressible", text_like(400'000), {}, 264},
      {"incompressible, large parts", random_bytes(400'000), {}, 8156},
  };
  for (const auto& c : cases) {
    const TransferOutcome outcome = transfer(c.data, c.metadata, c.part_size, {});
    ASSERT_TRUE(outcome.received) << c.name;
    EXPECT_EQ(outcome.received->data.to_bytes(), c.data) << c.name;
    EXPECT_EQ(outcome.received->metadata.has_value(), !c.metadata.empty()) << c.name;
    if (!c.metadata.empty()) {
      EXPECT_EQ(*outcome.received->metadata, c.metadata) << c.name;
    }
    EXPECT_EQ(outcome.parts_sent, outcome.part_count) << c.name << ": a clean wire carries each part once";
  }
  // 203 bytes and the 4-byte prefix pad to 208, and 48 more make 256, one full part. One byte more
  // gives 208, which pads to 224 and makes 272.
  EXPECT_EQ(transfer(random_bytes(203), {}, 256, {}).part_count, 1u);
  EXPECT_EQ(transfer(random_bytes(204), {}, 256, {}).part_count, 2u);
}

TEST(ResourceTransfer, SurvivesAFaultyWireWithoutMultiplyingItsTraffic) {
  const struct {
    const char* name;
    Faults faults;
  } cases[] = {
      {"lost", {.loss_percent = 10}},
      {"duplicated", {.duplicate_percent = 20}},
      {"reordered", {.reorder_percent = 30}},
      {"all at once", {.loss_percent = 5, .duplicate_percent = 10, .reorder_percent = 20}},
  };
  // Makes 121 parts of up to 264 bytes, so the limits below allow 181 part messages and 181
  // requests.
  const Bytes data = random_bytes(120 * 264);
  for (const auto& c : cases) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
      const TransferOutcome outcome = transfer(data, {}, 264, c.faults, seed);
      ASSERT_TRUE(outcome.received) << c.name << " seed " << seed;
      EXPECT_EQ(outcome.received->data.to_bytes(), data) << c.name;
      EXPECT_LE(outcome.parts_sent, outcome.part_count * 3 / 2) << c.name << " seed " << seed;
      EXPECT_LE(outcome.requests, outcome.part_count * 3 / 2) << c.name << " seed " << seed;
    }
  }
}

// A receiver that asks for the first four missing parts after every part, whether or not it asked for them
// before: the sender must not answer each of those requests in full.
TEST(ResourceTransfer, AReceiverThatAsksAfterEveryPartCannotMakeTheSenderFlood) {
  for (std::size_t parts : {10u, 20u, 30u}) {
    crypto::OsRandom random;
    // Taking off 80 bytes leaves room for prefix, padding and encryption, so the token fills
    // exactly `parts` parts: for 10, 2,560 bytes of data become 2,624, within 2,640.
    OutgoingResource sender = build(random_bytes(parts * 264 - 80), {}, 264, random);
    ASSERT_EQ(sender.part_count(), parts);
    const RandomHash random_hash = sender.advertisement().random_hash;
    std::vector<bool> present(parts);
    std::deque<std::size_t> in_flight;
    std::size_t sent = 0;
    // Keeps no record of what it has asked for, so parts still in flight are asked for again. What
    // goes into the queue is what the sender chooses to answer.
    const auto ask_first_missing = [&](std::uint64_t ms) {
      ResourceRequest request;
      for (std::size_t i = 0; i < parts && request.map_hashes.size() < 4; ++i) {
        if (!present[i]) request.map_hashes.push_back(part_map_hash(sender.part(i), random_hash));
      }
      for (std::size_t index : sender.answer(request, at_ms(ms)).parts) {
        in_flight.push_back(index);
        ++sent;
      }
    };
    std::uint64_t ms = 0;
    ask_first_missing(ms);
    while (std::count(present.begin(), present.end(), true) < static_cast<std::ptrdiff_t>(parts)) {
      ms += 5;
      // An empty queue means that the sender is holding back what was asked for. A second without
      // requests makes those parts due.
      if (in_flight.empty()) {
        ms += 1'000;
        for (std::size_t index : sender.due_parts(at_ms(ms))) {
          in_flight.push_back(index);
          ++sent;
        }
        // Without this the loop would spin on an empty queue for good, as `present` could no
        // longer change.
        ASSERT_FALSE(in_flight.empty()) << "the transfer stalled";
        continue;
      }
      present[in_flight.front()] = true;
      in_flight.pop_front();
      ask_first_missing(ms);
    }
    // Allows four repeats in total, whatever the number of parts. Answering in full would send up
    // to four parts for each arrival, far above the 34 allowed for 30 parts.
    EXPECT_LE(sent, parts + 4) << parts << " parts";
  }
}

}  // namespace
}  // namespace nimbor::gateway::resource
