#pragma once
// The engine's bzip2 decompression held to libbz2's own on one core, for the fuzz target and the tests alike: every
// path the engine has must give libbz2's answer, the same bytes or the same error.
#include <cstddef>
#include <optional>
#include <string>

#include "bzip2/blocks.hpp"
#include "bzip2/one_core.hpp"
#include "libbz2_reference.hpp"
#include "nimbor/gateway/bzip2/codec.hpp"

namespace nimbor::bzip2_differential {

inline const char* name_of(libbz2_reference::Outcome outcome) {
  switch (outcome) {
    case libbz2_reference::Outcome::Data:
      return "data";
    case libbz2_reference::Outcome::Corrupt:
      return "Corrupt";
    case libbz2_reference::Outcome::TooLarge:
      return "TooLarge";
  }
  return "?";
}

// Which path disagrees with libbz2 about `stream` under `limit`, and how; nothing when all agree. Block by block
// counts only where it settles the stream itself.
inline std::optional<std::string> disagreement(ByteView stream, std::size_t limit, gateway::ParallelRunner& runner) {
  using gateway::bzip2::DecompressError;
  const libbz2_reference::Decompressed expected = libbz2_reference::decompress(stream, limit);
  auto differs = [&](const Result<Bytes, DecompressError>& got) -> std::optional<std::string> {
    const libbz2_reference::Outcome outcome = got.has_value() ? libbz2_reference::Outcome::Data
                                              : got.error() == DecompressError::Corrupt
                                                  ? libbz2_reference::Outcome::Corrupt
                                                  : libbz2_reference::Outcome::TooLarge;
    if (outcome != expected.outcome) {
      return std::string(name_of(outcome)) + " where libbz2 gives " + name_of(expected.outcome);
    }
    if (got.has_value() && *got != expected.data) {
      return "other bytes (" + std::to_string(got->size()) + " against " + std::to_string(expected.data.size()) + ")";
    }
    return std::nullopt;
  };

  if (auto wrong = differs(gateway::bzip2::decompress(stream, limit, runner))) return "decompress: " + *wrong;
  if (auto wrong = differs(gateway::bzip2::decompress_on_one_core(stream, limit))) return "one core: " + *wrong;
  if (const auto blocks = gateway::bzip2::decompress_in_blocks(stream, limit, runner, stream.size())) {
    if (auto wrong = differs(*blocks)) return "block by block: " + *wrong;
  }
  return std::nullopt;
}

}  // namespace nimbor::bzip2_differential
