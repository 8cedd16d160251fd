/*
 * Decodes MessagePack values from a byte view. marker() takes one byte, head_of() turns it and any
 * number, length or payload behind it into a Head, and the typed readers accept or refuse that
 * Head. String and binary payloads are consumed together with the head, while array elements, map
 * entries and extension data stay in the input for the caller. Each such container head also
 * lowers a shared nesting budget, so the code that consumes the contents must call leave() when it
 * is done.
 */
#include "nimbor/gateway/msgpack/reader.hpp"

#include <bit>
#include <limits>

#include "msgpack/text_forms.hpp"
#include "nimbor/gateway/debug.hpp"
#include "nimbor/gateway/utf8.hpp"

namespace nimbor::gateway::msgpack {
namespace {

using Kind = Head::Kind;

std::string_view as_text(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string integer_text(std::uint64_t value) {
  return "integer `" + std::to_string(value) + "`";
}
std::string integer_text(std::int64_t value) {
  return "integer `" + std::to_string(value) + "`";
}

// Covers nil, the booleans, floats and integers. Nil and booleans pass even for number readers, so
// those report an invalid type for them, whereas a string or container is reported as a wrong
// marker.
bool is_scalar_marker(std::uint8_t m) {
  if (m <= 0x7F || m >= 0xE0) return true;
  return m == 0xC0 || m == 0xC2 || m == 0xC3 || (m >= 0xCA && m <= 0xD3);
}

// The unsigned readers: any integer marker whose value fits.
template <class T>
Decoded<T> read_unsigned(Reader& reader, std::string_view name) {
  Head head;
  if (auto read = reader.scalar(head); !read) return unexpected(read.error());
  constexpr auto most = std::numeric_limits<T>::max();
  // The marker's signedness does not matter, only the value: 0xD0 0x05 is a signed 5 and reads as
  // a u8, while -1 or 256 is an invalid value for it.
  switch (head.kind) {
    case Kind::Unsigned:
      if (head.unsigned_value <= most) return static_cast<T>(head.unsigned_value);
      return unexpected(invalid_value(integer_text(head.unsigned_value), name));
    case Kind::Signed:
      if (head.signed_value >= 0 && static_cast<std::uint64_t>(head.signed_value) <= most) {
        return static_cast<T>(head.signed_value);
      }
      return unexpected(invalid_value(integer_text(head.signed_value), name));
    default:
      return unexpected(refuse_type(head, name));
  }
}

}  // namespace

Decoded<std::uint8_t> Reader::marker() {
  // A marker that was put back comes first. pos_ already stands behind it, so it must not advance
  // again.
  if (ahead_) {
    const std::uint8_t m = *ahead_;
    ahead_.reset();
    return m;
  }
  if (pos_ >= input_.size()) return unexpected(DecodeError::marker_read());
  return input_[pos_++];
}

// Expects a map marker the caller has already taken. The short form holds the count in its low
// four bits, so 0x82 gives 2; for 0xDE and 0xDF number() replaces n with the 2-byte or 4-byte
// count. The nesting budget is not touched here, so no leave() belongs to this call.
Decoded<std::uint64_t> Reader::map_length(std::uint8_t m) {
  std::uint64_t n = m & 0x0F;
  if ((m == 0xDE || m == 0xDF) && !number(m == 0xDE ? 2 : 4, n)) return unexpected(DecodeError::data_cut_short());
  return n;
}

// The decrement comes before the test, so a budget of 3 admits two nested containers and refuses
// the third.
Decoded<void> Reader::enter() {
  if (--budget_ == 0) return unexpected(DecodeError::depth_limit());
  return {};
}

Decoded<void> Reader::any(Head& head) {
  auto m = marker();
  if (!m) return unexpected(m.error());
  return head_of(*m, head);
}

// The marker is checked before head_of() runs, so a refused string or container has no payload
// consumed and does not lower the budget. The marker itself is gone from the input either way.
Decoded<void> Reader::scalar(Head& head) {
  auto m = marker();
  if (!m) return unexpected(m.error());
  if (!is_scalar_marker(*m)) return unexpected(DecodeError::wrong_marker(*m));
  return head_of(*m, head);
}

// Reads `bytes` big-endian bytes as an unsigned number; false when the input is shorter.
bool Reader::number(std::size_t bytes, std::uint64_t& out) {
  // Comparing with the bytes that remain avoids an overflowing sum, and relies on pos_ never
  // passing the end. On failure neither pos_ nor `out` changes.
  if (input_.size() - pos_ < bytes) return false;
  std::uint64_t value = 0;
  // Each step moves the earlier bytes up by eight bits: 0x01 0x2C becomes 1 * 256 + 44 = 300.
  for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | input_[pos_ + i];
  pos_ += bytes;
  out = value;
  return true;
}

// Fills the caller's Head: building one here and returning it by value costs a store-forwarding stall per value.
Decoded<void> Reader::head_of(std::uint8_t m, Head& head) {
  // Clears whatever an earlier read left, since the branches below set only the fields that belong
  // to their kind.
  head = Head{};
  std::uint64_t n = 0;
  enum class Then { Done, Payload, Container };
  Then then = Then::Done;
  std::size_t width = 0;  // bytes of the length or number after the marker

  if (m <= 0x7F) {
    head.kind = Kind::Unsigned;
    head.unsigned_value = m;
  } else if (m >= 0xE0) {
    head.kind = Kind::Signed;
    // The cast to a signed byte restores the sign, so 0xE0 becomes -32.
    head.signed_value = static_cast<std::int8_t>(m);
  } else if (m <= 0x8F) {
    head.kind = Kind::Map;
    n = m & 0x0F;
    then = Then::Container;
  } else if (m <= 0x9F) {
    head.kind = Kind::Array;
    n = m & 0x0F;
    then = Then::Container;
  } else if (m <= 0xBF) {
    head.kind = Kind::Str;
    n = m & 0x1F;
    then = Then::Payload;
  } else {
    switch (m) {
      case 0xC0:
        head.kind = Kind::Nil;
        break;
      case 0xC2:
      case 0xC3:
        head.kind = Kind::Bool;
        head.boolean = m == 0xC3;
        break;
      case 0xC4:
      case 0xC5:
      case 0xC6:
        head.kind = Kind::Bin;
        // The three markers of this group stand for lengths of 1, 2 and 4 bytes: 0xC5 gives 1 << 1
        // = 2. The extension and string groups below use the same scheme.
        width = std::size_t{1} << (m - 0xC4);
        then = Then::Payload;
        break;
      case 0xC7:
      case 0xC8:
      case 0xC9:
        head.kind = Kind::Ext;
        width = std::size_t{1} << (m - 0xC7);
        then = Then::Container;
        break;
      case 0xCA:
      case 0xCB: {
        std::uint64_t bits = 0;
        if (!number(m == 0xCA ? 4 : 8, bits)) return unexpected(DecodeError::data_cut_short());
        head.kind = Kind::Float;
        // The bits are reinterpreted, not converted. A 32-bit float is then widened, which keeps
        // its value exactly.
        head.float_value = m == 0xCA ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)))
                                     : std::bit_cast<double>(bits);
        break;
      }
      case 0xCC:
      case 0xCD:
      case 0xCE:
      case 0xCF:
        if (!number(std::size_t{1} << (m - 0xCC), head.unsigned_value)) {
          return unexpected(DecodeError::data_cut_short());
        }
        head.kind = Kind::Unsigned;
        break;
      case 0xD0:
      case 0xD1:
      case 0xD2:
      case 0xD3: {
        // For 0xD1 this is 2 bytes. With raw 0xFFFE the shift is 48, which puts the number's sign
        // bit at bit 63, and shifting back down copies it into the upper bits to give -2.
        const std::size_t bytes = std::size_t{1} << (m - 0xD0);
        std::uint64_t raw = 0;
        if (!number(bytes, raw)) return unexpected(DecodeError::data_cut_short());
        // Sign-extend from the number's own width.
        const unsigned shift = static_cast<unsigned>(64 - 8 * bytes);
        head.kind = Kind::Signed;
        head.signed_value = static_cast<std::int64_t>(raw << shift) >> shift;
        break;
      }
      case 0xD4:
      case 0xD5:
      case 0xD6:
      case 0xD7:
      case 0xD8:
        head.kind = Kind::Ext;
        // These markers imply the data size themselves: 0xD4 means 1 byte and 0xD8 means 1 << 4 =
        // 16.
        n = std::uint64_t{1} << (m - 0xD4);
        then = Then::Container;
        break;
      case 0xD9:
      case 0xDA:
      case 0xDB:
        head.kind = Kind::Str;
        width = std::size_t{1} << (m - 0xD9);
        then = Then::Payload;
        break;
      case 0xDC:
      case 0xDD:
        head.kind = Kind::Array;
        width = m == 0xDC ? 2 : 4;
        then = Then::Container;
        break;
      case 0xDE:
      case 0xDF:
        head.kind = Kind::Map;
        width = m == 0xDE ? 2 : 4;
        then = Then::Container;
        break;
      default:  // 0xC1
        return unexpected(DecodeError::wrong_marker(m));
    }
  }
  // A width of zero means that n was already taken from the marker, or that the value has no
  // length at all.
  if (width != 0 && !number(width, n)) return unexpected(DecodeError::data_cut_short());
  if (then == Then::Payload) {
    // The claimed length must be checked before subspan(), which has no bounds check of its own.
    // The resulting bytes are a view into the input, not a copy, so they are valid only as long as
    // the input is.
    if (n > input_.size() - pos_) return unexpected(DecodeError::data_past_end());
    head.bytes = input_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
  } else if (then == Then::Container) {
    // Arrays, maps and extensions lower the nesting budget once their length is known.
    if (auto entered = enter(); !entered) return unexpected(entered.error());
    // The same field that holds an unsigned number holds the size of a container: elements for an
    // array, key and value pairs for a map, data bytes for an extension.
    head.unsigned_value = n;
  }
  return {};
}

