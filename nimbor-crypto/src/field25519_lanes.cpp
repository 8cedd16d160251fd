#include "field25519_lanes.hpp"

namespace nimbor::crypto {

bool vector_lanes_supported() {
#if NIMBOR_FIELD_LANES
  static const bool supported =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512ifma");
  return supported;
#else
  return false;
#endif
}

}  // namespace nimbor::crypto
