#pragma once
// A strict MessagePack pull reader over a complete buffer, and the readers of every value kind that records are
// made of. Each top-level decode starts a fresh Reader: an empty look-ahead slot and a nesting budget of 1024.
// Exactly one value is read from the front; bytes after it are never looked at.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/gateway/msgpack/decode_error.hpp"

namespace nimbor::gateway::msgpack {

template <class T>
using Decoded = Result<T, DecodeError>;

// One value's marker with what follows it, as far as a reader that takes any kind of value reads it.
struct Head {
  enum class Kind : std::uint8_t { Nil, Bool, Unsigned, Signed, Float, Str, Bin, Array, Map, Ext };
  Kind kind = Kind::Nil;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // also the count of an array or map, the payload length of an extension
  std::int64_t signed_value = 0;
  double float_value = 0;
  ByteView bytes;  // the payload of a string or byte string, in place
};

class Reader {
 public:
  static constexpr std::uint16_t kNestingBudget = 1024;

  explicit Reader(ByteView input) : input_(input) {}

  // The look-ahead marker if one is waiting, else the next byte.
  Decoded<std::uint8_t> marker();
  void put_back(std::uint8_t marker) { ahead_ = marker; }

  // Reads a value's head: scalars with their payloads, strings and byte strings with their bytes (length checked
  // against the input first), the count of an array or map and the payload length of an extension. An array, map
  // or extension lowers the nesting budget; the reader that takes it calls leave() when done with it.
  Decoded<void> any(Head& head);
  // For number and boolean readers: strings, byte strings, containers, extensions and 0xC1 are the wrong marker
  // and nothing after the marker is read.
  Decoded<void> scalar(Head& head);
  void leave() { ++budget_; }
  // The entry count after a map marker, read without touching the nesting budget (an enumeration's map does not
  // count against it).
  Decoded<std::uint64_t> map_length(std::uint8_t marker);

  // Consumes one whole value of any structure.
  Decoded<void> skip();

 private:
  Decoded<void> head_of(std::uint8_t marker, Head& head);
  bool number(std::size_t bytes, std::uint64_t& out);
  Decoded<void> enter();

  ByteView input_;
  std::size_t pos_ = 0;
  std::optional<std::uint8_t> ahead_;
  std::uint16_t budget_ = kNestingBudget;
};

// What a refusal says of the value found: "integer `5`", "string \"ab\"", "unit value", ...
std::string describe(const Head& head);
// A type refusal of the value found; a string that is not valid UTF-8 is reported as such instead.
DecodeError refuse_type(const Head& head, std::string_view expected);
// A type refusal of a byte of a byte string read as an array.
DecodeError refuse_byte(std::uint8_t byte, std::string_view expected);

// The value kinds of record fields. Each has read(), which takes the next value of the input, and from_byte(),
// which takes one element of a byte string that stands where an array was expected.
struct Text {
  using type = std::string;
  static Decoded<type> read(Reader& reader);
  static Decoded<type> from_byte(std::uint8_t byte) { return unexpected(refuse_byte(byte, "a string")); }
};

struct ByteString {
  using type = Bytes;
  static Decoded<type> read(Reader& reader);
  static Decoded<type> from_byte(std::uint8_t byte) { return unexpected(refuse_byte(byte, "byte array")); }
};

// Any integer marker whose value fits T.
template <class T>
struct Unsigned {
  using type = T;
  static Decoded<type> read(Reader& reader);
  static Decoded<type> from_byte(std::uint8_t byte) { return byte; }
};
using U8 = Unsigned<std::uint8_t>;
using U32 = Unsigned<std::uint32_t>;
using U64 = Unsigned<std::uint64_t>;

struct I64 {
  using type = std::int64_t;
  static Decoded<type> read(Reader& reader);
  static Decoded<type> from_byte(std::uint8_t byte) { return byte; }
};

struct F64 {
  using type = double;
  static Decoded<type> read(Reader& reader);
  static Decoded<type> from_byte(std::uint8_t byte) { return byte; }
};

struct Boolean {
  using type = bool;
  static Decoded<type> read(Reader& reader);
  static Decoded<type> from_byte(std::uint8_t byte) { return unexpected(refuse_byte(byte, "a boolean")); }
};

// Nil is absent; any other value goes back to the look-ahead slot for the inner reader.
template <class K>
struct Optional {
  using type = std::optional<typename K::type>;
  static Decoded<type> read(Reader& reader) {
    auto marker = reader.marker();
    if (!marker) return unexpected(marker.error());
    if (*marker == 0xC0) return type{};
    reader.put_back(*marker);
    auto value = K::read(reader);
    if (!value) return unexpected(value.error());
    return type{std::move(*value)};
  }
  static Decoded<type> from_byte(std::uint8_t byte) { return unexpected(refuse_byte(byte, "option")); }
};

// The elements of an array still to be read: from the input, or the bytes of a byte string standing in for one.
class Elements {
 public:
  static Elements of_array(Reader& reader, std::uint64_t count) { return Elements(&reader, count, {}); }
  static Elements of_bytes(ByteView bytes) { return Elements(nullptr, bytes.size(), bytes); }

