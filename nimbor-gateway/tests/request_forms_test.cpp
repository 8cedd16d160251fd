/*
 * Pins down the gateway's request and response handling. Payloads are built, compared with bytes
 * put together by hand and read back, while tables of handwritten MessagePack forms show which
 * ones the readers take or refuse. The policy cases settle which identities may make a request.
 * The link cases feed LinkRequests with ids and instants: a sent id waits for one response until
 * it is taken or expires, and served ids stay in a bounded table so that a repeat is noticed.
 */
#include "nimbor/gateway/request_forms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.hpp"

namespace nimbor::gateway {
namespace {

using test::from_hex;

// Sixteen different bytes, so an id read from a shifted position or in another order cannot
// compare equal.
const Hash16 kId{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};

Bytes id_bytes() {
  return Bytes(kId.begin(), kId.end());
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(RequestPayload, LaysOutTimestampPathHashAndData) {
  const Bytes data{0x91, 0xC2};
  const Bytes path{'/', 's', 't', 'a', 't', 'u', 's'};
  const Bytes payload = request_payload(path, data);
  const Hash16 path_hash = truncated_hash(path);
  // 0x93 opens an array of three, 0xcb is a float64 whose eight bytes are zero here, and 0xc4 0x10
  // announces 16 bytes of binary. The data is already encoded and goes in unwrapped as the third
  // element, so the size is 1 + 9 + 2 + 16 + 2 = 30.
  const Bytes expected = join({from_hex("93cb0000000000000000c410"), Bytes(path_hash.begin(), path_hash.end()), data});
  EXPECT_EQ(payload, expected);
  EXPECT_EQ(payload.size(), 30u);

  auto read = read_request_payload(payload);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->path_hash, path_hash);
  EXPECT_EQ(Bytes(read->data.begin(), read->data.end()), data);
}

TEST(ResponsePayload, LaysOutIdAndData) {
  const Bytes data = from_hex("90");
  const Bytes payload = response_payload(kId, data);
  EXPECT_EQ(payload, join({from_hex("92c410"), id_bytes(), data}));

  auto read = read_response_payload(payload);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->request_id, kId);
  EXPECT_EQ(Bytes(read->data.begin(), read->data.end()), data);
}

// One row of the tables below, shared by both suites. `data` is compared only when `accepted` is
// true, so refused rows leave it empty.
struct ReceivedForm {
  std::string name;
  Bytes plaintext;
  bool accepted;
  Bytes data;  // what the reader hands on when it accepts
};

// GoogleTest builds the test name from this, so a row's name has to be unique within its table and
// made of letters, digits and underscores.
std::string form_name(const ::testing::TestParamInfo<ReceivedForm>& info) {
  return info.param.name;
}

// Array header, timestamp, then the path hash written as `hash_head` followed by 16 bytes.
Bytes request_with(const std::string& array, const std::string& timestamp, const std::string& hash_head,
                   std::size_t hash_len = 16, const Bytes& data = {}) {
  // `hash_len` is independent of the length announced in `hash_head`: "c40f" with 15 bytes is a
  // complete hash of the wrong size, while "c410" with 15 bytes breaks off one byte early.
  return join({from_hex(array), from_hex(timestamp), from_hex(hash_head), Bytes(hash_len, 0xAB), data});
}

class RequestForms : public ::testing::TestWithParam<ReceivedForm> {};

TEST_P(RequestForms, AreReadOrRefused) {
  auto read = read_request_payload(GetParam().plaintext);
  ASSERT_EQ(read.has_value(), GetParam().accepted);
  if (!read) return;
  // Matches the filler of request_with. A read starting one byte early would pick up the last byte
  // of the hash head, and one starting late would run into the data or past the end.
  Hash16 written;
  written.fill(0xAB);
  EXPECT_EQ(read->path_hash, written);
  EXPECT_EQ(Bytes(read->data.begin(), read->data.end()), GetParam().data);
}

// A timestamp may be a fixint, a sized integer or a float; nil or a string is refused. The hash
// may be a string or binary value but has to announce 16 bytes. Array and binary heads with a
// 32-bit length are refused although MessagePack defines them. With 0x94 the bytes c2c3 after the
// hash are handed on together. Data may also be absent after a whole hash, which gives an empty
// range.
INSTANTIATE_TEST_SUITE_P(
    Receive, RequestForms,
    ::testing::Values(
        ReceivedForm{"float64_bin8", request_with("93", "cb0000000000000000", "c410", 16, {0xC2}), true, {0xC2}},
        ReceivedForm{"positive_fixint_timestamp", request_with("93", "05", "c410", 16, {0xC2}), true, {0xC2}},
        ReceivedForm{"negative_fixint_timestamp", request_with("93", "ff", "c410"), true, {}},
        ReceivedForm{"float32_timestamp", request_with("93", "ca00000000", "c410", 16, {0xC3}), true, {0xC3}},
        ReceivedForm{"uint8_timestamp", request_with("93", "cc07", "c410"), true, {}},
        ReceivedForm{"uint16_timestamp", request_with("93", "cd0007", "c410"), true, {}},
        ReceivedForm{"uint32_timestamp", request_with("93", "ce00000007", "c410"), true, {}},
        ReceivedForm{"uint64_timestamp", request_with("93", "cf0000000000000007", "c410"), true, {}},
        ReceivedForm{"int8_timestamp", request_with("93", "d0f9", "c410"), true, {}},
        ReceivedForm{"int16_timestamp", request_with("93", "d1fff9", "c410"), true, {}},
        ReceivedForm{"int32_timestamp", request_with("93", "d2fffffff9", "c410"), true, {}},
        ReceivedForm{"int64_timestamp", request_with("93", "d3fffffffffffffff9", "c410"), true, {}},
        ReceivedForm{"nil_timestamp", request_with("93", "c0", "c410"), false, {}},
        ReceivedForm{"string_timestamp", request_with("93", "a130", "c410"), false, {}},
        ReceivedForm{"float64_timestamp_cut", from_hex("93cb000000"), false, {}},
        ReceivedForm{"nothing_after_timestamp", from_hex("93cb0000000000000000"), false, {}},
        ReceivedForm{"fixstr_path_hash", request_with("93", "00", "b0"), true, {}},
        ReceivedForm{"str8_path_hash", request_with("93", "00", "d910"), true, {}},
        ReceivedForm{"bin16_path_hash", request_with("93", "00", "c50010"), true, {}},
        ReceivedForm{"str16_path_hash", request_with("93", "00", "da0010"), true, {}},
        ReceivedForm{"bin8_of_15", request_with("93", "00", "c40f", 15), false, {}},
        ReceivedForm{"bin8_of_17", request_with("93", "00", "c411", 17), false, {}},
        ReceivedForm{"bin8_hash_cut", request_with("93", "00", "c410", 15), false, {}},
        ReceivedForm{"bin32_path_hash", request_with("93", "00", "c600000010"), false, {}},
        ReceivedForm{"four_elements", request_with("94", "00", "c410", 16, from_hex("c2c3")), true, from_hex("c2c3")},
        ReceivedForm{"array16", request_with("dc0003", "00", "c410", 16, {0xC0}), true, {0xC0}},
        ReceivedForm{"array16_count_cut", from_hex("dc00"), false, {}},
        ReceivedForm{"array32", request_with("dd00000003", "00", "c410", 16, {0xC0}), false, {}},
        ReceivedForm{"two_elements", request_with("92", "00", "c410"), false, {}},
        ReceivedForm{"not_an_array", request_with("83", "00", "c410"), false, {}},
        ReceivedForm{"empty", {}, false, {}}),
    form_name);

class ResponseForms : public ::testing::TestWithParam<ReceivedForm> {};

TEST_P(ResponseForms, AreReadOrRefused) {
  auto read = read_response_payload(GetParam().plaintext);
  ASSERT_EQ(read.has_value(), GetParam().accepted);
  if (!read) return;
  EXPECT_EQ(read->request_id, kId);
  EXPECT_EQ(Bytes(read->data.begin(), read->data.end()), GetParam().data);
}

// At least two elements have to be announced: 0x91 is refused even with a whole id behind it, yet
// 0x92 with no data after the id is accepted. "id_cut" announces 16 bytes and brings 8, while
// "id_of_15" is complete but too short.
INSTANTIATE_TEST_SUITE_P(
    Receive, ResponseForms,
    ::testing::Values(ReceivedForm{"bin8", join({from_hex("92c410"), id_bytes(), {0xC3}}), true, {0xC3}},
                      ReceivedForm{"empty_data", join({from_hex("92c410"), id_bytes()}), true, {}},
                      ReceivedForm{"fixstr", join({from_hex("92b0"), id_bytes(), {0x90}}), true, {0x90}},
                      ReceivedForm{"str8", join({from_hex("92d910"), id_bytes()}), true, {}},
                      ReceivedForm{"bin16", join({from_hex("92c50010"), id_bytes()}), true, {}},
                      ReceivedForm{"str16", join({from_hex("92da0010"), id_bytes()}), true, {}},
                      ReceivedForm{"array16", join({from_hex("dc0002c410"), id_bytes()}), true, {}},
                      ReceivedForm{"three_elements", join({from_hex("93c410"), id_bytes(), from_hex("c2c3")}), true,
                                   from_hex("c2c3")},
                      ReceivedForm{"one_element", join({from_hex("91c410"), id_bytes()}), false, {}},
                      ReceivedForm{"header_only", from_hex("92"), false, {}},
                      ReceivedForm{
                          "id_of_15", join({from_hex("92c40f"), Bytes(kId.begin(), kId.end() - 1)}), false, {}},
                      ReceivedForm{"id_cut", join({from_hex("92c410"), Bytes(8, 0x11)}), false, {}},
                      ReceivedForm{"bin32", join({from_hex("92c600000010"), id_bytes()}), false, {}},
                      ReceivedForm{"array32", join({from_hex("dd00000002c410"), id_bytes()}), false, {}},
                      ReceivedForm{"empty", {}, false, {}}),
    form_name);

IdentityHash identity(std::uint8_t fill) {
  IdentityHash::Array bytes;
  bytes.fill(fill);
  return IdentityHash(bytes);
}

TEST(RequestPolicy, AdmitsByKindAndAllowList) {
  const std::optional<IdentityHash> anonymous;
  const std::optional<IdentityHash> listed = identity(1);
  const std::optional<IdentityHash> stranger = identity(2);
  struct Case {
    RequestPolicy policy;
    bool anonymous, listed, stranger;
  };
  // An empty allow list admits nobody, the same as allow_none, and is not read as a missing
  // restriction. A request without an identity passes only under allow_all.
  const std::vector<Case> cases{
      {RequestPolicy::allow_all(), true, true, true},
      {RequestPolicy::allow_none(), false, false, false},
      {RequestPolicy::allow_list({identity(1)}), false, true, false},
      {RequestPolicy::allow_list({}), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.policy.kind()));
    EXPECT_EQ(c.policy.admits(anonymous), c.anonymous);
    EXPECT_EQ(c.policy.admits(listed), c.listed);
    EXPECT_EQ(c.policy.admits(stranger), c.stranger);
  }
}

