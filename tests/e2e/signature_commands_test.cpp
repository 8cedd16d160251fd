// id sign and id validate on real files: the .rsg layout byte for byte, and every refusal in its order.
#include <gtest/gtest.h>

#include "hex.hpp"
#include "nimbor/crypto/sha256.hpp"
#include "nimbor/gateway/identity.hpp"
#include "support/process.hpp"

namespace nimbor::e2e {
namespace {

using test::from_hex;
using test::hex;

// Hex of a MessagePack short string. The length sits in the low five bits of the first byte, so
// the text may have at most 31 bytes: "hash" becomes a468617368.
std::string str(std::string_view text) {
  return hex(Bytes{static_cast<std::uint8_t>(0xA0 | text.size())}) + hex(test::text_bytes(text));
}
// Hex of a binary value with a one-byte length, at most 255 bytes: a 32-byte digest starts with
// c420.
std::string bin8(ByteView bytes) {
  return "c4" + hex(Bytes{static_cast<std::uint8_t>(bytes.size())}) + hex(bytes);
}
std::string as_text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
Bytes as_bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// GoogleTest builds a new fixture for each test, so every test starts with its own identity and
// message. No signature exists until sign() or the test itself writes one at rsg_.
class Signatures : public testing::Test {
 protected:
  void SetUp() override {
    identity_ = dir_.file("me.id");
    message_ = dir_.file("message.txt");
    rsg_ = message_ + ".rsg";
    write_file(identity_, as_text(seed(1)));
    write_file(message_, "hello, mesh\n");
  }

  // Counts up from first, so seed(1) is 01 to 40 in hex and seed(9) is 09 to 48. Fixed bytes keep
  // hashes and signatures the same in every run, and different starts give different identities.
  static Bytes seed(std::uint8_t first) {
    Bytes bytes(64);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
  }
  static gateway::Identity identity_of(const Bytes& bytes) { return *gateway::identity_from_bytes(bytes); }
  static std::string hash_of(const Bytes& bytes) { return hex(gateway::private_identity_hash(identity_of(bytes))); }

  RunResult sign(bool force = false) {
    std::vector<std::string> args = {"id", "sign", identity_, message_};
    if (force) args.push_back("-f");
    return dravelin(args);
  }
  RunResult validate(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"id", "validate", message_};
    args.insert(args.end(), extra.begin(), extra.end());
    return dravelin(args);
  }
  // Compares the whole of stderr, so a second message or a warning beside the expected one fails
  // too.
  void expect_refused(const RunResult& r, const std::string& message) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: \"" + message + "\"\n");
  }
  // The file with one byte changed.
  void flip(const std::string& path, std::size_t at) {
    std::string bytes = read_file(path);
    // Changing the lowest bit keeps the file size and turns a digit into its neighbour, such as
    // '6' into '7'.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    write_file(path, bytes);
  }

  TempDir dir_;
  std::string identity_, message_, rsg_;
};

TEST_F(Signatures, SignWritesTheEnvelopeLayoutAndValidateAcceptsIt) {
  const auto signed_run = sign();
  ASSERT_EQ(signed_run.status, 0) << signed_run.err;
  EXPECT_EQ(signed_run.out, "id: signed " + message_ + " -> " + rsg_ + "\n");

  const auto me = identity_of(seed(1));
  const std::string file = read_file(rsg_);
  // The signature takes 64 bytes and the envelope 166. The message adds nothing to the size
  // because only its digest is stored.
  ASSERT_EQ(file.size(), 230u);
  const std::string envelope = "83" + str("hashtype") + str("sha256") + str("hash") +
                               bin8(crypto::sha256(test::text_bytes("hello, mesh\n"))) + str("meta") + "83" +
                               str("signer") + bin8(gateway::private_identity_hash(me)) + str("pubkey") +
                               bin8(gateway::identity_public_key(me)) + str("note") + "c0";
  EXPECT_EQ(hex(as_bytes(file.substr(64))), envelope);
  // The signature covers everything after itself, so a change to any envelope byte breaks it.
  const Bytes covered = as_bytes(file.substr(64));
  // The span points into a temporary vector, which lives until the end of this full expression;
  // the span must not be kept beyond it.
  EXPECT_TRUE(gateway::verify_signature(gateway::identity_public_key(me), covered,
                                        std::span<const std::uint8_t, 64>(as_bytes(file.substr(0, 64)).data(), 64)));

  const auto valid = validate();
  EXPECT_EQ(valid.status, 0) << valid.err;
  EXPECT_EQ(valid.out, "id: signature valid \u2014 " + message_ + " was signed by " + hash_of(seed(1)) + "\n");
}

TEST_F(Signatures, ExistingSignatureIsKeptUnlessForcedAndForcingGivesTheSameFile) {
  ASSERT_EQ(sign().status, 0);
  const std::string first = read_file(rsg_);
  expect_refused(sign(), "signature file " + rsg_ + " already exists (use --force)");
  EXPECT_EQ(read_file(rsg_), first);
  ASSERT_EQ(sign(true).status, 0);
  // Equal files show that no time stamp or random value goes into the signature or the envelope.
  EXPECT_EQ(read_file(rsg_), first);
}