  bool empty() const { return left_ == 0; }
  template <class K>
  Decoded<typename K::type> next() {
    --left_;
    if (reader_) return K::read(*reader_);
    return K::from_byte(bytes_[bytes_.size() - left_ - 1]);
  }

 private:
  Elements(Reader* reader, std::uint64_t count, ByteView bytes) : reader_(reader), left_(count), bytes_(bytes) {}
  Reader* reader_;
  std::uint64_t left_;
  ByteView bytes_;
};

// A list grows as elements arrive; the declared count reserves at most 1 MiB ahead.
template <class K>
struct List {
  using type = std::vector<typename K::type>;
  static Decoded<type> read(Reader& reader) {
    Head head;
    if (auto read = reader.any(head); !read) return unexpected(read.error());
    if (head.kind == Head::Kind::Array) {
      auto list = from(Elements::of_array(reader, head.unsigned_value), head.unsigned_value);
      if (list) reader.leave();
      return list;
    }
    if (head.kind == Head::Kind::Bin) return from(Elements::of_bytes(head.bytes), head.bytes.size());
    return unexpected(refuse_type(head, "a sequence"));
  }
  static Decoded<type> from_byte(std::uint8_t byte) { return unexpected(refuse_byte(byte, "a sequence")); }

 private:
  static Decoded<type> from(Elements elements, std::uint64_t count) {
    constexpr std::uint64_t most = (std::uint64_t{1} << 20) / sizeof(typename K::type);
    type list;
    list.reserve(static_cast<std::size_t>(std::min(count, most)));
    while (!elements.empty()) {
      auto element = elements.next<K>();
      if (!element) return unexpected(element.error());
      list.push_back(std::move(*element));
    }
    return list;
  }
};

// Records are described by a specialisation of RecordSchema<R>:
//   static constexpr std::string_view expected = "struct IfStat";
//   static constexpr auto fields = std::make_tuple(required<Text>("name", &IfStat::name), ...);
// and, for a fixed tuple that has no map form and no field names, `static constexpr bool tuple = true;`.
// A defaulted field keeps the value it has in a value-initialised R when absent.
template <class R>
struct RecordSchema;

template <class K, class R>
struct FieldDef {
  using kind = K;
  std::string_view name;
  typename K::type R::*member;
  bool has_default;
};

template <class K, class R>
constexpr FieldDef<K, R> required(std::string_view name, typename K::type R::*member) {
  return {name, member, false};
}
template <class K, class R>
constexpr FieldDef<K, R> defaulted(std::string_view name, typename K::type R::*member) {
  return {name, member, true};
}

// A map key of a record: the index of the field it names, or nothing for a key that names no field. Names are
// compared with `likely` first: writers mostly keep the fields in order.
Decoded<std::optional<std::size_t>> read_field_key(Reader& reader, std::span<const std::string_view> names,
                                                   std::size_t likely);

template <class R>
struct Record {
  using type = R;
  using Schema = RecordSchema<R>;
  static constexpr std::size_t kFields = std::tuple_size_v<std::remove_const_t<decltype(Schema::fields)>>;