// Steps over one complete value by recursing into its contents. The depth of recursion is bounded
// by the nesting budget, because any() fails once a container would use it up.
Decoded<void> Reader::skip() {
  Head head;
  if (auto read = any(head); !read) return unexpected(read.error());
  switch (head.kind) {
    case Kind::Array:
      // The count comes from the input and may be far larger than what follows; the loop then ends
      // with an error at the first element whose marker cannot be read.
      for (std::uint64_t i = 0; i < head.unsigned_value; ++i) {
        if (auto skipped = skip(); !skipped) return skipped;
      }
      break;
    case Kind::Map:
      for (std::uint64_t i = 0; i < head.unsigned_value; ++i) {
        if (auto key = skip(); !key) return key;
        if (auto value = skip(); !value) return value;
      }
      break;
    case Kind::Ext: {
      std::uint64_t type = 0;
      // The type byte is not counted in the extension's length, so it is read separately. An 0xD4
      // extension therefore takes three bytes: marker, type and one byte of data.
      if (!number(1, type)) return unexpected(DecodeError::data_cut_short());
      if (head.unsigned_value > input_.size() - pos_) return unexpected(DecodeError::data_past_end());
      pos_ += static_cast<std::size_t>(head.unsigned_value);
      break;
    }
    default:
      return {};
  }
  // Reached only for arrays, maps and extensions, the kinds that lowered the budget. The other
  // kinds return from the default case, since an extra leave() would unbalance the budget.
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

// A string that is not valid UTF-8 is reported as such, whatever type was expected. This also
// means describe() only quotes well-formed text when called from here.
DecodeError refuse_type(const Head& head, std::string_view expected) {
  if (head.kind == Kind::Str) {
    if (const auto fault = find_utf8_fault(head.bytes)) return DecodeError::invalid_utf8(utf8_fault_text(*fault));
  }
  return invalid_type(describe(head), expected);
}

DecodeError refuse_byte(std::uint8_t byte, std::string_view expected) {
  return invalid_type(integer_text(std::uint64_t{byte}), expected);
}

// Accepts binary data as well as strings, provided the bytes are UTF-8. A malformed string falls
// through to refuse_type(), which names the fault; malformed binary needs its own error here
// because refuse_type() checks only strings.
Decoded<std::string> Text::read(Reader& reader) {
  Head head;
  if (auto read = reader.any(head); !read) return unexpected(read.error());
  if (head.kind == Kind::Str || head.kind == Kind::Bin) {
    if (!find_utf8_fault(head.bytes)) return std::string(as_text(head.bytes));
    if (head.kind == Kind::Bin) return unexpected(invalid_value("byte array", "a string"));
  }
  return unexpected(refuse_type(head, "a string"));
}

Decoded<Bytes> ByteString::read(Reader& reader) {
  Head head;
  if (auto read = reader.any(head); !read) return unexpected(read.error());
  switch (head.kind) {
    case Kind::Str:
    case Kind::Bin:
      return Bytes(head.bytes.begin(), head.bytes.end());
    case Kind::Array: {
      Bytes bytes;
      // The element count is only a claim and can reach 2^32 - 1, so at most 4096 bytes are
      // reserved up front. Longer arrays still decode, growing as elements actually arrive.
      bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(head.unsigned_value, 4096)));
      for (std::uint64_t i = 0; i < head.unsigned_value; ++i) {
        auto byte = U8::read(reader);
        if (!byte) return unexpected(byte.error());
        bytes.push_back(*byte);
      }
      // Balances the budget that any() lowered for the array head.
      reader.leave();
      return bytes;
    }
    default:
      return unexpected(refuse_type(head, "byte array"));
  }
}