TEST_F(Signatures, EmptyMessageSignsAndValidates) {
  write_file(message_, "");
  ASSERT_EQ(sign().status, 0);
  // The size is that of a signed non-empty message, since the digest of nothing is 32 bytes as
  // well.
  EXPECT_EQ(read_file(rsg_).size(), 230u);
  EXPECT_EQ(validate().status, 0);
}

TEST_F(Signatures, SignerRequirement) {
  ASSERT_EQ(sign().status, 0);
  std::string upper = hash_of(seed(1));
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // A signer may be given in capitals and with a colon between pairs, and still match.
  EXPECT_EQ(validate({"--signer", upper.substr(0, 2) + ":" + upper.substr(2)}).status, 0);

  const std::string other = hash_of(seed(9));
  expect_refused(validate({"--signer", other}), message_ + " was NOT signed by " + other);
  expect_refused(validate({"--signer", "xyz"}), "destination hash must be 32 hex characters, got 3");
  // The signer is checked before the content.
  write_file(message_, "changed\n");
  expect_refused(validate({"--signer", other}), message_ + " was NOT signed by " + other);
}

TEST_F(Signatures, EachTamperingIsNamed) {
  ASSERT_EQ(sign().status, 0);
  const std::string original = read_file(rsg_);
  struct Case {
    const char* what;
    std::function<void()> tamper;
    std::string error;
  };
  // Offsets count from the start of the file, so 64 is the first envelope byte. The signer hash
  // fills 135 to 150, and 80 is the last letter of "sha256". Changes at 80 and 140 also break the
  // signature, yet their own errors are expected, so those checks must come first. At 66 bytes the
  // envelope is 83 a8, which announces an 8-byte string that never comes.
  const Case cases[] = {
      {"message byte", [&] { flip(message_, 0); }, message_ + " does not match the signature (file changed?)"},
      {"signer byte", [&] { flip(rsg_, 140); }, "signature's signer hash does not match its public key"},
      {"signature byte", [&] { flip(rsg_, 10); }, "invalid signature for " + message_},
      {"appended bytes", [&] { write_file(rsg_, original + "\xc0"); }, "invalid signature for " + message_},
      {"hash type", [&] { flip(rsg_, 80); }, "unsupported signature hash type: sha257"},
      {"65 bytes", [&] { write_file(rsg_, original.substr(0, 65)); },
       "signature file is too short (or the legacy raw format)"},
      {"66 bytes", [&] { write_file(rsg_, original.substr(0, 66)); },
       "malformed signature envelope: IO error while reading data: unexpected end of file"},
  };
  const std::string message = read_file(message_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.tamper();
    expect_refused(validate(), c.error);
    // Both files are put back after each case, whichever one was changed; otherwise a later case
    // would meet the earlier damage and report the wrong error.
    write_file(rsg_, original);
    write_file(message_, message);
  }
}

TEST_F(Signatures, MissingSignatureFileIsTheReadError) {
  const auto r = validate();
  EXPECT_EQ(r.status, 1);
  // The system error is printed as a structure and not as a quoted string, so expect_refused does
  // not fit here.
  EXPECT_EQ(r.err, "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n");
}

// Envelopes another writer could make: each signed here with the library, as a foreign tool would.
TEST_F(Signatures, OtherEnvelopeFormsAreJudgedByTheirContent) {
  const auto me = identity_of(seed(1));
  const std::string digest = bin8(crypto::sha256(test::text_bytes("hello, mesh\n")));
  const std::string signer = bin8(gateway::private_identity_hash(me));
  const std::string pubkey = bin8(gateway::identity_public_key(me));
  // Signs exactly the bytes given, so the signature holds whatever the envelope says and validate
  // must judge by its content.
  auto write_signed = [&](const std::string& envelope_hex) {
    const Bytes envelope = from_hex(envelope_hex);
    const auto signature = gateway::identity_sign(me, envelope);
    write_file(rsg_, std::string(signature.begin(), signature.end()) + as_text(envelope));
  };
  // Arrays stand in for maps here, with values found by position. The note is left out and the
  // envelope is still accepted.
  write_signed("93" + str("sha256") + digest + "92" + signer + pubkey);
  EXPECT_EQ(validate().status, 0) << validate().err;
  // Keys come in another order and "extra" is unknown; neither may matter. The outer count of 84
  // includes the extra entry.
  write_signed("84" + str("meta") + "82" + str("pubkey") + pubkey + str("signer") + signer + str("extra") + "c3" +
               str("hash") + digest + str("hashtype") + str("sha256"));
  EXPECT_EQ(validate().status, 0) << validate().err;
  // 126 zero digits make 63 bytes, one short of a public key.
  write_signed("93" + str("sha256") + digest + "92" + signer + bin8(from_hex(std::string(126, '0'))));
  expect_refused(validate(), "signature carries a malformed public key");
  write_signed("93" + str("sha256") + digest + "91" + signer);
  expect_refused(validate(),
                 "malformed signature envelope: invalid length 1, expected struct RsgMetaIn with 2 elements");
}

}  // namespace
}  // namespace nimbor::e2e
