/*
 * Feeds hand-written MessagePack bytes to four decoders and compares either the decoded value or
 * the exact error text. Each row of kCases pairs its hex input with one decoder wrapped by run,
 * which turns a value into text through the matching render overload and an error through its
 * display text. Both outcomes are therefore plain strings, and a single parameterized test covers
 * every row.
 */
#include "nimbor/cli/remote_records.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "hex.hpp"
#include "nimbor/gateway/debug.hpp"

namespace nimbor::cli {
namespace {

using gateway::debug_bytes;
using gateway::debug_string;

// Gives the bytes of the text alone; where MessagePack needs a string marker, the caller writes
// it, as RsgArray does with a6 before the six bytes of "sha256".
std::string hex_of(std::string_view text) {
  return test::hex(test::text_bytes(text));
}
// Encodes a short string with its marker, 0xA0 combined with the length: "name" becomes a4 6e 61
// 6d 65. The length has only the low five bits, so names must stay below 32 bytes. The trailing
// space lets the next piece follow directly. It serves for string values as well as map keys.
std::string key(std::string_view name) {
  return test::hex(Bytes{static_cast<std::uint8_t>(0xA0 | name.size())}) + hex_of(name) + " ";
}

// An absent value reads as "none", so it cannot be mistaken for a 0 that was sent.
std::string opt(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : "none";
}
std::string opt(const std::optional<std::uint64_t>& v) {
  return v ? std::to_string(*v) : "none";
}
std::string opt(const std::optional<Bytes>& v) {
  return v ? gateway::debug_bytes(*v) : "none";
}

// The braces are written even for a body without interfaces, which keeps a list of one empty body,
// "{}", apart from an empty list, "".
std::string render(const std::vector<StatusBody>& bodies) {
  std::string out;
  for (const auto& body : bodies) {
    out += "{";
    for (const auto& i : body.interfaces) {
      out += gateway::debug_string(i.name) + (i.status ? " up " : " down ") + std::to_string(i.rxb) + " " +
             std::to_string(i.txb) + " " + opt(i.bitrate) + ";";
    }
    out += "}";
  }
  return out;
}

std::string render(const std::vector<PathEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += gateway::debug_bytes(e.hash) + " " + gateway::debug_bytes(e.via) + " " + std::to_string(e.hops) + " " +
           gateway::debug_string(e.interface) + ";";
  }
  return out;
}

// The two times go through std::to_string as floating-point values, which prints six decimals;
// hence 5.000000 and 2.500000 in the expected text.
std::string render(const ExecResult& r) {
  return std::string(r.executed ? "ran " : "not ") + opt(r.return_code) + " " + opt(r.stdout_bytes) + " " +
         opt(r.stderr_bytes) + " " + opt(r.stdout_total) + " " + opt(r.stderr_total) + " " + std::to_string(r.started) +
         " " + std::to_string(r.concluded);
}

std::string render(const RsgEnvelopeIn& e) {
  return gateway::debug_string(e.hashtype) + " " + gateway::debug_bytes(e.hash) + " " +
         gateway::debug_bytes(e.meta.signer) + " " + gateway::debug_bytes(e.meta.pubkey);
}

// Taking the decoder as a template argument gives each one a function of the same signature,
// whatever type it returns, so they all fit Case::target. A new render overload has to be declared
// above this template for the call to find it.
template <auto Decode>
std::string run(const Bytes& input) {
  auto value = Decode(input);
  return value ? render(*value) : value.error().display();
}

struct Case {
  const char* name;
  std::function<std::string(const Bytes&)> target;
  std::string input;
  std::string expected;
};

// An interface needs only its name; the rest falls back to down, 0, 0 and none. A field may be
// keyed by name or by position, and both count as the same field: in StatusBodyDuplicate, key 0
// followed by "interfaces" is a duplicate.
const auto kStatus = run<decode_status_bodies>;
// Only the hash is required. It may arrive as a string, so a2 61 62 reads as the bytes 97 and 98.
// Hops must fit 32 bits, which makes 4294967296 the first value refused.
const auto kPaths = run<decode_path_entries>;
// All eight elements must be present and a map is refused. The times accept an integer, so 05
// reads as 5.000000, but not nil.
const auto kExec = run<decode_exec_result>;
// When several fields are absent, the first in field order is reported: RsgMissingFirstInOrder
// lacks both hashtype and meta, and the error names hashtype. Bytes after the complete envelope
// are ignored.
const auto kRsg = run<decode_rsg_envelope>;

// The third entry, "note", is not a field of the record; RsgMap expects it to be skipped. This
// string must be defined above kCases, whose initializer reads it.
const std::string kMetaMap = "83 " + key("signer") + "c4 01 0a " + key("pubkey") + "c4 02 0b 0c " + key("note") + "c0";

// In the hex, 8x opens a map of x entries, 9x an array of x elements, c4 a byte string with a
// one-byte length, and c0 is nil. An array shorter than its record is accepted when the fields
// left out have defaults, so 91 a1 61 is an interface with just a name, while one element too many
// is an error. A byte string where a record is expected is read as a sequence of integers, which
// is why c4 01 07 complains about integer 7.
const Case kCases[] = {
    // Remote status.
    {"StatusEmptyList", kStatus, "90", ""},
    {"StatusOnlyName", kStatus, "91 81 " + key("interfaces") + "91 81 " + key("name") + "a1 61",
     R"({"a" down 0 0 none;})"},
    {"StatusBodyEmptyArray", kStatus, "91 90", "{}"},
    {"StatusBodyTwoElements", kStatus, "91 92 90 90", "array had incorrect length, expected 1"},
    {"StatusBodyDuplicate", kStatus, "91 82 00 90 " + key("interfaces") + "90", "duplicate field `interfaces`"},
    {"StatusNil", kStatus, "c0", "invalid type: unit value, expected a sequence"},
    {"StatusBinOfByte", kStatus, "c4 01 07", "invalid type: integer `7`, expected struct StatusBody"},
    {"IfStatSixElements", kStatus, "91 91 91 96 a1 61 c3 01 02 03 04", "array had incorrect length, expected 5"},
    {"IfStatAllFive", kStatus, "91 91 91 95 a1 61 c3 01 02 cd 27 10", R"({"a" up 1 2 10000;})"},
    {"IfStatNameOnly", kStatus, "91 91 91 91 a1 61", R"({"a" down 0 0 none;})"},
    {"IfStatEmptyArray", kStatus, "91 91 91 90", "invalid length 0, expected struct IfStat with 5 elements"},
    {"IfStatCapitalName", kStatus, "91 91 91 81 " + key("Name") + "a1 61", "missing field `name`"},
    {"IfStatNegativeBitrate", kStatus, "91 91 91 82 00 a1 61 " + key("bitrate") + "ff",
     "invalid value: integer `-1`, expected u64"},
    {"IfStatNilBitrate", kStatus, "91 91 91 82 00 a1 61 04 c0", R"({"a" down 0 0 none;})"},
    {"IfStatStringBitrate", kStatus, "91 91 91 82 00 a1 61 04 a1 31", "wrong msgpack marker FixStr(1)"},

    // Remote path table.
    {"PathHopsTooLarge", kPaths, "91 82 00 c4 00 " + key("hops") + "cf 00 00 00 01 00 00 00 00",
     "invalid value: integer `4294967296`, expected u32"},
    {"PathHashAsString", kPaths, "91 91 a2 61 62", "[97, 98] [] 0 \"\";"},
    {"PathOnlyIndexZero", kPaths, "91 81 00 c4 02 01 02", "[1, 2] [] 0 \"\";"},
    {"PathEmptyArray", kPaths, "91 90", "invalid length 0, expected struct PathEntry with 4 elements"},
    {"PathFiveElements", kPaths, "91 95 c4 00 c4 00 00 a0 c0", "array had incorrect length, expected 4"},
    {"PathMissingHash", kPaths, "91 81 " + key("via") + "c4 00", "missing field `hash`"},
    {"PathListAsMap", kPaths, "80", "invalid type: map, expected a sequence"},

    // Remote execution.
    {"ExecFull", kExec, "98 c3 00 a2 68 69 c0 02 d0 fe 05 cb 40 04 00 00 00 00 00 00",
     "ran 0 [104, 105] none 2 -2 5.000000 2.500000"},
    {"ExecSeven", kExec, "97 c3 c0 c0 c0 c0 c0 00", "invalid length 7, expected a tuple of size 8"},
    {"ExecNine", kExec, "99 c3 c0 c0 c0 c0 c0 00 00 00", "array had incorrect length, expected 8"},
    {"ExecFirstNotBool", kExec, "98 01 c0 c0 c0 c0 c0 00 00", "invalid type: integer `1`, expected a boolean"},
    {"ExecNilFloat", kExec, "98 c3 c0 c0 c0 c0 c0 c0 00", "invalid type: unit value, expected f64"},
    {"ExecStringFloat", kExec, "98 c3 c0 c0 c0 c0 c0 a0 00", "wrong msgpack marker FixStr(0)"},
    {"ExecMap", kExec, "80", "invalid type: map, expected a tuple of size 8"},
    {"ExecBin", kExec, "c4 01 01", "invalid type: integer `1`, expected a boolean"},
    {"ExecEmptyBin", kExec, "c4 00", "invalid length 0, expected a tuple of size 8"},
    {"ExecCodeBeyondI64", kExec, "98 c3 cf 80 00 00 00 00 00 00 00 c0 c0 c0 c0 00 00",
     "invalid value: integer `9223372036854775808`, expected i64"},

    // Signature envelopes.
    {"RsgMap", kRsg, "83 " + key("hashtype") + key("sha256") + key("hash") + "c4 01 ff " + key("meta") + kMetaMap,
     R"("sha256" [255] [10] [11, 12])"},
    {"RsgArray", kRsg, "93 a6 " + hex_of("sha256") + " c4 01 ff 92 c4 01 0a c4 02 0b 0c",
     R"("sha256" [255] [10] [11, 12])"},
    {"RsgIntegerKeys", kRsg, "84 00 a0 01 a3 61 62 63 03 c3 02 92 a0 a0", R"("" [97, 98, 99] [] [])"},
    {"RsgMissingMeta", kRsg, "82 " + key("hashtype") + "a0 " + key("hash") + "a0", "missing field `meta`"},
    {"RsgMissingFirstInOrder", kRsg, "81 " + key("hash") + "a0", "missing field `hashtype`"},
    {"RsgMetaMissingSigner", kRsg, "83 00 a0 01 a0 02 81 " + key("pubkey") + "a0", "missing field `signer`"},
    {"RsgMetaDuplicatePubkey", kRsg, "83 00 a0 01 a0 02 82 " + key("pubkey") + "a0 " + key("pubkey") + "a0",
     "duplicate field `pubkey`"},
    {"RsgFourElements", kRsg, "94 a0 a0 92 a0 a0 c0", "array had incorrect length, expected 3"},
    {"RsgMetaOneElement", kRsg, "93 a0 a0 91 a0", "invalid length 1, expected struct RsgMetaIn with 2 elements"},
    {"RsgHashtypeFromBin", kRsg, "93 c4 01 78 a0 92 a0 a0", R"("x" [] [] [])"},
    {"RsgAsBin", kRsg, "c4 01 61", "invalid type: integer `97`, expected a string"},
    {"RsgAsEmptyBin", kRsg, "c4 00", "invalid length 0, expected struct RsgEnvelopeIn with 3 elements"},
    {"RsgMetaAsBin", kRsg, "93 a0 a0 c4 01 61", "invalid type: integer `97`, expected byte array"},
    {"RsgNil", kRsg, "c0", "invalid type: unit value, expected struct RsgEnvelopeIn"},
    {"RsgMetaNil", kRsg, "93 a0 a0 c0", "invalid type: unit value, expected struct RsgMetaIn"},
    {"RsgTrailingValue", kRsg, "93 a0 a0 92 a0 a0 c0 c1", R"("" [] [] [])"},
};

// Makes googletest show the row's name for a failing parameter instead of a dump of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class RemoteRecords : public testing::TestWithParam<Case> {};

// Error messages are compared word for word, so a reworded decoder error fails here even if the
// input is still refused.
TEST_P(RemoteRecords, GiveValueOrExactText) {
  EXPECT_EQ(GetParam().target(test::from_hex(GetParam().input)), GetParam().expected) << GetParam().input;
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Decode, RemoteRecords, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace nimbor::cli
