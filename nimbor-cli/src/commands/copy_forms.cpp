#include "commands/copy_forms.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "nimbor/gateway/utf8.hpp"

namespace nimbor::cli {

namespace {

constexpr std::array<std::uint8_t, 5> kNameKey{0xA4, 'n', 'a', 'm', 'e'};

// Through memcpy: g++ 12 misreads an insert of a string's bytes behind a list-initialised vector as an overflow.
void append_text(Bytes& out, std::string_view text) {
  const std::size_t at = out.size();
  out.resize(at + text.size());
  if (!text.empty()) std::memcpy(out.data() + at, text.data(), text.size());
}

void append_length(Bytes& out, std::size_t length, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
}

}  // namespace

std::optional<std::string> final_name(std::string_view path) {
  std::optional<std::string_view> last;
  bool first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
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
  Bytes out{0x81, 0xA4, 'n', 'a', 'm', 'e'};
  if (name.size() <= 0xFF) {
    out.push_back(0xC4);
    append_length(out, name.size(), 1);
  } else {
    out.push_back(0xC5);
    append_length(out, name.size(), 2);
  }
  append_text(out, name);
  return out;
}

std::optional<std::string> name_from_metadata(ByteView metadata) {
  const auto key = std::search(metadata.begin(), metadata.end(), kNameKey.begin(), kNameKey.end());
  if (key == metadata.end()) return std::nullopt;
  ByteView rest(key + kNameKey.size(), metadata.end());
  if (rest.empty()) return std::nullopt;
  const std::uint8_t marker = rest[0];
  rest = rest.subspan(1);
  std::size_t length = 0;
  if (marker == 0xC4 || marker == 0xD9) {
    if (rest.size() < 1) return std::nullopt;
    length = rest[0];
    rest = rest.subspan(1);
  } else if (marker == 0xC5 || marker == 0xDA) {
    if (rest.size() < 2) return std::nullopt;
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
  return final_name(gateway::utf8_lossy(value));
}

Bytes encode_fetch_request(std::string_view remote_path) {
  Bytes out;
  if (remote_path.size() <= 31) {
    out.push_back(static_cast<std::uint8_t>(0xA0 + remote_path.size()));
  } else if (remote_path.size() <= 0xFF) {
    out.push_back(0xD9);
    append_length(out, remote_path.size(), 1);
  } else {
    out.push_back(0xDA);
    append_length(out, remote_path.size(), 2);
  }
  append_text(out, remote_path);
  return out;
}

std::optional<std::string_view> fetch_decline_reason(ByteView response) {
  if (std::ranges::equal(response, Bytes{0xC2})) return "file not found";
  if (std::ranges::equal(response, Bytes{0xC0})) return "remote error";
  if (std::ranges::equal(response, Bytes{0xCC, 0xF0})) return "fetch not allowed";
  return std::nullopt;
}

}  // namespace nimbor::cli
