#pragma once
// Names an interface attached to the engine; the caller picks the numbers.
#include <cstdint>

namespace nimbor::gateway {

using InterfaceId = std::uint64_t;

}  // namespace nimbor::gateway
