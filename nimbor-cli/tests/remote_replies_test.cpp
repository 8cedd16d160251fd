#include "commands/remote_replies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.hpp"
#include "nimbor/crypto/sha256.hpp"

namespace nimbor::cli {
namespace {

using test::from_hex;

// In each row just one of out and err is filled: a response that can be read gives output, any
// other an error. Output lines end in a newline, error texts do not.
struct Reply {
  std::string name;
  Bytes response;
  std::string out;
  std::string err;
};
std::string reply_name(const ::testing::TestParamInfo<Reply>& info) {
  return info.param.name;
}

// A bitrate of 0 is printed as "0 bps", while an absent one leaves that part out, as for udp in
// two_interfaces. Only the first body is printed, but the later ones are still decoded: in
// malformed_later_body the first body is well formed and the whole reply is refused for the
// second.
class StatusReplies : public ::testing::TestWithParam<Reply> {};

// Comparing both texts in every row also proves that a refused reply prints nothing as output.
TEST_P(StatusReplies, PrintAsTheyRead) {
  const ReplyText text = remote_status_text(GetParam().response);
  EXPECT_EQ(text.out, GetParam().out);
  EXPECT_EQ(text.err, GetParam().err);
}

// [{interfaces: [...]}] in the array form: name, status, rxb, txb, bitrate.
INSTANTIATE_TEST_SUITE_P(
    Text, StatusReplies,
    ::testing::Values(
        Reply{"two_interfaces",
              from_hex("91 91 92 95 a3 74 63 70 c3 cd 0400 cd 0800 ce 00989680  94 a3 75 64 70 c2 05 06"),
              "  tcp [up]  10000000 bps\n    rx 1024 B   tx 2048 B\n  udp [down]\n    rx 5 B   tx 6 B\n", ""},
        Reply{"bitrate_zero_is_printed", from_hex("91 91 91 95 a1 61 c3 00 00 00"),
              "  a [up]  0 bps\n    rx 0 B   tx 0 B\n", ""},
        Reply{"name_only", from_hex("91 91 91 91 a1 61"), "  a [down]\n    rx 0 B   tx 0 B\n", ""},
        // ESC, a newline, DEL and the C1 control CSI would drive the terminal; other non-ASCII stands.
        Reply{
            "controls_in_a_name_escaped",
            from_hex("91 91 92 91 aa 61 1b 5b 33 31 6d 72 65 64 0a  91 a7 7f c2 9b 32 4a c3 a9"),
            "  a\\u{1b}[31mred\\n [down]\n    rx 0 B   tx 0 B\n  \\u{7f}\\u{9b}2J\u00e9 [down]\n    rx 0 B   tx 0 B\n",
            ""},
        Reply{"map_form",
              from_hex("91 81 aa 69 6e 74 65 72 66 61 63 65 73 91 82 a4 6e 61 6d 65 a1 62 a6 73 74 61 74 75 73 c3"),
              "  b [up]\n    rx 0 B   tx 0 B\n", ""},
        Reply{"only_the_first_body", from_hex("92 91 91 91 a1 61 91 91 91 a1 62"), "  a [down]\n    rx 0 B   tx 0 B\n",
              ""},
        Reply{"no_bodies", from_hex("90"), "status: no interfaces reported\n", ""},
        Reply{"no_interfaces", from_hex("91 91 90"), "status: no interfaces reported\n", ""},
        Reply{"body_without_interfaces", from_hex("91 80"), "status: no interfaces reported\n", ""},
        Reply{"trailing_bytes_ignored", from_hex("90 c1 c1"), "status: no interfaces reported\n", ""},
        Reply{"empty",
              {},
              "",
              "status: could not parse status response: IO error while reading marker: failed to fill whole buffer"},
        Reply{"a_map", from_hex("80"), "",
              "status: could not parse status response: invalid type: map, expected a sequence"},
        Reply{"interface_without_name", from_hex("91 91 91 80"), "",
              "status: could not parse status response: missing field `name`"},
        Reply{"malformed_later_body", from_hex("92 91 90 91 91 80"), "",
              "status: could not parse status response: missing field `name`"}),
    reply_name);

// Entries come out in the order of the reply, without sorting, so 02 stays ahead of 01 in
// kept_in_reply_order.
class PathReplies : public ::testing::TestWithParam<Reply> {};

TEST_P(PathReplies, PrintAsTheyRead) {
  const ReplyText text = remote_paths_text(GetParam().response);
  EXPECT_EQ(text.out, GetParam().out);
  EXPECT_EQ(text.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Text, PathReplies,
    ::testing::Values(
        Reply{"hop_words",
              from_hex("93 94 c4 02 ab cd c4 01 ef 01 a3 74 63 70  94 c4 01 01 c4 00 00 a0  94 c4 00 c4 00 02 a1 78"),
              "  abcd  via ef  1 hop  on tcp\n  01  via   0 hops  on \n    via   2 hops  on x\n", ""},
        Reply{"hash_only", from_hex("91 91 c4 01 aa"), "  aa  via   0 hops  on \n", ""},
        Reply{"controls_in_an_interface_escaped", from_hex("91 94 c4 01 aa c4 00 01 a6 74 63 70 0d c2 85"),
              "  aa  via   1 hop  on tcp\\r\\u{85}\n", ""},
        Reply{"kept_in_reply_order", from_hex("92 91 c4 01 02 91 c4 01 01"),
              "  02  via   0 hops  on \n  01  via   0 hops  on \n", ""},
        Reply{"empty_table", from_hex("90"), "path: no paths in the remote table\n", ""},
        Reply{"empty",
              {},
              "",
              "path: could not parse path response: IO error while reading marker: failed to fill whole buffer"},
        Reply{"a_map", from_hex("80"), "",
              "path: could not parse path response: invalid type: map, expected a sequence"},
        Reply{"entry_without_hash", from_hex("91 80"), "",
              "path: could not parse path response: missing field `hash`"}),
    reply_name);

// The request is an array of five: the command as a byte string, then four nils. Up to 255 bytes
// the length takes one byte after c4; from 256 on it takes two after c5.
TEST(ExecRequest, EncodesTheCommandAsBytesOfItsLength) {
  EXPECT_EQ(encode_exec_request(""), from_hex("95 c4 00 c0 c0 c0 c0"));
  EXPECT_EQ(encode_exec_request("ls"), from_hex("95 c4 02 6c 73 c0 c0 c0 c0"));
  // One character, but two bytes in UTF-8, so the length is 02.
  EXPECT_EQ(encode_exec_request("\u00e9"), from_hex("95 c4 02 c3 a9 c0 c0 c0 c0")) << "measured in bytes";
  const Bytes at_255 = encode_exec_request(std::string(255, 'a'));
  EXPECT_EQ(Bytes(at_255.begin(), at_255.begin() + 3), from_hex("95 c4 ff"));
  // The 7 extra bytes are one for the array, two for the byte string's header and four nils.
  EXPECT_EQ(at_255.size(), 255u + 7);
  const Bytes at_256 = encode_exec_request(std::string(256, 'a'));
  // The length bytes 01 00 are 256, and the wider header raises the overhead from 7 to 8.
  EXPECT_EQ(Bytes(at_256.begin(), at_256.begin() + 4), from_hex("95 c5 01 00"));
  EXPECT_EQ(Bytes(at_256.end() - 4, at_256.end()), from_hex("c0 c0 c0 c0"));
  EXPECT_EQ(at_256.size(), 256u + 8);
}

// A non-empty error makes the row a failure case, and its out and err are then not compared. In a
// success row nullopt stands for an output sent as nil, which is different from an empty one.
struct ExecReply {
  std::string name;
  Bytes response;
  std::string error;  // empty: executed
  std::optional<Bytes> out;
  std::optional<Bytes> err;
};
std::string exec_name(const ::testing::TestParamInfo<ExecReply>& info) {
  return info.param.name;
}

class ExecReplies : public ::testing::TestWithParam<ExecReply> {};

// The failure branch returns early because there is no result to read after an error.
TEST_P(ExecReplies, ReadAsTheySay) {
  auto read = read_exec_result(GetParam().response);
  if (!GetParam().error.empty()) {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), GetParam().error);
    return;
  }
  // An assertion that stops the test is needed here, as the next lines dereference the result.
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->out, GetParam().out);
  EXPECT_EQ(read->err, GetParam().err);
}

