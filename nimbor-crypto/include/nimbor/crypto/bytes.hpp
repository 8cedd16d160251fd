#pragma once
// Byte containers shared by every library.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nimbor {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;

}  // namespace nimbor
