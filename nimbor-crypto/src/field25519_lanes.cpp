/*
 * Checks the CPU's vector support once and builds the list of usable curve backends from it.
 */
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

const std::vector<CurveBackend>& curve_backends() {
  static const std::vector<CurveBackend> backends = [] {
    std::vector<CurveBackend> found;
    if (vector_lanes_supported()) found.push_back(CurveBackend::VectorLanes);
    // Added unconditionally, so the list is never empty and `front()` is valid on every CPU.
    found.push_back(CurveBackend::Sodium);
    return found;
  }();
  return backends;
}

}  // namespace nimbor::crypto
