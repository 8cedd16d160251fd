/*
 * Decodes MessagePack from a byte view, one value at a time. A marker byte is turned into a Head,
 * which holds a scalar's value, a view of a string's bytes, or just the element count of a
 * container; the typed readers then accept the head or build an error from it. Elements of arrays
 * and maps stay in the input for the caller to read next. All reads share one position, one
 * put-back marker and one nesting budget, so whoever finishes a container must call leave to give
 * its level back.
 */
#include "nimbor/iface/msgpack/reader.hpp"

#include <bit>
#include <limits>

#include "msgpack/text_forms.hpp"
#include "nimbor/iface/debug.hpp"

namespace nimbor::iface::msgpack {
namespace {

using Kind = Head::Kind;

// Copies nothing: the text is valid only while the bytes under it are, and it may hold invalid
// UTF-8.
std::string_view as_text(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string integer_text(std::uint64_t value) {
  return "integer `" + std::to_string(value) + "`";
}
std::string integer_text(std::int64_t value) {
  return "integer `" + std::to_string(value) + "`";
}

// Covers the small integers held in the marker itself, nil, the two booleans, and the float and
// integer markers from 0xCA to 0xD3. Strings, binaries, arrays, maps and extensions are left out.
bool is_scalar_marker(std::uint8_t m) {
  if (m <= 0x7F || m >= 0xE0) return true;
  return m == 0xC0 || m == 0xC2 || m == 0xC3 || (m >= 0xCA && m <= 0xD3);
}

// The unsigned readers: any integer marker whose value fits.
template <class T>
Decoded<T> read_unsigned(Reader& reader, std::string_view name) {
  // The encoded width does not matter, only the value. For a u8, 0xCC 0x07 and the signed form
  // 0xD0 0x07 both give 7, while 0xCD 0x01 0x00 is 256 and is refused as an invalid value.
  auto head = reader.scalar();
  if (!head) return unexpected(head.error());
  constexpr auto most = std::numeric_limits<T>::max();
  switch (head->kind) {
    case Kind::Unsigned:
      if (head->unsigned_value <= most) return static_cast<T>(head->unsigned_value);
      return unexpected(invalid_value(integer_text(head->unsigned_value), name));
    case Kind::Signed:
      // The sign is tested first, since a negative number cast to unsigned would become a huge
      // one.
      if (head->signed_value >= 0 && static_cast<std::uint64_t>(head->signed_value) <= most) {
        return static_cast<T>(head->signed_value);
      }
      return unexpected(invalid_value(integer_text(head->signed_value), name));
    default:
      return unexpected(refuse_type(*head, name));
  }
}

}  // namespace

Decoded<std::uint8_t> Reader::marker() {
  // A marker that was put back is served first. pos_ already stands after it, so it must be
  // collected here before take or payload reads the bytes that follow.
  if (ahead_) {
    const std::uint8_t m = *ahead_;
    ahead_.reset();
    return m;
  }
  if (pos_ >= input_.size()) return unexpected(DecodeError::marker_read());
  return input_[pos_++];
}

Decoded<ByteView> Reader::take(std::size_t count) {
  // pos_ never exceeds the input size, so the subtraction cannot wrap, whereas pos_ + count could.
  if (input_.size() - pos_ < count) return unexpected(DecodeError::data_cut_short());
  const ByteView bytes = input_.subspan(pos_, count);
  pos_ += count;
  return bytes;
}

// Like take, but for lengths the input itself declares, with an error of its own. The comparison
// is made in 64 bits before the cast to size_t, so a large length cannot be cut down to one that
// seems to fit.
Decoded<ByteView> Reader::payload(std::uint64_t declared) {
  if (declared > input_.size() - pos_) return unexpected(DecodeError::data_past_end());
  const ByteView bytes = input_.subspan(pos_, static_cast<std::size_t>(declared));
  pos_ += static_cast<std::size_t>(declared);
  return bytes;
}

template <class T>
Decoded<T> Reader::big_endian() {
  auto bytes = take(sizeof(T));
  if (!bytes) return unexpected(bytes.error());
  T value = 0;
  // Each step moves the earlier bytes up by eight bits: 0x01 then 0x02 gives 1, then 1 * 256 + 2 =
  // 258.
  for (const std::uint8_t b : *bytes) value = static_cast<T>((value << 8) | b);
  return value;
}

// Expects a map marker that has already been consumed. It does not touch the nesting budget, so a
// caller that uses it instead of any has no level to give back.
Decoded<std::uint64_t> Reader::map_length(std::uint8_t m) {
  if (m == 0xDE) return big_endian<std::uint16_t>();
  if (m == 0xDF) return big_endian<std::uint32_t>();
  // The short form keeps its count in the low four bits: 0x83 means three entries.
  return m & 0x0F;
}

Decoded<void> Reader::enter() {
  // The budget is lowered before the test, so a budget of 3 allows two open containers and the
  // third fails.
  if (--budget_ == 0) return unexpected(DecodeError::depth_limit());
  return {};
}

Decoded<Head> Reader::any() {
  auto m = marker();
  if (!m) return unexpected(m.error());
  return head_of(*m);
}

Decoded<Head> Reader::scalar() {
  auto m = marker();
  if (!m) return unexpected(m.error());
  // Refusing here, before head_of runs, means a string or container met where a scalar belongs is
  // reported by its marker alone, with no length read and no budget spent.
  if (!is_scalar_marker(*m)) return unexpected(DecodeError::wrong_marker(*m));
  return head_of(*m);
}

// Ranges packed into the marker are tested first, in ascending order, so each test relies on the
// ones before it; the switch handles the markers that remain. For extensions the type byte and
// data are left unread.
Decoded<Head> Reader::head_of(std::uint8_t m) {
  Head head;
  head.marker = m;
  auto set_unsigned = [&](auto value) -> Decoded<Head> {
    if (!value) return unexpected(value.error());
    head.kind = Kind::Unsigned;
    head.unsigned_value = *value;
    return head;
  };
  auto set_signed = [&](auto value) -> Decoded<Head> {
    if (!value) return unexpected(value.error());
    head.kind = Kind::Signed;
    // The bits arrive unsigned and are first cast to the signed type of the same width, so the
    // sign is extended when widened to 64 bits. The byte 0xFF after 0xD0 becomes int8 -1 and then
    // -1, not 255.
    head.signed_value = static_cast<std::make_signed_t<typename decltype(value)::value_type>>(*value);
    return head;
  };
  auto set_bytes = [&](Kind kind, auto length) -> Decoded<Head> {
    if (!length) return unexpected(length.error());
    // The bytes are a view into the input, not a copy.
    auto bytes = payload(*length);
    if (!bytes) return unexpected(bytes.error());
    head.kind = kind;
    head.bytes = *bytes;
    return head;
  };
  // Arrays, maps and extensions lower the nesting budget once their length is known.
  auto set_container = [&](Kind kind, auto count) -> Decoded<Head> {
    if (!count) return unexpected(count.error());
    if (auto entered = enter(); !entered) return unexpected(entered.error());
    head.kind = kind;
    head.unsigned_value = *count;
    return head;
  };
  auto fixed = [](std::uint64_t n) { return Decoded<std::uint64_t>(n); };

  if (m <= 0x7F) return set_unsigned(fixed(m));
  if (m >= 0xE0) {
    head.kind = Kind::Signed;
    // The marker is itself the number in two's complement: 0xFF is -1 and 0xE0 is -32.
    head.signed_value = static_cast<std::int8_t>(m);
    return head;
  }
  if (m <= 0x8F) return set_container(Kind::Map, fixed(m & 0x0F));
  if (m <= 0x9F) return set_container(Kind::Array, fixed(m & 0x0F));
  // The low five bits are the length, so 0xA3 starts a string of three bytes.
  if (m <= 0xBF) return set_bytes(Kind::Str, fixed(m & 0x1F));
  switch (m) {
    case 0xC0:
      head.kind = Kind::Nil;
      return head;
    case 0xC2:
    case 0xC3:
      head.kind = Kind::Bool;
      head.boolean = m == 0xC3;
      return head;
    case 0xC4:
      return set_bytes(Kind::Bin, big_endian<std::uint8_t>());
    case 0xC5:
      return set_bytes(Kind::Bin, big_endian<std::uint16_t>());
    case 0xC6:
      return set_bytes(Kind::Bin, big_endian<std::uint32_t>());
    case 0xC7:
      return set_container(Kind::Ext, big_endian<std::uint8_t>());
    case 0xC8:
      return set_container(Kind::Ext, big_endian<std::uint16_t>());
    case 0xC9:
      return set_container(Kind::Ext, big_endian<std::uint32_t>());
    case 0xCA: {
      auto bits = big_endian<std::uint32_t>();
      if (!bits) return unexpected(bits.error());
      head.kind = Kind::Float;
      // The bits are reinterpreted as a float and then widened to double, which keeps the value
      // exactly.
      head.float_value = std::bit_cast<float>(*bits);
      return head;
    }
    case 0xCB: {
      auto bits = big_endian<std::uint64_t>();
      if (!bits) return unexpected(bits.error());
      head.kind = Kind::Float;
      head.float_value = std::bit_cast<double>(*bits);
      return head;
    }
    case 0xCC:
      return set_unsigned(big_endian<std::uint8_t>());
    case 0xCD:
      return set_unsigned(big_endian<std::uint16_t>());
    case 0xCE:
      return set_unsigned(big_endian<std::uint32_t>());
    case 0xCF:
      return set_unsigned(big_endian<std::uint64_t>());
    case 0xD0:
      return set_signed(big_endian<std::uint8_t>());
    case 0xD1:
      return set_signed(big_endian<std::uint16_t>());
    case 0xD2:
      return set_signed(big_endian<std::uint32_t>());
    case 0xD3:
      return set_signed(big_endian<std::uint64_t>());
    case 0xD4:
      return set_container(Kind::Ext, fixed(1));
    case 0xD5:
      return set_container(Kind::Ext, fixed(2));
    case 0xD6:
      return set_container(Kind::Ext, fixed(4));
    case 0xD7:
      return set_container(Kind::Ext, fixed(8));
    case 0xD8:
      return set_container(Kind::Ext, fixed(16));
    case 0xD9:
      return set_bytes(Kind::Str, big_endian<std::uint8_t>());
    case 0xDA:
      return set_bytes(Kind::Str, big_endian<std::uint16_t>());
    case 0xDB:
      return set_bytes(Kind::Str, big_endian<std::uint32_t>());
    case 0xDC:
      return set_container(Kind::Array, big_endian<std::uint16_t>());
    case 0xDD:
      return set_container(Kind::Array, big_endian<std::uint32_t>());
    case 0xDE:
      return set_container(Kind::Map, big_endian<std::uint16_t>());
    case 0xDF:
      return set_container(Kind::Map, big_endian<std::uint32_t>());
    default:
      return unexpected(DecodeError::wrong_marker(m));  // 0xC1
  }
}

// Reads one whole value and drops it, calling itself for nested ones. The recursion is bounded
// because any spends budget on each container and fails when it runs out.
Decoded<void> Reader::skip() {
  auto head = any();
  if (!head) return unexpected(head.error());
  switch (head->kind) {
    case Kind::Array:
      for (std::uint64_t i = 0; i < head->unsigned_value; ++i) {
        if (auto skipped = skip(); !skipped) return skipped;
      }
      break;
    case Kind::Map:
      for (std::uint64_t i = 0; i < head->unsigned_value; ++i) {
        // A map's count is in entries, so each turn skips two values.
        if (auto key = skip(); !key) return key;
        if (auto value = skip(); !value) return value;
      }
      break;
    case Kind::Ext: {
      // The declared length leaves out the type byte, which is therefore read separately.
      if (auto type = take(1); !type) return unexpected(type.error());
      if (auto data = payload(head->unsigned_value); !data) return unexpected(data.error());
      break;
    }
    default:
      // Scalars, strings and binaries spent no budget, so they must return before the leave below.
      return {};
  }
  leave();
  return {};
}

std::string describe(const Head& head) {
  switch (head.kind) {
    case Kind::Nil:
      return "unit value";
    case Kind::Bool:
      return head.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return integer_text(head.unsigned_value);
    case Kind::Signed:
      return integer_text(head.signed_value);
    case Kind::Float:
      return "floating point `" + float_text(head.float_value) + "`";
    case Kind::Str:
      return "string " + debug_string(as_text(head.bytes));
    case Kind::Bin:
      return "byte array";
    case Kind::Array:
      return "sequence";
    case Kind::Map:
      return "map";
    case Kind::Ext:
      return "newtype struct";
  }
  return {};
}

DecodeError refuse_type(const Head& head, std::string_view expected) {
  if (head.kind == Kind::Str) {
    // A string that is not valid UTF-8 is reported as such, ahead of the type mismatch, because
    // its text could not be quoted faithfully in the message.
    if (const auto fault = find_utf8_fault(head.bytes)) return DecodeError::invalid_utf8(utf8_fault_text(*fault));
  }
  return invalid_type(describe(head), expected);
}

DecodeError refuse_byte(std::uint8_t byte, std::string_view expected) {
  return invalid_type(integer_text(std::uint64_t{byte}), expected);
}

Decoded<std::string> Text::read(Reader& reader) {
  auto head = reader.any();
  if (!head) return unexpected(head.error());
  // Binary data is accepted as text when it is valid UTF-8. If it is not, a binary gets an invalid
  // value error, while a string falls through to refuse_type, which finds the fault again and
  // reports it.
  if (head->kind == Kind::Str || head->kind == Kind::Bin) {
    if (!find_utf8_fault(head->bytes)) return std::string(as_text(head->bytes));
    if (head->kind == Kind::Bin) return unexpected(invalid_value("byte array", "a string"));
  }
  return unexpected(refuse_type(*head, "a string"));
}

Decoded<Bytes> ByteString::read(Reader& reader) {
  auto head = reader.any();
  if (!head) return unexpected(head.error());
  switch (head->kind) {
    case Kind::Str:
    case Kind::Bin:
      return Bytes(head->bytes.begin(), head->bytes.end());
    case Kind::Array: {
      Bytes bytes;
      // The count comes from the input and can reach about four billion, so the advance
      // reservation is capped; a longer array that really is there still grows by push_back.
      bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(head->unsigned_value, 4096)));
      for (std::uint64_t i = 0; i < head->unsigned_value; ++i) {
        auto byte = U8::read(reader);
        if (!byte) return unexpected(byte.error());
        bytes.push_back(*byte);
      }
      // Gives back the level that any took for this array.
      reader.leave();
      return bytes;
    }
    default:
      return unexpected(refuse_type(*head, "byte array"));
  }
}

