/*
 * Turns command-line text and identity files into typed values, and bytes back into hex text. A
 * destination hash is trimmed of white space, stripped of 0x prefixes and separators, and only
 * then measured and decoded. An identity file is opened, read into a fixed secret buffer and
 * accepted only at its exact length. Failures come back as results: plain text for a hash, a
 * CommandError for a file.
 */
#include "args.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.hpp"
#include "nimbor/crypto/secret.hpp"
#include "nimbor/gateway/utf8.hpp"
#include "nimbor/iface/io_error.hpp"

namespace nimbor::cli {
namespace {

// These are the code points with Unicode's White_Space property. The zero-width space U+200B is
// not among them, so it stays in the text.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    const auto c = gateway::decode_utf8(s, 0);
    if (!c || !is_white_space(c->code_point)) break;
    s.remove_prefix(c->length);
  }
  while (!s.empty()) {
    // Step back over continuation bytes to the start of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The decoded length must cover all bytes stepped over. In "a" + space + a stray 0x80, the
    // step back reaches the space with length 2, but it decodes as 1 byte, so trimming stops
    // instead of dropping the stray byte.
    const std::size_t length = s.size() - start;
    const auto c = gateway::decode_utf8(s, start);
    if (!c || c->length != length || !is_white_space(c->code_point)) break;
    s.remove_suffix(length);
  }
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string clean_hash_text(std::string_view text) {
  // The removed characters are ASCII, which never occurs inside a multi-byte UTF-8 character.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != ' ' && c != '-' && c != ':' && c != '<' && c != '>') out += c;
  }
  return out;
}

Result<HashBytes, std::string> parse_destination_hash(std::string_view text) {
  std::string_view rest = trim_white_space(text);
  while (rest.starts_with("0x")) rest.remove_prefix(2);
  const std::string cleaned = clean_hash_text(rest);
  // This check also keeps the loop in range: for 16 bytes the last index read is 2 * 15 + 1 = 31.
  if (cleaned.size() != 32) {
    return unexpected("destination hash must be 32 hex characters, got " + std::to_string(cleaned.size()));
  }
  HashBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hex_value(cleaned[2 * i]);
    const int low = hex_value(cleaned[2 * i + 1]);
    if (high < 0 || low < 0) return unexpected(std::string("destination hash is not valid hexadecimal"));
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

Result<gateway::Identity, CommandError> load_identity_file(const std::string& path) {
  const auto os_error = [] { return unexpected(CommandError::from(iface::IoError::last_os_error())); };
  // Opening without blocking keeps a FIFO that has no writer from holding the command forever.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return os_error();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error();
  const bool regular = S_ISREG(info.st_mode);
  // Blocking is restored so that a read from a pipe waits for its writer's data instead of failing
  // with EAGAIN. A FIFO without a writer gives end of file at once, hence a length of 0.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error();

  // One byte more than an identity tells a longer file apart without reading it whole.
  crypto::SecretBytes<gateway::kIdentityFileLength + 1> buffer;
  std::size_t got = 0;
  // A regular file already known to be too long is not read at all. Other kinds have no dependable
  // st_size, so they are read up to the buffer's 65 bytes.
  if (!regular || static_cast<std::uint64_t>(info.st_size) <= buffer.size()) {
    const auto n = read_up_to(fd.get(), buffer.mutable_view());
    if (!n) return unexpected(CommandError::from(n.error()));
    got = *n;
  } else {
    got = buffer.size();
  }
  if (got != gateway::kIdentityFileLength) {
    // A regular file of 1000 bytes is reported as 1000, while a pipe carrying 1000 is reported as
    // 65, the count at which reading stopped.
    const std::uint64_t length =
        regular && static_cast<std::uint64_t>(info.st_size) > got ? static_cast<std::uint64_t>(info.st_size) : got;
    return text_error("identity file must be 64 bytes, got " + std::to_string(length));
  }
  auto identity = gateway::identity_from_bytes(buffer.view().first<gateway::kIdentityFileLength>());
  if (!identity) return text_error("identity file is not a valid Dravelin identity");
  return std::move(*identity);
}

std::string to_hex(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

}  // namespace nimbor::cli