template <class T>
Decoded<T> Unsigned<T>::read(Reader& reader) {
  constexpr std::string_view name = sizeof(T) == 1 ? "u8" : sizeof(T) == 4 ? "u32" : "u64";
  return read_unsigned<T>(reader, name);
}
// The template body is visible only in this source, so other code can link just these three
// widths. A new width needs an instantiation here and its own name above, where sizes other than 1
// and 4 are called "u64".
template struct Unsigned<std::uint8_t>;
template struct Unsigned<std::uint32_t>;
template struct Unsigned<std::uint64_t>;

Decoded<std::int64_t> I64::read(Reader& reader) {
  Head head;
  if (auto read = reader.scalar(head); !read) return unexpected(read.error());
  switch (head.kind) {
    case Kind::Signed:
      return head.signed_value;
    case Kind::Unsigned:
      // Unsigned markers reach 2^64 - 1, so values above 2^63 - 1 are refused instead of wrapping
      // to negative numbers.
      if (head.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(head.unsigned_value);
      }
      return unexpected(invalid_value(integer_text(head.unsigned_value), "i64"));
    default:
      return unexpected(refuse_type(head, "i64"));
  }
}

Decoded<double> F64::read(Reader& reader) {
  Head head;
  if (auto read = reader.scalar(head); !read) return unexpected(read.error());
  switch (head.kind) {
    case Kind::Float:
      return head.float_value;
    case Kind::Unsigned:
      // Integers are accepted as floats. Above 2^53 in magnitude the conversion may round.
      return static_cast<double>(head.unsigned_value);
    case Kind::Signed:
      return static_cast<double>(head.signed_value);
    default:
      return unexpected(refuse_type(head, "f64"));
  }
}

