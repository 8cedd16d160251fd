/*
 * Creates an identity file, shows the public side of an existing one, or computes the destination
 * hash for a name under an identity. Each command stands alone and shares no state; failures to
 * load, parse or write come back as the command's error.
 */
#include <string>

#include "args.hpp"
#include "commands/commands.hpp"
#include "files.hpp"
#include "names.hpp"
#include "nimbor/cli/output.hpp"
#include "nimbor/crypto/random.hpp"
#include "output_file.hpp"

namespace nimbor::cli {

CommandResult run_id_generate(id_command::Generate args) {
  // Checked before a key is generated, and it gives the message that mentions --force. The write
  // below gets the same choice as a Replace value, so this test is not the only guard.
  if (!args.force && path_exists(args.path)) {
    return text_error("identity file " + args.path + " already exists (use --force to overwrite)");
  }
  crypto::OsRandom random;
  const gateway::Identity identity = gateway::identity_generate(random);
  const auto bytes = gateway::identity_to_bytes(identity);
  // A secret key is readable by its owner only, also where it replaces an older file.
  const auto written =
      write_whole_file(args.path, bytes.view(), FileMode::OwnerOnly, args.force ? Replace::Allowed : Replace::Never);
  if (!written) return unexpected(CommandError::from(written.error()));
  return print_line("id: new identity " + to_hex(gateway::private_identity_hash(identity)) + " written to " +
                    args.path);
}

CommandResult run_id_show(id_command::Show args) {
  const auto identity = load_identity_file(args.path);
  if (!identity) return unexpected(identity.error());
  // Loading needs the private identity, but only its hash and public key are printed.
  const std::string lines = "Identity Hash : " + to_hex(gateway::private_identity_hash(*identity)) + "\n" +
                            "Public Key    : " + to_hex(gateway::identity_public_key(*identity)) + "\n";
  return print_raw(lines);
}

CommandResult run_id_hash(id_command::Hash args) {
  const auto identity_hash = identity_hash_from_text(args.identity);
  if (!identity_hash) return unexpected(identity_hash.error());
  const auto name = split_destination_name(args.full_name);
  // The result depends on both inputs: the same name under another identity hashes differently.
  const auto hash = gateway::destination_hash(gateway::name_hash(name), *identity_hash);
  return print_line(args.full_name + " : " + to_hex(hash));
}

}  // namespace nimbor::cli
