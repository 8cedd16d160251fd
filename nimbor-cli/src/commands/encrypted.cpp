#include <algorithm>
#include <optional>
#include <string>

#include "args.hpp"
#include "commands/commands.hpp"
#include "files.hpp"
#include "nimbor/cli/output.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/crypto/secret.hpp"

namespace nimbor::cli {
namespace {

constexpr std::size_t kChunk = std::size_t{16} << 20;
// A full chunk's record: ephemeral key, IV, the padded chunk and the MAC.
constexpr std::size_t kRecord = kChunk + 96;

std::string output_exists(const std::string& path) {
  return "output file " + path + " already exists (use --force)";
}

}  // namespace

CommandResult run_id_encrypt(id_command::Encrypt args) {
  std::optional<gateway::PublicIdentity> recipient;
  {
    // Only the public half is needed; the private identity goes at once.
    const auto identity = load_identity_file(args.recipient);
    if (!identity) return unexpected(identity.error());
    recipient = gateway::identity_public_key(*identity);
  }
  const auto message = read_whole_file(args.message);
  if (!message) return unexpected(CommandError::from(message.error()));
  const std::string output_path = args.message + ".rfe";
  if (!args.force && path_exists(output_path)) return text_error(output_exists(output_path));

  crypto::OsRandom random;
  const ByteView plaintext = *message;
  Bytes output;
  output.reserve(plaintext.size() + (plaintext.size() / kChunk + 1) * 96);
  for (std::size_t at = 0; at < plaintext.size(); at += kChunk) {
    const auto chunk = plaintext.subspan(at, std::min(kChunk, plaintext.size() - at));
    const auto record = gateway::identity_encrypt(*recipient, chunk, std::nullopt, random);
    if (!record) return unexpected(CommandError::from(record.error()));
    output.insert(output.end(), record->begin(), record->end());
  }
  const auto written =
      write_whole_file(output_path, output, FileMode::Default, args.force ? Replace::Allowed : Replace::Never);
  if (!written) return unexpected(CommandError::from(written.error()));
  return print_line("id: encrypted " + args.message + " -> " + output_path);
}

CommandResult run_id_decrypt(id_command::Decrypt args) {
  if (!args.message.ends_with(".rfe")) return text_error("the input must be a .rfe file");
  const std::string output_path = args.message.substr(0, args.message.size() - 4);
  const auto identity = load_identity_file(args.identity);
  if (!identity) return unexpected(identity.error());
  const auto input = read_whole_file(args.message);
  if (!input) return unexpected(CommandError::from(input.error()));
  if (!args.force && path_exists(output_path)) return text_error(output_exists(output_path));

  // The plaintext is never longer than the input, so this buffer never moves and leaves no copy behind.
  Bytes output;
  output.reserve(input->size());
  const auto wipe_output = [&] { crypto::wipe(output); };
  const ByteView data = *input;
  for (std::size_t at = 0; at < data.size(); at += kRecord) {
    auto plain = gateway::identity_decrypt(*identity, data.subspan(at, std::min(kRecord, data.size() - at)), {});
    if (!plain) {
      wipe_output();
      return text_error("the identity could not decrypt this file");
    }
    output.insert(output.end(), plain->begin(), plain->end());
    crypto::wipe(*plain);
  }
  const auto written =
      write_whole_file(output_path, output, FileMode::Default, args.force ? Replace::Allowed : Replace::Never);
  wipe_output();
  if (!written) return unexpected(CommandError::from(written.error()));
  return print_line("id: decrypted " + args.message + " -> " + output_path);
}

}  // namespace nimbor::cli
