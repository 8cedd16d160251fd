#pragma once
// Names an interface attached to the engine; the caller picks the numbers.
#include <cstdint>

namespace nimbor::gateway {

using InterfaceId = std::uint64_t;
// Names one connection of an interface that serves several peers at once; the interface picks the numbers.
using ConnectionId = std::uint64_t;

}  // namespace nimbor::gateway
