/*
 * Encodes and decodes the small MessagePack values that go with a file copy. A name is written as
 * a one-entry map and read back by searching for the encoded key, checking the value's length and
 * reducing the text to its last path component. Fetch requests are a bare string, and fixed byte
 * sequences mark a refusal. No state is kept between calls.
 */
#include "commands/copy_forms.hpp"

#include <algorithm>
#include <array>

#include "nimbor/crypto/fatal.hpp"
#include "nimbor/gateway/msgpack/writer.hpp"
#include "nimbor/gateway/utf8.hpp"

namespace nimbor::cli {

namespace {

// 0xA4 marks a MessagePack string of 4 bytes, so this must stay equal to what `writer.str("name")`
// emits.
constexpr std::array<std::uint8_t, 5> kNameKey{0xA4, 'n', 'a', 'm', 'e'};

// The writer refuses only values of 4 GiB or more, which no file name or remote path reaches.
Bytes finished(gateway::msgpack::Writer writer) {
  auto bytes = std::move(writer).finish();
  if (!bytes) fatal("a file name or remote path is one MessagePack value");
  return std::move(*bytes);
}

}  // namespace

std::optional<std::string> final_name(std::string_view path) {
  std::optional<std::string_view> last;
  bool first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    // The last component has no slash after it. Without the min, npos + 1 would wrap `start` to 0
    // and the loop would never end.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, slash - start);
    // A leading "." counts as a component; "." after the first and empty components are dropped.
    if (!component.empty() && (component != "." || first)) last = component;
    if (!component.empty() || slash == 0) first = false;
    start = slash + 1;
  }
  if (!last || *last == "." || *last == "..") return std::nullopt;
  return std::string(*last);
}

Bytes encode_file_metadata(std::string_view name) {
  gateway::msgpack::Writer writer;
  writer.map_header(1);
  writer.str("name");
  writer.bin(ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  return finished(std::move(writer));
}

std::optional<std::string> name_from_metadata(ByteView metadata) {
  const auto key = std::search(metadata.begin(), metadata.end(), kNameKey.begin(), kNameKey.end());
  if (key == metadata.end()) return std::nullopt;
  ByteView rest(key + kNameKey.size(), metadata.end());
  if (rest.empty()) return std::nullopt;
  const std::uint8_t marker = rest[0];
  rest = rest.subspan(1);
  std::size_t length = 0;
  // Binary and text values are both accepted, with 8-bit, 16-bit or in-marker lengths; any other
  // marker yields no name.
  if (marker == 0xC4 || marker == 0xD9) {
    if (rest.size() < 1) return std::nullopt;
    length = rest[0];
    rest = rest.subspan(1);
  } else if (marker == 0xC5 || marker == 0xDA) {
    if (rest.size() < 2) return std::nullopt;
    // Big-endian: the bytes 0x01 0x02 give 258.
    length = (std::size_t{rest[0]} << 8) | rest[1];
    rest = rest.subspan(2);
  } else if (marker >= 0xA0 && marker <= 0xBF) {
    length = marker & 0x1F;
  } else {
    return std::nullopt;
  }
  if (rest.size() < length) return std::nullopt;
  const ByteView value = rest.first(length);
  if (std::find(value.begin(), value.end(), 0) != value.end()) return std::nullopt;
  // Directories the sender included are dropped here: "docs/a.txt" becomes "a.txt", and an empty
  // value gives nothing.
  return final_name(gateway::utf8_lossy(value));
}

Bytes encode_fetch_request(std::string_view remote_path) {
  gateway::msgpack::Writer writer;
  writer.str(remote_path);
  return finished(std::move(writer));
}

std::optional<std::string_view> fetch_decline_reason(ByteView response) {
  // The whole response must match, so a longer one that merely begins with 0xC2 is not a refusal.
  if (std::ranges::equal(response, Bytes{0xC2})) return "file not found";
  if (std::ranges::equal(response, Bytes{0xC0})) return "remote error";
  if (std::ranges::equal(response, Bytes{0xCC, 0xF0})) return "fetch not allowed";
  return std::nullopt;
}

}  // namespace nimbor::cli