Decoded<std::uint8_t> U8::read(Reader& reader) {
  return read_unsigned<std::uint8_t>(reader, "u8");
}
Decoded<std::uint32_t> U32::read(Reader& reader) {
  return read_unsigned<std::uint32_t>(reader, "u32");
}
Decoded<std::uint64_t> U64::read(Reader& reader) {
  return read_unsigned<std::uint64_t>(reader, "u64");
}

Decoded<std::int64_t> I64::read(Reader& reader) {
  auto head = reader.scalar();
  if (!head) return unexpected(head.error());
  switch (head->kind) {
    case Kind::Signed:
      return head->signed_value;
    case Kind::Unsigned:
      // Values up to 9223372036854775807 fit; a larger one would turn negative in the cast.
      if (head->unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(head->unsigned_value);
      }
      return unexpected(invalid_value(integer_text(head->unsigned_value), "i64"));
    default:
      return unexpected(refuse_type(*head, "i64"));
  }
}

Decoded<double> F64::read(Reader& reader) {
  auto head = reader.scalar();
  if (!head) return unexpected(head.error());
  switch (head->kind) {
    case Kind::Float:
      return head->float_value;
    case Kind::Unsigned:
      // Integers are accepted for a float field. Beyond 2^53 not every integer has an exact
      // double, so such values may be rounded.
      return static_cast<double>(head->unsigned_value);
    case Kind::Signed:
      return static_cast<double>(head->signed_value);
    default:
      return unexpected(refuse_type(*head, "f64"));
  }
}

