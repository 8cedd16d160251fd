// Wire forms of the resource messages.
#include "nimbor/gateway/resource/protocol.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <tuple>

#include "nimbor/crypto/fatal.hpp"
#include "nimbor/gateway/msgpack/reader.hpp"
#include "nimbor/gateway/msgpack/writer.hpp"

namespace nimbor::gateway::resource {

namespace {

// Says that the sender's last known map hash follows. The decoder takes any other first byte as a
// plain request.
constexpr std::uint8_t kExhaustedMarker = 0xFF;
constexpr std::size_t kPlainRequestHeader = 1 + 32;
// The resource hash ends the header in both layouts, so the extra map hash pushes it back by
// kMapHashLen.
constexpr std::size_t kExhaustedRequestHeader = 1 + kMapHashLen + 32;

// The advertisement as the wire holds it, before the lengths of its hashes are checked.
struct AdvWire {
  std::uint64_t t = 0;
  std::uint64_t d = 0;
  std::uint32_t n = 0;
  Bytes h;
  Bytes r;
  Bytes o;
  std::uint32_t i = 0;
  std::uint32_t l = 0;
  std::optional<Bytes> q;
  std::uint8_t f = 0;
  Bytes m;
};

// What follows the raw resource hash in a hashmap update: an array read by position, not by key.
struct SegmentTuple {
  std::uint32_t segment = 0;
  Bytes map_hashes;
};

// Consumes the writer. A failure here stops the program rather than reaching the caller, which
// lets the encoders return plain Bytes.
Bytes finished(msgpack::Writer writer) {
  auto bytes = std::move(writer).finish();
  if (!bytes) fatal("msgpack of (u32, bytes) is infallible");
  return std::move(*bytes);
}

// N comes from the destination, so one check serves each fixed-length field. On a mismatch the
// destination is left untouched.
template <std::size_t N>
bool copy_exact(const Bytes& from, std::array<std::uint8_t, N>& to) {
  if (from.size() != N) return false;
  std::copy(from.begin(), from.end(), to.begin());
  return true;
}

// Does no bounds check: the caller must have made sure that a whole hash lies at offset.
Hash32 hash_at(ByteView bytes, std::size_t offset) {
  Hash32 hash;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), hash.size(), hash.begin());
  return hash;
}

}  // namespace

}  // namespace nimbor::gateway::resource

namespace nimbor::gateway::msgpack {

using resource::AdvWire;
using resource::SegmentTuple;

// Stands between the two halves of the resource namespace because a specialisation has to be
// declared before the first use that would instantiate the template, here the decode calls further
// down.
template <>
struct RecordSchema<AdvWire> {
  static constexpr std::string_view expected = "struct AdvWire";
  // The names must match the keys encode_advertisement writes. Only q is declared as defaulted and
  // optional, matching the nil the encoder writes when there is no value.
  static constexpr auto fields =
      std::make_tuple(required<U64>("t", &AdvWire::t), required<U64>("d", &AdvWire::d), required<U32>("n", &AdvWire::n),
                      required<ByteString>("h", &AdvWire::h), required<ByteString>("r", &AdvWire::r),
                      required<ByteString>("o", &AdvWire::o), required<U32>("i", &AdvWire::i),
                      required<U32>("l", &AdvWire::l), defaulted<Optional<ByteString>>("q", &AdvWire::q),
                      required<U8>("f", &AdvWire::f), required<ByteString>("m", &AdvWire::m));
};

template <>
struct RecordSchema<SegmentTuple> {
  static constexpr std::string_view expected = "a tuple of size 2";
  // Selects the array form, so the order of the fields below is the wire order and must match
  // encode_hashmap_update.
  static constexpr bool tuple = true;
  static constexpr auto fields = std::make_tuple(required<U32>("segment", &SegmentTuple::segment),
                                                 required<ByteString>("map_hashes", &SegmentTuple::map_hashes));
};

}  // namespace nimbor::gateway::msgpack

namespace nimbor::gateway::resource {

// The index counts hashes, not bytes, and the caller guarantees that the entry is there. Copying
// with memcpy avoids an unaligned read, since in a request the hashes start at an odd offset.
MapHash map_hash_at(ByteView bytes, std::size_t index) {
  MapHash hash = 0;
  std::memcpy(&hash, bytes.data() + index * kMapHashLen, kMapHashLen);
  return hash;
}

// Writes the bytes in memory order, the exact reverse of map_hash_at, so a hash goes through both
// unchanged.
void append_map_hash(Bytes& out, MapHash hash) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&hash);
  out.insert(out.end(), bytes, bytes + kMapHashLen);
}

// The division drops an incomplete hash at the end, so callers that must refuse one check the
// length beforehand.
std::vector<MapHash> split_map_hashes(ByteView bytes) {
  std::vector<MapHash> hashes(bytes.size() / kMapHashLen);
  for (std::size_t i = 0; i < hashes.size(); ++i) hashes[i] = map_hash_at(bytes, i);
  return hashes;
}