Decoded<bool> Boolean::read(Reader& reader) {
  Head head;
  if (auto read = reader.scalar(head); !read) return unexpected(read.error());
  if (head.kind == Kind::Bool) return head.boolean;
  return unexpected(refuse_type(head, "a boolean"));
}

// A key may be a position in `names` or the name itself, as string or binary. An unknown name or a
// position out of range gives an empty optional, not an error, and the entry's value is still
// unread at that point. `likely` is a guess at the position that is tried first; a wrong guess
// costs only one comparison.
Decoded<std::optional<std::size_t>> read_field_key(Reader& reader, std::span<const std::string_view> names,
                                                   std::size_t likely) {
  Head head;
  if (auto read = reader.any(head); !read) return unexpected(read.error());
  switch (head.kind) {
    case Kind::Unsigned:
      if (head.unsigned_value < names.size()) return std::optional<std::size_t>(head.unsigned_value);
      return std::optional<std::size_t>();
    case Kind::Str:
    case Kind::Bin: {
      const std::string_view key = as_text(head.bytes);
      if (likely < names.size() && key == names[likely]) return std::optional<std::size_t>(likely);
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (key == names[i]) return std::optional<std::size_t>(i);
      }
      return std::optional<std::size_t>();
    }
    default:
      return unexpected(refuse_type(head, "field identifier"));
  }
}

namespace {

Decoded<std::size_t> read_variant_name(Reader& reader, std::span<const VariantDef> variants) {
  Head head;
  if (auto read = reader.any(head); !read) return unexpected(read.error());
  switch (head.kind) {
    case Kind::Unsigned:
      if (head.unsigned_value < variants.size()) return static_cast<std::size_t>(head.unsigned_value);
      return unexpected(invalid_value(integer_text(head.unsigned_value),
                                      "variant index 0 <= i < " + std::to_string(variants.size())));
    case Kind::Str:
    case Kind::Bin: {
      // Collected only for the error text. When the loop ends without a match, it has gathered
      // every name.
      std::vector<std::string_view> names;
      for (std::size_t i = 0; i < variants.size(); ++i) {
        if (as_text(head.bytes) == variants[i].name) return i;
        names.push_back(variants[i].name);
      }
      return unexpected(unknown_variant(utf8_lossy(head.bytes), names));
    }
    default:
      return unexpected(refuse_type(head, "variant identifier"));
  }
}

bool is_map_marker(std::uint8_t m) {
  return (m >= 0x80 && m <= 0x8F) || m == 0xDE || m == 0xDF;
}

}  // namespace

// Expects a map with a single entry whose key names the variant, and returns its index with the
// reader placed before the entry's value, which the caller must read. So 0x81 0xA1 0x61 selects
// the variant called "a".
Decoded<std::size_t> read_variant(Reader& reader, std::span<const VariantDef> variants) {
  auto m = reader.marker();
  if (!m) return unexpected(m.error());
  if (!is_map_marker(*m)) {
    // A bare name is decoded too, but just to choose the error: an unknown name is reported as
    // that, and a known one is refused because its content is absent.
    reader.put_back(*m);
    auto index = read_variant_name(reader, variants);
    if (!index) return index;
    const bool is_struct = variants[*index].shape == VariantShape::Struct;
    return unexpected(invalid_type("unit variant", is_struct ? "struct variant" : "newtype variant"));
  }
  auto entries = reader.map_length(*m);
  if (!entries) return unexpected(entries.error());
  if (*entries != 1) return unexpected(DecodeError::array_length(*entries));
  return read_variant_name(reader, variants);
}

}  // namespace nimbor::gateway::msgpack
