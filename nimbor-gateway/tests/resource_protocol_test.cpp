// Wire forms of the resource messages: the advertisement in its map and array forms, part requests, hashmap
// updates and the proof.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nimbor/gateway/msgpack/reader.hpp"
#include "nimbor/gateway/msgpack/writer.hpp"
#include "nimbor/gateway/resource/protocol.hpp"

namespace nimbor::gateway::resource {
namespace {

// A map hash takes four bytes, so the eight bytes here are two hashes although nine parts are
// announced: an advertisement can carry fewer hashes than it has parts.
Advertisement sample_advertisement() {
  Advertisement advertisement;
  advertisement.transfer_size = 70'000;
  advertisement.data_size = 300;
  advertisement.part_count = 9;
  advertisement.resource_hash.fill(0xAB);
  advertisement.random_hash = {1, 2, 3, 4};
  advertisement.original_hash.fill(0xAB);
  advertisement.flags = kFlagAlwaysSet | kFlagCompressed;
  advertisement.map_hashes = Bytes(8, 0x5A);
  return advertisement;
}

// One field of a hand-written advertisement: its key and how to write its value.
struct Field {
  std::string key;
  // Writes the value alone, so as_map can put the key in front and as_array can leave it out.
  std::function<void(msgpack::Writer&)> value;
};

// The order counts: as_array writes no keys, and a value is known there by its position alone. It
// is the order in which the encoder writes its keys, "tdnhroilqfm".
std::vector<Field> sample_fields() {
  const auto bin = [](std::size_t size, std::uint8_t fill) {
    return [=](msgpack::Writer& w) { w.bin(Bytes(size, fill)); };
  };
  const auto uint = [](std::uint64_t value) { return [=](msgpack::Writer& w) { w.uint(value); }; };
  return {{"t", uint(128)},  {"d", uint(10)},  {"n", uint(2)},
          {"h", bin(32, 7)}, {"r", bin(4, 8)}, {"o", bin(32, 7)},
          {"i", uint(1)},    {"l", uint(1)},   {"q", [](msgpack::Writer& w) { w.nil(); }},
          {"f", uint(1)},    {"m", bin(8, 9)}};
}

Bytes as_map(const std::vector<Field>& fields) {
  msgpack::Writer writer;
  // The count follows the list, so a map with a field missing or doubled is still well-formed
  // MessagePack and is judged by its fields alone.
  writer.map_header(fields.size());
  for (const Field& field : fields) {
    writer.str(field.key);
    field.value(writer);
  }
  return std::move(writer).finish().value();
}

Bytes as_array(const std::vector<Field>& fields) {
  msgpack::Writer writer;
  writer.array_header(fields.size());
  for (const Field& field : fields) field.value(writer);
  return std::move(writer).finish().value();
}

std::vector<Field> without(std::vector<Field> fields, const std::string& key) {
  std::erase_if(fields, [&](const Field& field) { return field.key == key; });
  return fields;
}

// The replacement is binary like the original r, h and o, so only its length is wrong. A key that
// is not in the list changes nothing.
std::vector<Field> replaced(std::vector<Field> fields, const std::string& key, std::size_t bytes) {
  for (Field& field : fields) {
    if (field.key == key) field.value = [=](msgpack::Writer& w) { w.bin(Bytes(bytes, 1)); };
  }
  return fields;
}

TEST(ResourceAdvertisement, IsWrittenAsAMapOfOneLetterKeysInFieldOrder) {
  const Bytes encoded = encode_advertisement(sample_advertisement());
  ASSERT_GE(encoded.size(), 3u);
  // 0x8B is a map of eleven entries (0x80 + 11) and 0xA1 a string of one character.
  EXPECT_EQ(encoded[0], 0x8B);
  EXPECT_EQ(encoded[1], 0xA1);
  EXPECT_EQ(encoded[2], 't');
  msgpack::Reader reader(encoded);
  msgpack::Head head;
  ASSERT_TRUE(reader.any(head));
  ASSERT_EQ(head.unsigned_value, 11u);
  std::string keys;
  for (int entry = 0; entry < 11; ++entry) {
    auto key = msgpack::Text::read(reader);
    ASSERT_TRUE(key);
    keys += *key;
    if (*key == "q") {
      // nil is this single marker byte, so reading it consumes the value; the others have to be
      // skipped to reach the next key.
      EXPECT_EQ(reader.marker().value(), 0xC0);
    } else {
      ASSERT_TRUE(reader.skip());
    }
  }
  EXPECT_EQ(keys, "tdnhroilqfm");

  const auto decoded = decode_advertisement(encoded);
  ASSERT_TRUE(decoded);
  const Advertisement expected = sample_advertisement();
  EXPECT_EQ(decoded->transfer_size, expected.transfer_size);
  EXPECT_EQ(decoded->data_size, expected.data_size);
  EXPECT_EQ(decoded->part_count, expected.part_count);
  EXPECT_EQ(decoded->resource_hash, expected.resource_hash);
  EXPECT_EQ(decoded->random_hash, expected.random_hash);
  EXPECT_EQ(decoded->flags, expected.flags);
  EXPECT_EQ(decoded->map_hashes, expected.map_hashes);
  EXPECT_FALSE(decoded->q);
  EXPECT_TRUE(decoded->compressed());
  EXPECT_FALSE(decoded->has_metadata());
}

TEST(ResourceAdvertisement, DecodesOrRefusesHandWrittenForms) {
  Bytes trailing = as_map(sample_fields());
  // 0xC1 is a byte MessagePack leaves unassigned, so decoding past the end of the record would
  // fail. Accepting this input shows that the decoder stops after the record.
  trailing.push_back(0xC1);
  std::vector<Field> extra = sample_fields();
  extra.push_back({"z", [](msgpack::Writer& w) { w.str("ignored"); }});
  std::vector<Field> twice = sample_fields();
  // The copy has the same value as the first "t" and is still refused: a repeated field is an
  // error, not an override.
  twice.push_back(twice.front());
  std::vector<Field> longer = sample_fields();
  longer.push_back({"x", [](msgpack::Writer& w) { w.uint(0); }});

  // The array form has no keys to tell what is absent, so it must have exactly eleven elements: 10
  // and 12 are refused. The map form may lack "q" and may carry an unknown key, but it may not
  // lack "m". A length that is off by one byte in r, h or o refuses the whole record.
  const struct {
    const char* name;
    Bytes input;
    bool accepted;
  } cases[] = {
      {"map", as_map(sample_fields()), true},
      {"array of 11", as_array(sample_fields()), true},
      {"array of 10", as_array(without(sample_fields(), "m")), false},
      {"array of 12", as_array(longer), false},
      {"map without q", as_map(without(sample_fields(), "q")), true},
      {"map without m", as_map(without(sample_fields(), "m")), false},
      {"map with an unknown key", as_map(extra), true},
      {"map with a field twice", as_map(twice), false},
      {"bytes after the value", trailing, true},
      {"r of 3 bytes", as_map(replaced(sample_fields(), "r", 3)), false},
      {"r of 5 bytes", as_map(replaced(sample_fields(), "r", 5)), false},
      {"h of 31 bytes", as_map(replaced(sample_fields(), "h", 31)), false},
      {"o of 33 bytes", as_map(replaced(sample_fields(), "o", 33)), false},
      {"a byte string in place of the record", Bytes{0xC4, 3, 1, 2, 3}, false},
      {"nothing", Bytes{}, false},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_advertisement(c.input);
    EXPECT_EQ(decoded.has_value(), c.accepted) << c.name;
    if (!decoded) {
      // A wrong length, a repeated field and an empty input give the same error, so a caller
      // cannot tell them apart by it.
      EXPECT_EQ(decoded.error(), GatewayError::truncated()) << c.name;
    }
  }
  const auto from_array = decode_advertisement(as_array(sample_fields()));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->transfer_size, 128u);
  EXPECT_EQ(from_array->map_hashes, Bytes(8, 9));
}

Bytes request_bytes(std::uint8_t first, std::size_t size) {
  Bytes out(size, 0x11);
  if (!out.empty()) out[0] = first;
  return out;
}

// After the first byte a plain request has a 32-byte resource hash, so map hashes start at 33;
// with 0xFF a four-byte last map hash comes before it, so they start at 37. The same 41 bytes thus
// hold (41 - 33) / 4 = 2 hashes in one form and (41 - 37) / 4 = 1 in the other. A plain request
// with one to three bytes left over is refused.
TEST(ResourceRequestWire, DecodesByItsFirstByteAndLength) {
  const struct {
    const char* name;
    Bytes input;
    bool accepted;
    bool exhausted;
    std::size_t hashes;
  } cases[] = {
      {"empty", {}, false, false, 0},
      {"plain header only", request_bytes(0x00, 33), true, false, 0},
      {"plain, one byte over", request_bytes(0x00, 34), false, false, 0},
      {"plain, two bytes over", request_bytes(0x00, 35), false, false, 0},
      {"plain, three bytes over", request_bytes(0x00, 36), false, false, 0},
      {"plain, two hashes", request_bytes(0x00, 41), true, false, 2},
      {"any other first byte is plain", request_bytes(0x7F, 37), true, false, 1},
      {"exhausted header only", request_bytes(0xFF, 37), true, true, 0},
      {"exhausted, short", request_bytes(0xFF, 33), false, true, 0},
      {"exhausted, one hash", request_bytes(0xFF, 41), true, true, 1},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_resource_request(c.input);
    ASSERT_EQ(decoded.has_value(), c.accepted) << c.name;
    if (!decoded) continue;
    EXPECT_EQ(decoded->exhausted, c.exhausted) << c.name;
    EXPECT_EQ(decoded->last_map_hash.has_value(), c.exhausted) << c.name;
    EXPECT_EQ(decoded->map_hashes.size(), c.hashes) << c.name;
  }
}

TEST(ResourceRequestWire, RoundTripsAndWritesZerosForAMissingLastHash) {
  ResourceRequest request;
  request.resource_hash.fill(0x42);
  request.map_hashes = {map_hash_at(Bytes{1, 2, 3, 4}, 0), map_hash_at(Bytes{5, 6, 7, 8}, 0)};
  const Bytes plain = encode_resource_request(request);
  ASSERT_EQ(plain.size(), 33u + 8);
  EXPECT_EQ(plain[0], 0x00);
  EXPECT_EQ(Bytes(plain.end() - 8, plain.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  const auto back = decode_resource_request(plain);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->resource_hash, request.resource_hash);
  EXPECT_EQ(back->map_hashes, request.map_hashes);

  // `last_map_hash` is not set yet, so its four bytes, directly after the first byte, are written
  // as zeros and the length stays 37 plus the hashes.
  request.exhausted = true;
  const Bytes exhausted = encode_resource_request(request);
  ASSERT_EQ(exhausted.size(), 37u + 8);
  EXPECT_EQ(exhausted[0], 0xFF);
  EXPECT_EQ(Bytes(exhausted.begin() + 1, exhausted.begin() + 5), Bytes(4, 0));
  request.last_map_hash = map_hash_at(Bytes{9, 8, 7, 6}, 0);
  const auto with_last = decode_resource_request(encode_resource_request(request));
  ASSERT_TRUE(with_last);
  EXPECT_EQ(with_last->last_map_hash, request.last_map_hash);
  EXPECT_EQ(with_last->resource_hash, request.resource_hash);
}

// The 32 bytes of the resource hash stand in front as raw bytes, outside the MessagePack value
// that `tail` writes.
Bytes update_bytes(const std::function<void(msgpack::Writer&)>& tail) {
  Bytes out(32, 0x24);
  msgpack::Writer writer;
  tail(writer);
  const Bytes value = std::move(writer).finish().value();
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

TEST(HashmapUpdateWire, DecodesATupleOfSegmentAndHashes) {
  // Eight bytes make two map hashes, and six are no whole number of them. A segment of 1 << 32 is
  // one more than a 32-bit number can hold; the 1 has to be 64 bits wide, since shifting a 32-bit
  // int that far is undefined.
  const auto pair = [](std::uint64_t segment, std::size_t bytes) {
    return [=](msgpack::Writer& w) {
      w.array_header(2);
      w.uint(segment);
      w.bin(Bytes(bytes, 3));
    };
  };
  Bytes trailing = update_bytes(pair(1, 8));
  trailing.push_back(0xC1);
  const struct {
    const char* name;
    Bytes input;
    bool accepted;
  } cases[] = {
      {"hash only", Bytes(32, 0), false},
      {"short of a hash", Bytes(31, 0), false},
      {"two entries", update_bytes(pair(1, 8)), true},
      {"no entries", update_bytes(pair(0, 0)), true},
      {"six bytes", update_bytes(pair(0, 6)), false},
      {"segment past 32 bits", update_bytes(pair(std::uint64_t{1} << 32, 4)), false},
      {"three elements", update_bytes([](msgpack::Writer& w) {
         w.array_header(3);
         w.uint(0);
         w.bin(Bytes(4, 0));
         w.uint(0);
       }),
       false},
      {"a map", update_bytes([](msgpack::Writer& w) {
         w.map_header(1);
         w.uint(0);
         w.bin(Bytes(4, 0));
       }),
       false},
      {"bytes after the value", trailing, true},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_hashmap_update(c.input);
    EXPECT_EQ(decoded.has_value(), c.accepted) << c.name;
  }

  // 70,000 does not fit in 16 bits, so a segment narrowed to that width would come back as 4,464.
  HashmapUpdate update{{}, 70'000, Bytes{1, 2, 3, 4, 5, 6, 7, 8}};
  update.resource_hash.fill(0x77);
  const Bytes encoded = encode_hashmap_update(update);
  EXPECT_EQ(encoded[32], 0x92);
  const auto back = decode_hashmap_update(encoded);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->resource_hash, update.resource_hash);
  EXPECT_EQ(back->segment, update.segment);
  EXPECT_EQ(back->map_hashes, update.map_hashes);
}

TEST(ResourceProofWire, IsTheResourceHashThenTheProof) {
  Hash32 hash;
  // The fills differ, so swapping hash and proof would be noticed. The two halves of 32 bytes
  // cover the whole message, which makes kProofLen 64.
  hash.fill(1);
  Hash32 proof;
  proof.fill(2);
  const Bytes encoded = encode_resource_proof(hash, proof);
  ASSERT_EQ(encoded.size(), kProofLen);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 32), Bytes(32, 1));
  EXPECT_EQ(Bytes(encoded.begin() + 32, encoded.end()), Bytes(32, 2));
}

TEST(MapHashes, KeepTheirBytesInDigestOrder) {
  const Bytes bytes{1, 2, 3, 4, 5, 6, 7, 8};
  const auto hashes = split_map_hashes(bytes);
  ASSERT_EQ(hashes.size(), 2u);
  Bytes back;
  // All eight bytes differ, so a hash turned round inside its four bytes, or put in the other
  // order, would not give the input back.
  for (MapHash hash : hashes) append_map_hash(back, hash);
  EXPECT_EQ(back, bytes);
}

}  // namespace
}  // namespace nimbor::gateway::resource