Bytes encode_advertisement(const Advertisement& advertisement) {
  msgpack::Writer writer;
  // Has to equal the number of key and value pairs written below. The key q is therefore written
  // even without a value, with nil in its place.
  writer.map_header(11);
  const auto key = [&](std::string_view name) { writer.str(name); };
  key("t");
  writer.uint(advertisement.transfer_size);
  key("d");
  writer.uint(advertisement.data_size);
  key("n");
  writer.uint(advertisement.part_count);
  key("h");
  writer.bin(advertisement.resource_hash);
  key("r");
  writer.bin(advertisement.random_hash);
  key("o");
  writer.bin(advertisement.original_hash);
  key("i");
  writer.uint(advertisement.segment_index);
  key("l");
  writer.uint(advertisement.segment_total);
  key("q");
  if (advertisement.q) {
    writer.bin(*advertisement.q);
  } else {
    writer.nil();
  }
  key("f");
  writer.uint(advertisement.flags);
  key("m");
  writer.bin(advertisement.map_hashes);
  return finished(std::move(writer));
}

Result<Advertisement, GatewayError> decode_advertisement(ByteView payload) {
  auto wire = msgpack::decode<msgpack::Record<AdvWire>>(payload);
  if (!wire) return unexpected(GatewayError::truncated());
  Advertisement advertisement;
  // MessagePack byte strings carry any length, so the three fixed-size hashes are checked here. A
  // wrong length gives the same error as a payload that does not decode.
  if (!copy_exact(wire->h, advertisement.resource_hash) || !copy_exact(wire->r, advertisement.random_hash) ||
      !copy_exact(wire->o, advertisement.original_hash)) {
    return unexpected(GatewayError::truncated());
  }
  advertisement.transfer_size = wire->t;
  advertisement.data_size = wire->d;
  advertisement.part_count = wire->n;
  advertisement.segment_index = wire->i;
  advertisement.segment_total = wire->l;
  advertisement.q = std::move(wire->q);
  advertisement.flags = wire->f;
  advertisement.map_hashes = std::move(wire->m);
  return advertisement;
}

Bytes encode_resource_request(const ResourceRequest& request) {
  Bytes out;
  // Reserves for the longer of the two headers, which is enough for either layout.
  out.reserve(kExhaustedRequestHeader + request.map_hashes.size() * kMapHashLen);
  if (request.exhausted) {
    out.push_back(kExhaustedMarker);
    // A missing hash is sent as 0 to keep the header at its fixed length. The receiver then sees a
    // last_map_hash of 0, not an absent one.
    append_map_hash(out, request.last_map_hash.value_or(0));
  } else {
    out.push_back(0x00);
  }
  out.insert(out.end(), request.resource_hash.begin(), request.resource_hash.end());
  for (MapHash hash : request.map_hashes) append_map_hash(out, hash);
  return out;
}

Result<ResourceRequest, GatewayError> decode_resource_request(ByteView payload) {
  if (payload.empty()) return unexpected(GatewayError::truncated());
  ResourceRequest request;
  request.exhausted = payload[0] == kExhaustedMarker;
  const std::size_t header = request.exhausted ? kExhaustedRequestHeader : kPlainRequestHeader;
  // A single remainder test covers both layouts: beyond the marker byte there are 32 bytes of
  // resource hash, a multiple of kMapHashLen, and whole map hashes. A plain request with three
  // hashes has 33 + 3 * kMapHashLen bytes and leaves 1. The size test comes first in importance
  // for the reads below, which do not check bounds.
  if (payload.size() < header || payload.size() % kMapHashLen != 1) return unexpected(GatewayError::truncated());
  if (request.exhausted) request.last_map_hash = map_hash_at(payload.subspan(1), 0);
  // Resolves to offset 1 in a plain request and 1 + kMapHashLen in an exhausted one.
  request.resource_hash = hash_at(payload, header - 32);
  request.map_hashes = split_map_hashes(payload.subspan(header));
  return request;
}

Bytes encode_hashmap_update(const HashmapUpdate& update) {
  msgpack::Writer writer;
  writer.array_header(2);
  writer.uint(update.segment);
  writer.bin(update.map_hashes);
  Bytes tail = finished(std::move(writer));
  // The resource hash goes in front as raw bytes, outside the MessagePack array, so the decoder
  // can take it by position and start decoding at byte 32.
  Bytes out(update.resource_hash.begin(), update.resource_hash.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

Result<HashmapUpdate, GatewayError> decode_hashmap_update(ByteView payload) {
  // Needed before both subspan(32) and hash_at, neither of which may go past the end of the
  // payload.
  if (payload.size() < 32) return unexpected(GatewayError::truncated());
  auto tuple = msgpack::decode<msgpack::Record<SegmentTuple>>(payload.subspan(32));
  // Refuses a partial hash at the end, so later splitting loses no bytes. An empty list passes.
  if (!tuple || tuple->map_hashes.size() % kMapHashLen != 0) return unexpected(GatewayError::truncated());
  return HashmapUpdate{hash_at(payload, 0), tuple->segment, std::move(tuple->map_hashes)};
}

// The two hashes stand back to back without tag or length, so their order is all that tells them
// apart.
Bytes encode_resource_proof(const Hash32& resource_hash, const Hash32& proof) {
  Bytes out(resource_hash.begin(), resource_hash.end());
  out.insert(out.end(), proof.begin(), proof.end());
  return out;
}

}  // namespace nimbor::gateway::resource