  static Decoded<R> read(Reader& reader) {
    Head head;
    if (auto read = reader.any(head); !read) return unexpected(read.error());
    switch (head.kind) {
      case Head::Kind::Array: {
        auto record = from_elements(Elements::of_array(reader, head.unsigned_value));
        if (record) reader.leave();
        return record;
      }
      case Head::Kind::Bin:
        return from_elements(Elements::of_bytes(head.bytes));
      case Head::Kind::Map:
        if constexpr (is_tuple()) {
          return unexpected(refuse_type(head, Schema::expected));
        } else {
          auto record = from_map(reader, head.unsigned_value);
          if (record) reader.leave();
          return record;
        }
      default:
        return unexpected(refuse_type(head, Schema::expected));
    }
  }
  static Decoded<R> from_byte(std::uint8_t byte) { return unexpected(refuse_byte(byte, Schema::expected)); }

 private:
  static constexpr bool is_tuple() {
    if constexpr (requires { Schema::tuple; }) {
      return Schema::tuple;
    } else {
      return false;
    }
  }

  static std::string array_form_name() {
    if constexpr (is_tuple()) {
      return std::string(Schema::expected);
    } else {
      return std::string(Schema::expected) + " with " + std::to_string(kFields) + " elements";
    }
  }

  static constexpr std::array<std::string_view, kFields> names() {
    return std::apply([](const auto&... field) { return std::array<std::string_view, kFields>{field.name...}; },
                      Schema::fields);
  }

  template <class Field>
  static Decoded<void> store(R& record, const Field& field, Decoded<typename Field::kind::type> value) {
    if (!value) return unexpected(value.error());
    record.*(field.member) = std::move(*value);
    return {};
  }

  static Decoded<R> from_elements(Elements elements) {
    R record{};
    std::optional<DecodeError> failure;
    std::size_t present = 0;
    auto one = [&](const auto& field) {
      using K = typename std::remove_cvref_t<decltype(field)>::kind;
      if (elements.empty()) {
        if (field.has_default) return true;
        failure = invalid_length(present, array_form_name());
        return false;
      }
      ++present;
      if (auto stored = store(record, field, elements.template next<K>()); !stored) {
        failure = stored.error();
        return false;
      }
      return true;
    };
    std::apply([&](const auto&... field) { (one(field) && ...); }, Schema::fields);
    if (failure) return unexpected(*failure);
    if (!elements.empty()) return unexpected(DecodeError::array_length(kFields));
    return record;
  }

  static Decoded<void> read_field(Reader& reader, R& record, std::size_t index) {
    Decoded<void> result;
    auto one = [&](const auto& field, std::size_t at) {
      using K = typename std::remove_cvref_t<decltype(field)>::kind;
      if (at == index) result = store(record, field, K::read(reader));
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (one(std::get<I>(Schema::fields), I), ...);
    }
    (std::make_index_sequence<kFields>{});
    return result;
  }

  static Decoded<R> from_map(Reader& reader, std::uint64_t entries) {
    static constexpr auto field_names = names();
    R record{};
    std::array<bool, kFields> set{};
    for (std::uint64_t entry = 0; entry < entries; ++entry) {
      auto key = read_field_key(reader, field_names, static_cast<std::size_t>(entry));
      if (!key) return unexpected(key.error());
      if (!*key) {
        if (auto skipped = reader.skip(); !skipped) return unexpected(skipped.error());
        continue;
      }
      const std::size_t index = **key;
      if (set[index]) return unexpected(duplicate_field(field_names[index]));
      if (auto stored = read_field(reader, record, index); !stored) return unexpected(stored.error());
      set[index] = true;
    }
    std::optional<DecodeError> missing;
    auto check = [&](const auto& field, std::size_t at) {
      if (!missing && !set[at] && !field.has_default) missing = missing_field(field.name);
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (check(std::get<I>(Schema::fields), I), ...);
    }
    (std::make_index_sequence<kFields>{});
    if (missing) return unexpected(*missing);
    return record;
  }
};

// Enumerations: a map of one entry from the variant (name or index) to its content.
enum class VariantShape { Newtype, Struct };
struct VariantDef {
  std::string_view name;
  VariantShape shape;
};

// Reads an enumeration up to its content and returns the variant's index; the reader then stands at the content.
// A value that is no map is taken as a bare variant name, which every variant with content refuses.
Decoded<std::size_t> read_variant(Reader& reader, std::span<const VariantDef> variants);

// A top-level decode of one value of kind K.
template <class K>
Decoded<typename K::type> decode(ByteView input) {
  Reader reader(input);
  return K::read(reader);
}

}  // namespace nimbor::gateway::msgpack
