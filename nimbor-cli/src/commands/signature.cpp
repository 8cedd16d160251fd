// id sign and id validate: a detached signature <message>.rsg made of a 64-byte Ed25519 signature and the
// MessagePack envelope it covers (the message's SHA-256 digest, the signer's identity hash and public key).
#include <algorithm>
#include <optional>
#include <string>

#include "args.hpp"
#include "commands/commands.hpp"
#include "files.hpp"
#include "nimbor/cli/output.hpp"
#include "nimbor/cli/remote_records.hpp"
#include "nimbor/crypto/sha256.hpp"
#include "nimbor/gateway/msgpack/writer.hpp"
#include "output_file.hpp"

namespace nimbor::cli {
namespace {

constexpr std::size_t kSignatureLength = 64;

// Who signed: signer is the identity hash of pubkey, a link that validation recomputes.
struct RsgMeta {
  Bytes signer;
  Bytes pubkey;
  std::optional<std::string> note;
};

// What the signature covers, before encoding; the signature is made over the encoded bytes, so
// field order and types matter.
struct RsgEnvelope {
  std::string hashtype;
  Bytes hash;
  RsgMeta meta;
};

// Maps keyed by the field names, in field order; an absent note is nil.
void encode_rsg_envelope(const RsgEnvelope& envelope, gateway::msgpack::Writer& out) {
  // A map header announces how many key and value pairs follow, so this 3 and the one for meta
  // must change together with the fields written below.
  out.map_header(3);
  out.str("hashtype");
  out.str(envelope.hashtype);
  out.str("hash");
  out.bin(envelope.hash);
  out.str("meta");
  out.map_header(3);
  out.str("signer");
  out.bin(envelope.meta.signer);
  out.str("pubkey");
  out.bin(envelope.meta.pubkey);
  out.str("note");
  if (envelope.meta.note) {
    out.str(*envelope.meta.note);
  } else {
    out.nil();
  }
}

Bytes bytes_of(ByteView view) {
  return Bytes(view.begin(), view.end());
}

// The four-iterator form compares lengths too, so views of different sizes are unequal and neither
// is read past its end.
bool equal(ByteView a, ByteView b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::string signature_path(const std::string& message) {
  return message + ".rsg";
}

}  // namespace

CommandResult run_id_sign(id_command::Sign args) {
  const auto identity = load_identity_file(args.identity);
  if (!identity) return unexpected(identity.error());
  // The signature covers the message's digest, so the message is read a piece at a time and never held whole.
  const auto digest = sha256_of_file(args.message);
  if (!digest) return unexpected(CommandError::from(digest.error()));

  const gateway::PublicIdentity pubkey = gateway::identity_public_key(*identity);
  const gateway::IdentityHash signer = gateway::private_identity_hash(*identity);
  gateway::msgpack::Writer writer;
  encode_rsg_envelope({"sha256", bytes_of(*digest), {bytes_of(signer), bytes_of(pubkey), std::nullopt}}, writer);
  auto envelope = std::move(writer).finish();
  if (!envelope) return text_error(envelope.error().display());

  // The very bytes signed here are appended to the file below; encoding the envelope a second time
  // would risk a signature over different bytes.
  const gateway::Signature signature = gateway::identity_sign(*identity, *envelope);
  Bytes content(signature.begin(), signature.end());
  content.insert(content.end(), envelope->begin(), envelope->end());

  const std::string path = signature_path(args.message);
  // The early test gives a message that names the remedy; Replace::Never is still passed to the
  // write, since the file may appear between the two.
  if (!args.force && path_exists(path)) return text_error("signature file " + path + " already exists (use --force)");
  const auto written =
      write_whole_file(path, content, FileMode::Default, args.force ? Replace::Allowed : Replace::Never);
  if (!written) return unexpected(CommandError::from(written.error()));
  return print_line("id: signed " + args.message + " -> " + path);
}

// Success is printed only after every check has passed: the envelope decodes, its hash type is
// sha256, the signer matches the key and the wanted signer if one is given, the digest matches the
// message, and the signature verifies. The envelope's fields are unproven until that last check,
// so success must not be reported earlier.
CommandResult run_id_validate(id_command::Validate args) {
  const auto digest = sha256_of_file(args.message);
  if (!digest) return unexpected(CommandError::from(digest.error()));
  const auto file = read_whole_file(signature_path(args.message));
  if (!file) return unexpected(CommandError::from(file.error()));
  // At most 65 bytes is refused, which covers a bare 64-byte signature; from 66 on, both the split
  // and the fixed-size first view are in range.
  if (file->size() <= kSignatureLength + 1) return text_error("signature file is too short (or the legacy raw format)");

  // The signature is checked over these bytes as they lie in the file, not over a re-encoding of
  // the decoded fields.
  const ByteView covered = ByteView(*file).subspan(kSignatureLength);
  const auto envelope = decode_rsg_envelope(covered);
  if (!envelope) return text_error("malformed signature envelope: " + envelope.error().display());
  if (envelope->hashtype != "sha256") return text_error("unsupported signature hash type: " + envelope->hashtype);
  const auto pubkey = gateway::PublicIdentity::from_view(envelope->meta.pubkey);
  if (!pubkey) return text_error("signature carries a malformed public key");
  const gateway::IdentityHash signer = gateway::identity_hash(*pubkey);
  // The stored hash is compared with one computed from the key, so a file cannot name one identity
  // while carrying another's key.
  if (!equal(envelope->meta.signer, signer)) {
    return text_error("signature's signer hash does not match its public key");
  }
  if (args.signer) {
    const auto wanted = parse_destination_hash(*args.signer);
    if (!wanted) return text_error(wanted.error());
    if (!equal(*wanted, signer)) return text_error(args.message + " was NOT signed by " + *args.signer);
  }
  if (!equal(envelope->hash, *digest)) {
    return text_error(args.message + " does not match the signature (file changed?)");
  }
  const auto signature = ByteView(*file).first<kSignatureLength>();
  if (!gateway::verify_signature(*pubkey, covered, signature))
    return text_error("invalid signature for " + args.message);
  return print_line("id: signature valid \u2014 " + args.message + " was signed by " + to_hex(signer));
}

}  // namespace nimbor::cli
