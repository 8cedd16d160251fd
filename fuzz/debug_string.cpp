// The debug form of arbitrary bytes: always quoted, valid UTF-8, and free of raw control characters.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nimbor/gateway/debug.hpp"
#include "nimbor/gateway/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = nimbor::gateway::debug_string(text);
  if (out.size() < 2 || out.front() != '"' || out.back() != '"') std::abort();
  if (!nimbor::gateway::is_valid_utf8(out)) std::abort();
  for (const char c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) std::abort();
  }
  return 0;
}
