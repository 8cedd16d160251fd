/*
 * Checks the Writer's bytes against expected hex around the sizes where a longer msgpack form
 * takes over, then a count that no form can hold, and last a round trip through the Reader. A
 * Writer collects items in call order and yields its bytes, or an error, when finish is called on
 * it as an rvalue, so finish comes last.
 */
#include <gtest/gtest.h>

#include "hex.hpp"
#include "nimbor/gateway/msgpack/reader.hpp"
#include "nimbor/gateway/msgpack/writer.hpp"

namespace nimbor::gateway::msgpack {
namespace {

using test::from_hex;

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
Bytes written(void (*body)(Writer&)) {
  Writer w;
  body(w);
  return std::move(w).finish().value();
}

TEST(MsgpackWriter, ShortestFormsAtEveryBoundary) {
  EXPECT_EQ(written([](Writer& w) { w.uint(127); }), from_hex("7f"));
  EXPECT_EQ(written([](Writer& w) { w.uint(128); }), from_hex("cc 80"));
  EXPECT_EQ(written([](Writer& w) { w.uint(256); }), from_hex("cd 01 00"));
  EXPECT_EQ(written([](Writer& w) { w.uint(65536); }), from_hex("ce 00 01 00 00"));
  EXPECT_EQ(written([](Writer& w) { w.uint(4294967296); }), from_hex("cf 00 00 00 01 00 00 00 00"));
  EXPECT_EQ(written([](Writer& w) { w.array_header(15); }), from_hex("9f"));
  EXPECT_EQ(written([](Writer& w) { w.array_header(16); }), from_hex("dc 00 10"));
  EXPECT_EQ(written([](Writer& w) { w.map_header(70000); }), from_hex("df 00 01 11 70"));
  EXPECT_EQ(written([](Writer& w) { w.bin(Bytes{}); }), from_hex("c4 00"));
  EXPECT_EQ(written([](Writer& w) { w.nil(); }), from_hex("c0"));

  // Drops the n content bytes from the end and leaves the header: for n = 32 the writer gives 34
  // bytes, and the first two, d9 20, remain.
  const auto str_head = [](std::size_t n) {
    Writer w;
    w.str(std::string(n, 'x'));
    Bytes out = std::move(w).finish().value();
    out.resize(out.size() - n);
    return out;
  };
  EXPECT_EQ(str_head(31), from_hex("bf"));
  EXPECT_EQ(str_head(32), from_hex("d9 20"));
  EXPECT_EQ(str_head(255), from_hex("d9 ff"));
  EXPECT_EQ(str_head(256), from_hex("da 01 00"));
  EXPECT_EQ(str_head(65536), from_hex("db 00 01 00 00"));
  // Binary has no one-byte header like the bf above; even an empty value takes c4 and a length
  // byte.
  const auto bin_head = [](std::size_t n) {
    Writer w;
    w.bin(Bytes(n, 7));
    Bytes out = std::move(w).finish().value();
    out.resize(out.size() - n);
    return out;
  };
  EXPECT_EQ(bin_head(255), from_hex("c4 ff"));
  EXPECT_EQ(bin_head(256), from_hex("c5 01 00"));
  EXPECT_EQ(bin_head(65536), from_hex("c6 00 01 00 00"));
}

TEST(MsgpackWriter, CountBeyondThirtyTwoBitsIsReportedAtFinish) {
  Writer w;
  // 2^32 is one more than a 32-bit length can hold. The nil written after it does not hide the
  // error.
  w.array_header(std::uint64_t{1} << 32);
  w.nil();
  auto out = std::move(w).finish();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "length 4294967296 exceeds the msgpack limit of 4294967295");
}

TEST(MsgpackWriter, WhatItWritesReadsBack) {
  Writer w;
  w.array_header(3);
  // The é takes two bytes in UTF-8, so the length written has to be 6, not 5.
  w.str("héllo");
  w.bin(from_hex("00 ff"));
  w.uint(300);
  const Bytes bytes = std::move(w).finish().value();
  Reader reader(bytes);
  Head head;
  ASSERT_TRUE(reader.any(head).has_value());
  EXPECT_EQ(head.unsigned_value, 3u);
  EXPECT_EQ(Text::read(reader).value(), "héllo");
  EXPECT_EQ(ByteString::read(reader).value(), from_hex("00 ff"));
  EXPECT_EQ(U32::read(reader).value(), 300u);
}

}  // namespace
}  // namespace nimbor::gateway::msgpack