// In not_executed the reply is well formed, but its leading false turns it into an error and the
// output byte it carries is dropped. A nil return code is no failure: both_nil still counts as
// executed.
INSTANTIATE_TEST_SUITE_P(
    Text, ExecReplies,
    ::testing::Values(
        ExecReply{"both_outputs",
                  from_hex("98 c3 00 c4 03 68 69 0a c4 02 6f 68 c0 c0 cb 0000000000000000 cb 0000000000000000"), "",
                  Bytes{'h', 'i', '\n'}, Bytes{'o', 'h'}},
        ExecReply{"both_nil", from_hex("98 c3 c0 c0 c0 c0 c0 cb 0000000000000000 cb 0000000000000000"), "",
                  std::nullopt, std::nullopt},
        ExecReply{"not_executed", from_hex("98 c2 c0 c4 01 61 c0 c0 c0 cb 0000000000000000 cb 0000000000000000"),
                  "exec: the remote node could not execute the command", std::nullopt, std::nullopt},
        ExecReply{"seven_elements", from_hex("97 c3 c0 c0 c0 c0 c0 cb 0000000000000000"),
                  "exec: could not parse result: invalid length 7, expected a tuple of size 8", std::nullopt,
                  std::nullopt},
        ExecReply{"nine_elements", from_hex("99 c3 c0 c0 c0 c0 c0 cb 0000000000000000 cb 0000000000000000 c0"),
                  "exec: could not parse result: array had incorrect length, expected 8", std::nullopt, std::nullopt},
        ExecReply{"a_map", from_hex("81 a1 30 c3"),
                  "exec: could not parse result: invalid type: map, expected a tuple of size 8", std::nullopt,
                  std::nullopt},
        ExecReply{"empty",
                  {},
                  "exec: could not parse result: IO error while reading marker: failed to fill whole buffer",
                  std::nullopt,
                  std::nullopt},
        ExecReply{"output_as_number", from_hex("98 c3 c0 05 c0 c0 c0 cb 0000000000000000 cb 0000000000000000"),
                  "exec: could not parse result: invalid type: integer `5`, expected byte array", std::nullopt,
                  std::nullopt}),
    exec_name);

// Works out the expected hash by hand: the SHA-256 of the name hash followed by the 16 node bytes,
// cut to the length of a destination hash.
TEST(RemoteManagement, DestinationHashesTheNameUnderTheNode) {
  const HashBytes node{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const gateway::DestinationName name("dvntransport", {"remote", "management"});
  EXPECT_EQ(gateway::full_destination_name(name), "dvntransport.remote.management");
  const gateway::NameHash name_hash = gateway::name_hash(name);
  Bytes input(name_hash.begin(), name_hash.end());
  // The order counts: the node's bytes come after the name hash, and swapping them would give
  // another digest.
  input.insert(input.end(), node.begin(), node.end());
  const auto digest = crypto::sha256(input);
  EXPECT_EQ(remote_management_destination(node).bytes(), gateway::DestinationHash::prefix_of(digest).bytes());
}

}  // namespace
}  // namespace nimbor::cli