TEST(LinkRequests, AResponseCountsOnceWhilePending) {
  LinkRequests link;
  link.note_sent(kId, Instant{100, 0}, kPendingRequestTime);
  // Looking does not use the entry up; take_pending does, so the first take succeeds and the
  // second finds nothing.
  EXPECT_TRUE(link.is_pending(kId));
  EXPECT_TRUE(link.take_pending(kId));
  EXPECT_FALSE(link.take_pending(kId)) << "a second response with the same id";
  EXPECT_FALSE(link.take_pending(Hash16{0x01})) << "an id never sent";
}

TEST(LinkRequests, PendingLastsAsLongAsTheSenderWaits) {
  struct Case {
    std::chrono::seconds wait;
    std::uint64_t kept_at, gone_at;  // seconds after sending
  };
  // The limit itself is already too late: with the default wait the id is kept at 29 seconds and
  // gone at exactly 30. The waiting time belongs to the entry, so waits of 120 seconds and 1
  // second move the limit accordingly.
  for (const Case& c : {Case{kPendingRequestTime, 29, 30}, Case{std::chrono::seconds(120), 119, 120},
                        Case{std::chrono::seconds(1), 0, 1}}) {
    SCOPED_TRACE(c.wait.count());
    LinkRequests link;
    const Instant sent{1'000, 500};
    link.note_sent(kId, sent, c.wait);
    link.expire(sent.plus_secs(c.kept_at));
    EXPECT_TRUE(link.is_pending(kId));
    link.expire(sent.plus_secs(c.gone_at));
    EXPECT_FALSE(link.is_pending(kId));
  }
}

TEST(LinkRequests, AServedIdIsAReplayUntilForgottenAsTheOldest) {
  LinkRequests link;
  EXPECT_TRUE(link.note_served(kId));
  EXPECT_FALSE(link.note_served(kId));
  // Starts at 1 because kId already takes one place; after the loop the table is exactly full.
  for (std::size_t i = 1; i < kServedRequestIdsPerLink; ++i) {
    Hash16 other{};
    // Spreads the counter over two bytes, so 300 becomes 0x2C, 0x01 and ids stay distinct up to
    // 65535. The third byte keeps them apart from kId, which has 0x33 there, and from `newest`
    // with 0xFF.
    other[0] = static_cast<std::uint8_t>(i);
    other[1] = static_cast<std::uint8_t>(i >> 8);
    other[2] = 0xEE;
    ASSERT_TRUE(link.note_served(other));
  }
  EXPECT_EQ(link.served_count(), kServedRequestIdsPerLink);
  // A refused repeat does not renew an id's place: kId is asked for here and is still the one
  // dropped when `newest` comes in.
  EXPECT_FALSE(link.note_served(kId)) << "still remembered with the table full";
  Hash16 newest{};
  newest[2] = 0xFF;
  EXPECT_TRUE(link.note_served(newest));
  EXPECT_EQ(link.served_count(), kServedRequestIdsPerLink);
  EXPECT_TRUE(link.note_served(kId)) << "the oldest id makes room for the newest";
}

}  // namespace
}  // namespace nimbor::gateway
