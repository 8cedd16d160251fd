// id encrypt and id decrypt: <message>.rfe is a sequence of records, one per 16 MiB of plaintext, each the
// identity encryption of its chunk. Both commands go one record at a time, so memory stays at about one record
// whatever the file's size.
#include <optional>
#include <string>

#include "args.hpp"
#include "commands/commands.hpp"
#include "files.hpp"
#include "nimbor/cli/output.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/crypto/secret.hpp"
#include "output_file.hpp"

namespace nimbor::cli {
namespace {

constexpr std::size_t kChunk = std::size_t{16} << 20;
// A full chunk's record: ephemeral key, IV, the padded chunk and the MAC.
constexpr std::size_t kRecord = kChunk + 96;

std::string output_exists(const std::string& path) {
  return "output file " + path + " already exists (use --force)";
}

unexpected<CommandError> io_failure(const iface::IoError& error) {
  return unexpected(CommandError::from(error));
}

// The input's pieces in order: the first is read before anything else is checked, as a whole read would be.
class Pieces {
 public:
  static Result<Pieces, iface::IoError> open(const std::string& path, std::size_t size) {
    auto file = InputFile::open(path);
    if (!file) return unexpected(file.error());
    Pieces pieces(std::move(*file), size);
    if (auto first = pieces.next(); !first) return unexpected(first.error());
    return pieces;
  }
  // The current piece; empty at the end.
  ByteView current() const { return ByteView(buffer_).first(length_); }
  Result<void, iface::IoError> next() {
    auto n = file_.read(buffer_);
    if (!n) return unexpected(n.error());
    length_ = *n;
    return {};
  }
  ~Pieces() { crypto::wipe(buffer_); }
  Pieces(Pieces&&) = default;

 private:
  Pieces(InputFile file, std::size_t size) : file_(std::move(file)), buffer_(size) {}
  InputFile file_;
  Bytes buffer_;
  std::size_t length_ = 0;
};

}  // namespace

CommandResult run_id_encrypt(id_command::Encrypt args) {
  std::optional<gateway::PublicIdentity> recipient;
  {
    // Only the public half is needed; the private identity goes at once.
    const auto identity = load_identity_file(args.recipient);
    if (!identity) return unexpected(identity.error());
    recipient = gateway::identity_public_key(*identity);
  }
  auto message = Pieces::open(args.message, kChunk);
  if (!message) return io_failure(message.error());
  const std::string output_path = args.message + ".rfe";
  if (!args.force && path_exists(output_path)) return text_error(output_exists(output_path));

  auto output = OutputFile::create(output_path, FileMode::Default, args.force ? Replace::Allowed : Replace::Never);
  if (!output) return io_failure(output.error());
  crypto::OsRandom random;
  while (!message->current().empty()) {
    const auto record = gateway::identity_encrypt(*recipient, message->current(), std::nullopt, random);
    if (!record) return unexpected(CommandError::from(record.error()));
    if (auto written = output->write(*record); !written) return io_failure(written.error());
    if (auto read = message->next(); !read) return io_failure(read.error());
  }
  if (auto committed = output->commit(); !committed) return io_failure(committed.error());
  return print_line("id: encrypted " + args.message + " -> " + output_path);
}

CommandResult run_id_decrypt(id_command::Decrypt args) {
  if (!args.message.ends_with(".rfe")) return text_error("the input must be a .rfe file");
  const std::string output_path = args.message.substr(0, args.message.size() - 4);
  const auto identity = load_identity_file(args.identity);
  if (!identity) return unexpected(identity.error());
  auto input = Pieces::open(args.message, kRecord);
  if (!input) return io_failure(input.error());
  if (!args.force && path_exists(output_path)) return text_error(output_exists(output_path));

  // The plaintext waits in the output's temporary file until the last record has been checked.
  auto output = OutputFile::create(output_path, FileMode::Default, args.force ? Replace::Allowed : Replace::Never);
  if (!output) return io_failure(output.error());
  while (!input->current().empty()) {
    auto plain = gateway::identity_decrypt(*identity, input->current(), {});
    if (!plain) return text_error("the identity could not decrypt this file");
    const auto written = output->write(*plain);
    crypto::wipe(*plain);
    if (!written) return io_failure(written.error());
    if (auto read = input->next(); !read) return io_failure(read.error());
  }
  if (auto committed = output->commit(); !committed) return io_failure(committed.error());
  return print_line("id: decrypted " + args.message + " -> " + output_path);
}

}  // namespace nimbor::cli
