// The Montgomery ladder of X25519 in vector lanes. A ladder step is three rounds of four independent products:
// (AA, BB, DA, CB), then (AA*BB, a24*E, (DA+CB)^2, (DA-CB)^2), then the two that finish z2 and z3 (the other two
// lanes multiply by one). Nothing branches on or indexes by a secret: the swap is a mask.
#include "field25519_lanes.hpp"
#include "nimbor/crypto/fatal.hpp"
#include "nimbor/crypto/secret.hpp"
#include "x25519_backends.hpp"

namespace nimbor::crypto {

#if NIMBOR_FIELD_LANES
namespace {

using namespace lanes;

// (x2, z2, x3, z3) becomes (x3, z3, x2, z2) when `swap` is 1.
NIMBOR_LANES_TARGET inline void conditional_swap(Lanes& s, u64 swap) {
  s = choose(s, permute<0x4E>(s), swap);
}

NIMBOR_LANES_TARGET void ladder(std::span<const std::uint8_t, 32> scalar, std::span<const std::uint8_t, 32> point,
                                std::span<std::uint8_t, 32> out) {
  std::uint8_t k[32];
  std::memcpy(k, scalar.data(), sizeof k);
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;
  const Fe u = fe_decode(point);
  const Fe one{{1, 0, 0, 0, 0}}, zero{{0, 0, 0, 0, 0}}, a24{{121665, 0, 0, 0, 0}};
  Lanes s = lanes_of(one, zero, u, one);  // (x2, z2, x3, z3)
  const Lanes ones_and_x1 = lanes_of(one, one, one, u);
  const Lanes a24_lane = lanes_of(zero, a24, zero, zero);
  u64 swap = 0;
  for (int t = 254; t >= 0; --t) {
    const u64 bit = (k[t >> 3] >> (t & 7)) & 1;
    conditional_swap(s, swap ^ bit);
    swap = bit;

    Lanes x, z;
    for (int i = 0; i < 5; ++i) {
      x.limb[i] = _mm256_unpacklo_epi64(s.limb[i], s.limb[i]);  // (x2, x2, x3, x3)
      z.limb[i] = _mm256_unpackhi_epi64(s.limb[i], s.limb[i]);  // (z2, z2, z3, z3)
    }
    const Lanes abcd = carry(blend<kLane1 | kLane3>(add(x, z), sub(x, z)));      // (A, B, C, D)
    const Lanes m1 = mul(permute<0b10110100>(abcd), permute<0b01000100>(abcd));  // (AA, BB, DA, CB)
    const Lanes m1_swapped = swap_neighbours(m1);                                // (BB, AA, CB, DA)
    const Lanes sums = carry(add(m1, m1_swapped));                               // lane 2: DA + CB
    const Lanes diffs = carry(sub(m1_swapped, m1));                              // lane 1: E, lane 3: DA - CB
    const Lanes left = blend<kLane2>(blend<kLane1 | kLane3>(m1, diffs), sums);   // (AA, E, DA+CB, DA-CB)
    const Lanes right = blend<kLane2>(blend<kLane1>(blend<kLane3>(m1_swapped, diffs), a24_lane), sums);
    const Lanes m2 = mul(left, right);                                       // (AA*BB, a24*E, (DA+CB)^2, (DA-CB)^2)
    const Lanes last_right = carry(blend<kLane1>(m2, add(m2, m1_swapped)));  // lane 1: AA + a24*E
    s = mul(blend<kLane1>(ones_and_x1, left), last_right);                   // (1, E, 1, x1) times that
  }
  conditional_swap(s, swap);

  Fe x2 = lane_of(s, 0), z2 = lane_of(s, 1);
  // A small-order point ends with z2 = 0, whose "inverse" is 0: the all-zero secret, as the function is defined.
  fe_encode(fe_mul(x2, fe_invert(z2)), out);
  wipe(MutableByteView(k, sizeof k));
  wipe(MutableByteView(reinterpret_cast<std::uint8_t*>(&x2), sizeof x2));
  wipe(MutableByteView(reinterpret_cast<std::uint8_t*>(&z2), sizeof z2));
}

}  // namespace

void x25519_vector_lanes(std::span<const std::uint8_t, 32> scalar, std::span<const std::uint8_t, 32> point,
                         std::span<std::uint8_t, 32> out) {
  if (!vector_lanes_supported()) fatal("X25519 in vector lanes on a CPU without them");
  ladder(scalar, point, out);
}

#else

void x25519_vector_lanes(std::span<const std::uint8_t, 32>, std::span<const std::uint8_t, 32>,
                         std::span<std::uint8_t, 32>) {
  fatal("X25519 in vector lanes on a CPU without them");
}

#endif

}  // namespace nimbor::crypto
