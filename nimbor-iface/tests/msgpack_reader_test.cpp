/*
 * Feeds hand-written MessagePack bytes to the decoder and compares the outcome with exact text. A
 * table row names a decoding function, its input in hex and the expected string; the function
 * decodes and then renders either the value or the error, so one parameterized test serves
 * successes and failures alike. A small record type with its own schema reaches the rules that the
 * control records alone would not. Separate tests cover the nesting limit, whose inputs are built
 * by repetition, and the text of floats and markers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hex.hpp"
#include "msgpack/text_forms.hpp"
#include "nimbor/gateway/debug.hpp"
#include "nimbor/gateway/msgpack/reader.hpp"
#include "nimbor/iface/control_records.hpp"

namespace nimbor::iface {

// A small record with one required and two defaulted fields, to reach every record rule.
struct Sample {
  std::string name;
  std::uint32_t count = 0;
  Bytes data;
};

}  // namespace nimbor::iface

// The specialization stands outside the test's namespace because it must be declared in a scope
// that encloses the primary template. It also has to come before the first use of Record<Sample>.
template <>
struct nimbor::gateway::msgpack::RecordSchema<nimbor::iface::Sample> {
  static constexpr std::string_view expected = "struct Sample";
  // The order here is part of the format: it gives the position in array form and the integer key
  // in map form, so name is 0, count is 1 and data is 2. Reordering the entries changes what the
  // byte strings in the table mean.
  static constexpr auto fields = std::make_tuple(required<Text>("name", &nimbor::iface::Sample::name),
                                                 defaulted<U32>("count", &nimbor::iface::Sample::count),
                                                 defaulted<ByteString>("data", &nimbor::iface::Sample::data));
};

namespace nimbor::iface {
namespace {

using namespace gateway::msgpack;

using test::from_hex;

std::string hex_of(std::string_view text) {
  return test::hex(test::text_bytes(text));
}

// The render overloads must stand before run: for types such as std::string, double or the
// integers, argument-dependent lookup does not search this namespace, so the template sees only
// what is declared above it.
std::string render(const std::string& v) {
  return gateway::debug_string(v);
}
std::string render(const Bytes& v) {
  return gateway::debug_bytes(v);
}
std::string render(bool v) {
  return v ? "true" : "false";
}
std::string render(double v) {
  return float_text(v);
}
// A bool is integral too, but the plain overload above wins over a template on an equal match, so
// booleans still print as words.
template <class T>
requires std::is_integral_v<T> std::string render(T v) {
  return std::to_string(v);
}
std::string render(const Sample& s) {
  return "Sample { " + render(s.name) + ", " + render(s.count) + ", " + render(s.data) + " }";
}
// Every element is followed by a semicolon, the last one included, so two records end in ";]".
std::string render(const std::vector<Sample>& list) {
  std::string out = "[";
  for (const auto& s : list) out += render(s) + ";";
  return out + "]";
}
std::string render(const ControlResponse& r) {
  return debug(r);
}

// Decodes with the given kind and shows the value, or the error's text.
template <class K>
std::string run(const Bytes& input) {
  auto value = decode<K>(input);
  return value ? render(*value) : value.error().display();
}

std::string run_response(const Bytes& input) {
  auto value = decode_control_response(input);
  return value ? render(*value) : value.error().display();
}

struct Case {
  const char* name;
  // The rows use different instantiations of run, which share this signature whatever kind they
  // decode.
  std::function<std::string(const Bytes&)> target;
  std::string input;
  std::string expected;
};

// A reply is a one-entry map whose key is the variant's name or its unsigned index: 0 Interfaces,
// 1 Paths, 2 Ok. The same zero written with a signed marker, d0 00, is refused as a key. A bare
// name without the map counts as a unit variant, which none of the three is. For a map of another
// size the error shows the count that arrived: 82 gives "expected 2" and 80 gives "expected 0".
const auto kResponse = run_response;
// A default stands in for an absent field only: 91 a1 61 leaves count at 0, while 92 a1 61 c0
// supplies a nil and fails. In map form an unknown key is skipped with its whole value, as with
// index 0x28 (40), and may repeat; a known one may not. The duplicate is found at the key, before
// its value is read: 82 00 a1 61 00 ends right after the second key and still reports the
// duplicate, not the end of input.
const auto kSample = run<Record<Sample>>;
// A bin value is read as a sequence of integers, so c4 00 is an empty list and c4 01 05 offers the
// integer 5 where a record is expected. The count in dd ff ff ff ff is 4294967295 with no elements
// behind it; it must end in the ordinary end-of-input error, not in an allocation of that size.
const auto kSamples = run<List<Record<Sample>>>;

// Each prefix is a0 plus the length, so the ten letters of Interfaces need aa; a changed name
// needs a changed prefix. These strings are built at start-up in order of definition, so they must
// stay above the table that joins them.
const std::string kInterfaces = "aa " + hex_of("Interfaces");
const std::string kPaths = "a5 " + hex_of("Paths");
const std::string kOk = "a2 " + hex_of("Ok");
const std::string kName = "a4 " + hex_of("name");

// Some expected texts need working out. The largest u64 becomes the double 2^64, whose shortest
// digits are 18446744073709552, padded with zeros to its size. A 32-bit 0.1 is widened first and
// so shows as 0.10000000149011612. For text, e2 82 at the end could still be completed and is
// reported as incomplete; in e0 80 the second byte can never follow the first, so one byte is
// invalid; in e2 82 41 two bytes fit before the third fails. The index in these errors is where
// the bad sequence starts, so it is 1 after a leading 61.
const Case kCases[] = {
    // Input that ends early, and what follows a value.
    {"Empty", kResponse, "", "IO error while reading marker: failed to fill whole buffer"},
    {"StringPastEnd", run<Text>, "a5 61 62", "IO error while reading data: unexpected end of file"},
    {"LengthCutShort", run<Text>, "da 00", "IO error while reading data: failed to fill whole buffer"},
    {"NumberCutShort", run<U64>, "cf 00 00", "IO error while reading data: failed to fill whole buffer"},
    {"TrailingBytesIgnored", kResponse, "81 00 90 c1 ff ff", "Interfaces([])"},
    {"ReservedMarker", kSample, "c1", "wrong msgpack marker Reserved"},
    {"ReservedInsideSkippedValue", kSample, "82 00 a1 61 a1 7a 91 c1", "wrong msgpack marker Reserved"},

    // The enumeration.
    {"VariantByName", kResponse, "81 " + kInterfaces + " 90", "Interfaces([])"},
    {"VariantByIndex", kResponse, "81 00 90", "Interfaces([])"},
    {"VariantInMap16", kResponse, "de 00 01 01 90", "Paths([])"},
    {"ListAsEmptyBin", kResponse, "81 " + kInterfaces + " c4 00", "Interfaces([])"},
    {"ListAsBinOfByte", kResponse, "81 " + kInterfaces + " c4 01 05",
     "invalid type: integer `5`, expected struct InterfaceStat"},
    {"ListAsMap", kResponse, "81 " + kPaths + " 80", "invalid type: map, expected a sequence"},
    {"VariantIndexTooLarge", kResponse, "81 03 90", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
    {"VariantSignedKey", kResponse, "81 d0 00 90", "invalid type: integer `0`, expected variant identifier"},
    {"VariantLowerCase", kResponse, "81 a2 6f 6b 90",
     "unknown variant `ok`, expected one of `Interfaces`, `Paths`, `Ok`"},
    {"VariantBadUtf8", kResponse, "81 c4 02 4f ff 90",
     "unknown variant `O\xEF\xBF\xBD`, expected one of `Interfaces`, `Paths`, `Ok`"},
    {"BareStructVariant", kResponse, kOk, "invalid type: unit variant, expected struct variant"},
    {"BareNewtypeVariant", kResponse, kPaths, "invalid type: unit variant, expected newtype variant"},
    {"BareIndex", kResponse, "02", "invalid type: unit variant, expected struct variant"},
    {"BareArray", kResponse, "90", "invalid type: sequence, expected variant identifier"},
    {"MapOfTwo", kResponse, "82 " + kPaths + " 90 " + kOk + " 92 01 a0", "array had incorrect length, expected 2"},
    {"EmptyMap", kResponse, "80", "array had incorrect length, expected 0"},
    {"OkArray", kResponse, "81 " + kOk + " 92 02 a0", R"(Ok { count: 2, detail: "" })"},
    {"OkMapReordered", kResponse, "81 " + kOk + " 82 a6 " + hex_of("detail") + " a0 a5 " + hex_of("count") + " 02",
     R"(Ok { count: 2, detail: "" })"},
    {"OkMissingDetail", kResponse, "81 " + kOk + " 81 a5 " + hex_of("count") + " 02", "missing field `detail`"},
    {"OkShortArray", kResponse, "81 " + kOk + " 91 02",
     "invalid length 1, expected struct variant ControlResponse::Ok with 2 elements"},

    // The control records.
    {"InterfaceStatSevenElements", kResponse, "81 00 91 97 a1 61 a1 62 01 02 03 c3 c0",
     "array had incorrect length, expected 6"},
    {"InterfaceStatShort", kResponse, "81 00 91 91 a1 61",
     "invalid length 1, expected struct InterfaceStat with 6 elements"},
    {"InterfaceStatExtraKey", kResponse,
     "81 00 91 87 " + kName + " a1 61 a4 " + hex_of("kind") + " a1 62 a3 " + hex_of("mtu") + " 01 a3 " + hex_of("rxb") +
         " 02 a3 " + hex_of("txb") + " 03 a6 " + hex_of("online") + " c3 a5 " + hex_of("extra") + " 91 c0",
     R"(Interfaces([InterfaceStat { name: "a", kind: "b", mtu: 1, rxb: 2, txb: 3, online: true }]))"},
    {"OnlineAsInteger", kResponse, "81 00 91 96 a1 61 a1 62 01 02 03 01",
     "invalid type: integer `1`, expected a boolean"},
    {"HopsOutOfRange", kResponse, "81 01 91 94 c4 00 c4 00 cd 01 00 a0", "invalid value: integer `256`, expected u8"},
    {"DestinationAsString", kResponse, "81 01 91 94 a2 61 62 90 03 a0",
     R"(Paths([PathStat { destination: [97, 98], via: [], hops: 3, interface: "" }]))"},

    // Records in array form.
    {"ArrayAllFields", kSample, "93 a1 61 01 c4 01 07", R"(Sample { "a", 1, [7] })"},
    {"ArrayDefaults", kSample, "91 a1 61", R"(Sample { "a", 0, [] })"},
    {"ArrayOneTooMany", kSample, "94 a1 61 01 c4 00 c0", "array had incorrect length, expected 3"},
    {"ArrayEmpty", kSample, "90", "invalid length 0, expected struct Sample with 3 elements"},
    {"NilIsNoDefault", kSample, "92 a1 61 c0", "invalid type: unit value, expected u32"},
    {"BinIsNoRecord", kSample, "c4 01 61", "invalid type: integer `97`, expected a string"},

    // Records in map form.
    {"MapKeyByIndex", kSample, "82 00 a1 61 01 05", R"(Sample { "a", 5, [] })"},
    {"MapKeyAsBin", kSample, "81 c4 04 " + hex_of("name") + " a1 61", R"(Sample { "a", 0, [] })"},
    {"MapKeyIndexBeyondFields", kSample, "82 00 a1 61 28 81 a1 78 91 d4 01 02", R"(Sample { "a", 0, [] })"},
    {"MapSignedKey", kSample, "81 d0 01 05", "invalid type: integer `1`, expected field identifier"},
    {"MapNilKey", kSample, "81 c0 05", "invalid type: unit value, expected field identifier"},
    {"MapDuplicate", kSample, "82 00 a1 61 00 a1 61", "duplicate field `name`"},
    {"MapDuplicateBeforeValue", kSample, "82 00 a1 61 00", "duplicate field `name`"},
    {"MapUnknownKeyRepeats", kSample, "83 a1 7a 01 a1 7a 02 00 a1 61", R"(Sample { "a", 0, [] })"},
    {"MapBadUtf8KeySkipped", kSample, "82 a1 ff 01 00 a1 61", R"(Sample { "a", 0, [] })"},
    {"MapMissingRequired", kSample, "81 01 05", "missing field `name`"},
    {"MapKeyCaseSensitive", kSample, "81 a4 4e 61 6d 65 a1 61", "missing field `name`"},

    // What stands where a record is expected.
    {"FloatAsRecord", kSample, "cb 40 00 00 00 00 00 00 00",
     "invalid type: floating point `2.0`, expected struct Sample"},
    {"StringAsRecord", kSample, "a3 61 22 0a", R"(invalid type: string "a\"\n", expected struct Sample)"},
    {"BadUtf8AsRecord", kSample, "a1 ff",
     "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
    {"ExtAsRecord", kSample, "d4 01 02", "invalid type: newtype struct, expected struct Sample"},
    {"BoolAsRecord", kSample, "c3", "invalid type: boolean `true`, expected struct Sample"},
    {"NegativeAsRecord", kSample, "e0", "invalid type: integer `-32`, expected struct Sample"},

    // Lists.
    {"ListOfTwo", kSamples, "92 91 a1 61 81 00 a1 62", R"([Sample { "a", 0, [] };Sample { "b", 0, [] };])"},
    {"ListEmptyBin", kSamples, "c4 00", "[]"},
    {"ListBinOfByte", kSamples, "c4 01 05", "invalid type: integer `5`, expected struct Sample"},
    {"ListNil", kSamples, "c0", "invalid type: unit value, expected a sequence"},
    {"ListHugeCountShortInput", kSamples, "dd ff ff ff ff",
     "IO error while reading marker: failed to fill whole buffer"},

    // Unsigned and signed integers: the marker decides signedness, not the value.
    {"U32TooLarge", run<U32>, "cf 00 00 00 01 00 00 00 00", "invalid value: integer `4294967296`, expected u32"},
    {"U32FromI8", run<U32>, "d0 05", "5"},
    {"U32Negative", run<U32>, "ff", "invalid value: integer `-1`, expected u32"},
    {"U8FromArray", run<U8>, "dc 00 01 01", "wrong msgpack marker Array16"},
    {"U64FromFloat", run<U64>, "ca 3f 80 00 00", "invalid type: floating point `1.0`, expected u64"},
    {"I64Largest", run<I64>, "cf 7f ff ff ff ff ff ff ff", "9223372036854775807"},
    {"I64OneBeyond", run<I64>, "cf 80 00 00 00 00 00 00 00",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"I64Smallest", run<I64>, "d3 80 00 00 00 00 00 00 00", "-9223372036854775808"},
    {"I64FromNil", run<I64>, "c0", "invalid type: unit value, expected i64"},

    // Floats.
    {"F64FromFixint", run<F64>, "03", "3.0"},
    {"F64FromU64Max", run<F64>, "cf ff ff ff ff ff ff ff ff", "18446744073709552000.0"},
    {"F64FromF32", run<F64>, "ca 3d cc cc cd", "0.10000000149011612"},
    {"F64FromNil", run<F64>, "c0", "invalid type: unit value, expected f64"},
    {"F64FromString", run<F64>, "a3 61 62 63", "wrong msgpack marker FixStr(3)"},
    {"F64FromArray", run<F64>, "92 01 02", "wrong msgpack marker FixArray(2)"},
    {"F64FromMap", run<F64>, "81 01 02", "wrong msgpack marker FixMap(1)"},
    {"F64FromExt", run<F64>, "c7 01 01 00", "wrong msgpack marker Ext8"},

    // Booleans.
    {"BoolFromInteger", run<Boolean>, "01", "invalid type: integer `1`, expected a boolean"},
    {"BoolFromBin", run<Boolean>, "c4 00", "wrong msgpack marker Bin8"},
    {"BoolFalse", run<Boolean>, "c2", "false"},

    // Text.
    {"TextFromBin", run<Text>, "c4 02 68 69", R"("hi")"},
    {"TextFromBadBin", run<Text>, "c4 01 ff", "invalid value: byte array, expected a string"},
    {"TextBadUtf8", run<Text>, "a1 ff",
     "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
    {"TextIncompleteUtf8", run<Text>, "a3 61 e2 82",
     "string found to be invalid utf8: incomplete utf-8 byte sequence from index 1"},
    {"TextBadSecondByte", run<Text>, "a3 61 e0 80 ",
     "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 1"},
    {"TextBadThirdByte", run<Text>, "a3 e2 82 41",
     "string found to be invalid utf8: invalid utf-8 sequence of 2 bytes from index 0"},
    {"TextFromArray", run<Text>, "90", "invalid type: sequence, expected a string"},
    {"TextNonAscii", run<Text>, "a3 e2 82 ac", "\"\xE2\x82\xAC\""},

    // Byte strings.
    {"BytesFromString", run<ByteString>, "a2 61 62", "[97, 98]"},
    {"BytesFromBadUtf8String", run<ByteString>, "a1 ff", "[255]"},
    {"BytesFromArray", run<ByteString>, "92 01 02", "[1, 2]"},
    {"BytesArrayElementTooLarge", run<ByteString>, "91 cd 01 2c", "invalid value: integer `300`, expected u8"},
    {"BytesArrayNested", run<ByteString>, "91 90", "wrong msgpack marker FixArray(0)"},
    {"BytesFromNil", run<ByteString>, "c0", "invalid type: unit value, expected byte array"},
    {"BytesFromMap", run<ByteString>, "80", "invalid type: map, expected byte array"},
    {"BytesHugeArrayShortInput", run<ByteString>, "dd ff ff ff ff 01",
     "IO error while reading marker: failed to fill whole buffer"},
    {"Bin32PastEnd", run<ByteString>, "c6 ff ff ff ff 00", "IO error while reading data: unexpected end of file"},
};

// Found by argument-dependent lookup; without it a failing row would be printed as the raw bytes
// of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class DecodeTable : public testing::TestWithParam<Case> {};

TEST_P(DecodeTable, GivesValueOrExactText) {
  const Case& c = GetParam();
  EXPECT_EQ(c.target(from_hex(c.input)), c.expected) << c.input;
}

// The row name becomes part of the test name, so it must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Msgpack, DecodeTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// A map holding `name` and an unknown key whose value nests `arrays` arrays.
Bytes nested(std::size_t arrays) {
  // A map of two: key 0 with the text "a", then the unknown key "z", whose value follows. Each
  // 0x91 is an array of one element and so opens one more level, until the nil ends the chain.
  Bytes input = from_hex("82 00 a1 61 a1 7a");
  input.insert(input.end(), arrays, 0x91);
  input.push_back(0xC0);
  return input;
}

TEST(MsgpackDepth, OneThousandTwentyThreeOpenValuesDecodeAndOneMoreFails) {
  // The record's own map counts as well: 1 + 1022 arrays is 1023 open values, the most allowed.
  // The nil inside is not counted.
  EXPECT_EQ(run<Record<Sample>>(nested(1022)), R"(Sample { "a", 0, [] })");
  EXPECT_EQ(run<Record<Sample>>(nested(1023)), "depth limit exceeded");
}

TEST(MsgpackDepth, BudgetIsRestoredBetweenSiblings) {
  // Two siblings of 1021 nested arrays each stay within the budget: only open values count.
  Bytes input = from_hex("83 00 a1 61 a1 79");
  // Each sibling reaches 1 + 1021 = 1022 open values. Were the budget not given back after the
  // first, the second would bring the total to 1 + 2042 = 2043 and fail.
  input.insert(input.end(), 1021, 0x91);
  input.push_back(0xC0);
  input.insert(input.end(), {0xA1, 0x7A});
  input.insert(input.end(), 1021, 0x91);
  input.push_back(0xC0);
  EXPECT_EQ(run<Record<Sample>>(input), R"(Sample { "a", 0, [] })");
}

TEST(MsgpackDepth, EnumerationMapDoesNotCount) {
  // The Ok record's map and 1022 arrays inside it make 1023 open values; the reply's one-entry map is free.
  auto ok_with = [](std::size_t arrays) {
    // Inside the variant, a map of three: key 0 sets count to 5, key 1 sets detail to an empty
    // string, and the unknown key "z" holds the arrays to be skipped.
    Bytes input = from_hex("81 " + kOk + " 83 00 05 01 a0 a1 7a");
    input.insert(input.end(), arrays, 0x91);
    input.push_back(0xC0);
    return input;
  };
  // If the outer map were counted, this input would already stand at 1024 and fail.
  EXPECT_EQ(run_response(ok_with(1022)), R"(Ok { count: 5, detail: "" })");
  EXPECT_EQ(run_response(ok_with(1023)), "depth limit exceeded");
}

TEST(MsgpackFloatText, ShortestDigitsWithoutExponent) {
  EXPECT_EQ(float_text(2.0), "2.0");
  EXPECT_EQ(float_text(-0.5), "-0.5");
  // Large and small values are written out in full, here with 21 zeros, and a whole number still
  // ends in ".0".
  EXPECT_EQ(float_text(1e21), "1000000000000000000000.0");
  EXPECT_EQ(float_text(1e-7), "0.0000001");
  EXPECT_EQ(float_text(123.456), "123.456");
  // Negative zero compares equal to zero, so its sign has to come from the sign bit.
  EXPECT_EQ(float_text(-0.0), "-0.0");
  // The smallest positive double has 323 zeros after the point before its first digit, so only the
  // start is compared.
  EXPECT_EQ(float_text(5e-324).substr(0, 8), "0.000000");
  EXPECT_EQ(float_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(float_text(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(float_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(MsgpackMarkerNames, FixMarkersShowTheirValue) {
  // For these markers the value is part of the byte: 0x05 is 5 itself, 0xFF is -1 as a signed
  // byte, and the low four bits of 0x83 give 3 entries.
  EXPECT_EQ(marker_name(0x05), "FixPos(5)");
  EXPECT_EQ(marker_name(0xFF), "FixNeg(-1)");
  EXPECT_EQ(marker_name(0x83), "FixMap(3)");
  EXPECT_EQ(marker_name(0xC0), "Null");
  EXPECT_EQ(marker_name(0xD8), "FixExt16");
  EXPECT_EQ(marker_name(0xDF), "Map32");
}

}  // namespace
}  // namespace nimbor::iface