Decoded<bool> Boolean::read(Reader& reader) {
  auto head = reader.scalar();
  if (!head) return unexpected(head.error());
  if (head->kind == Kind::Bool) return head->boolean;
  return unexpected(refuse_type(*head, "a boolean"));
}

// Accepts a field by position or by name. An unknown position or name is an empty optional rather
// than an error, leaving the choice to the caller, who must still consume the field's value. With
// names {"a", "b"}, both 1 and "b" give index 1, and 2 gives nothing.
Decoded<std::optional<std::size_t>> read_field_key(Reader& reader, std::span<const std::string_view> names) {
  auto head = reader.any();
  if (!head) return unexpected(head.error());
  switch (head->kind) {
    case Kind::Unsigned:
      if (head->unsigned_value < names.size()) return std::optional<std::size_t>(head->unsigned_value);
      return std::optional<std::size_t>();
    case Kind::Str:
    case Kind::Bin:
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (as_text(head->bytes) == names[i]) return std::optional<std::size_t>(i);
      }
      return std::optional<std::size_t>();
    default:
      return unexpected(refuse_type(*head, "field identifier"));
  }
}

namespace {

Decoded<std::size_t> read_variant_name(Reader& reader, std::span<const VariantDef> variants) {
  auto head = reader.any();
  if (!head) return unexpected(head.error());
  switch (head->kind) {
    case Kind::Unsigned:
      if (head->unsigned_value < variants.size()) return static_cast<std::size_t>(head->unsigned_value);
      return unexpected(invalid_value(integer_text(head->unsigned_value),
                                      "variant index 0 <= i < " + std::to_string(variants.size())));
    case Kind::Str:
    case Kind::Bin: {
      // Collected while searching, so by the time no name has matched the list is complete for the
      // error message.
      std::vector<std::string_view> names;
      for (std::size_t i = 0; i < variants.size(); ++i) {
        if (as_text(head->bytes) == variants[i].name) return i;
        names.push_back(variants[i].name);
      }
      return unexpected(unknown_variant(utf8_lossy(head->bytes), names));
    }
    default:
      return unexpected(refuse_type(*head, "variant identifier"));
  }
}

bool is_map_marker(std::uint8_t m) {
  return (m >= 0x80 && m <= 0x8F) || m == 0xDE || m == 0xDF;
}

}  // namespace

// Expects a variant as a map with one entry, its name or index as the key. On success the reader
// stands at the entry's value, which the caller reads according to the index returned.
Decoded<std::size_t> read_variant(Reader& reader, std::span<const VariantDef> variants) {
  auto m = reader.marker();
  if (!m) return unexpected(m.error());
  if (!is_map_marker(*m)) {
    // A bare name carries no data and always ends in an error here. The marker goes back so that
    // the name can still be read in full: an unknown variant is reported first, and a known one by
    // the shape it should have had.
    reader.put_back(*m);
    auto index = read_variant_name(reader, variants);
    if (!index) return index;
    const bool is_struct = variants[*index].shape == VariantShape::Struct;
    return unexpected(invalid_type("unit variant", is_struct ? "struct variant" : "newtype variant"));
  }
  auto entries = reader.map_length(*m);
  if (!entries) return unexpected(entries.error());
  // Any other count is refused, zero included, whichever of the map forms was used to write it.
  if (*entries != 1) return unexpected(DecodeError::array_length(*entries));
  return read_variant_name(reader, variants);
}

}  // namespace nimbor::iface::msgpack
