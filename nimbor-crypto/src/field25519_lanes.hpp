#pragma once
// Arithmetic modulo 2^255 - 19 in five 51-bit limbs, four elements at a time, one per 64-bit lane, on the CPU's
// 52-bit multiply-add (AVX-512 IFMA); and the same limbs one element at a time for the long chains that have
// nothing side by side (the inversion). The multiply-add takes limbs below 2^52, so the 51-bit radix leaves one bit
// of room: one carry pass after each product or sum is enough, and the high half of a product, split at bit 52,
// counts twice in the next column. Nothing here branches on or indexes by a secret.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "nimbor/crypto/secret.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define NIMBOR_FIELD_LANES 1
#define NIMBOR_LANES_TARGET __attribute__((target("avx512f,avx512vl,avx512ifma")))
#endif

namespace nimbor::crypto {

// Whether this CPU has the instructions; nothing below may run where it does not.
bool vector_lanes_supported();

// Where X25519 and Ed25519 signing take their curve arithmetic: here, in vector lanes, or from libsodium.
enum class CurveBackend { VectorLanes, Sodium };

// The backends this CPU can run, the fastest first.
const std::vector<CurveBackend>& curve_backends();

#if NIMBOR_FIELD_LANES
namespace lanes {

using u64 = std::uint64_t;
__extension__ using u128 = unsigned __int128;
constexpr u64 kMask51 = (u64{1} << 51) - 1;

// One field element, limbs below 2^52, for the final inversion, which is one long chain with nothing side by side.
struct Fe {
  u64 limb[5];
};

// Five 128-bit columns of products of limbs below 2^52 to limbs below 2^52. The first four columns hold wrapped
// products times 19 and stay below 2^111; the last holds none and stays below 2^107.
inline Fe fe_carry(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  Fe h;
  r1 += static_cast<u64>(r0 >> 51);
  h.limb[0] = static_cast<u64>(r0) & kMask51;
  r2 += static_cast<u64>(r1 >> 51);
  h.limb[1] = static_cast<u64>(r1) & kMask51;
  r3 += static_cast<u64>(r2 >> 51);
  h.limb[2] = static_cast<u64>(r2) & kMask51;
  r4 += static_cast<u64>(r3 >> 51);
  h.limb[3] = static_cast<u64>(r3) & kMask51;
  // Below 2^56, so times 19 fits with room to spare.
  const u64 top = static_cast<u64>(r4 >> 51);
  h.limb[4] = static_cast<u64>(r4) & kMask51;
  h.limb[0] += top * 19;
  h.limb[1] += h.limb[0] >> 51;
  h.limb[0] &= kMask51;
  return h;
}

inline u128 wide(u64 x, u64 y) {
  return static_cast<u128>(x) * y;
}

inline Fe fe_mul(const Fe& a, const Fe& b) {
  const u64 b1 = b.limb[1] * 19, b2 = b.limb[2] * 19, b3 = b.limb[3] * 19, b4 = b.limb[4] * 19;
  const u64* x = a.limb;
  const u64* y = b.limb;
  return fe_carry(wide(x[0], y[0]) + wide(x[1], b4) + wide(x[2], b3) + wide(x[3], b2) + wide(x[4], b1),
                  wide(x[0], y[1]) + wide(x[1], y[0]) + wide(x[2], b4) + wide(x[3], b3) + wide(x[4], b2),
                  wide(x[0], y[2]) + wide(x[1], y[1]) + wide(x[2], y[0]) + wide(x[3], b4) + wide(x[4], b3),
                  wide(x[0], y[3]) + wide(x[1], y[2]) + wide(x[2], y[1]) + wide(x[3], y[0]) + wide(x[4], b4),
                  wide(x[0], y[4]) + wide(x[1], y[3]) + wide(x[2], y[2]) + wide(x[3], y[1]) + wide(x[4], y[0]));
}

// The square in 15 products instead of 25: the inversion is almost all squares.
inline Fe fe_square(const Fe& a) {
  const u64* x = a.limb;
  const u64 x0_2 = 2 * x[0], x1_2 = 2 * x[1], x3_19 = 19 * x[3], x3_38 = 38 * x[3], x4_19 = 19 * x[4],
            x4_38 = 38 * x[4];
  return fe_carry(
      wide(x[0], x[0]) + wide(x4_38, x[1]) + wide(x3_38, x[2]),
      wide(x0_2, x[1]) + wide(x4_38, x[2]) + wide(x3_19, x[3]), wide(x0_2, x[2]) + wide(x[1], x[1]) + wide(x4_38, x[3]),
      wide(x0_2, x[3]) + wide(x1_2, x[2]) + wide(x4_19, x[4]), wide(x0_2, x[4]) + wide(x1_2, x[3]) + wide(x[2], x[2]));
}

inline Fe fe_square_times(Fe a, int times) {
  for (int i = 0; i < times; ++i) a = fe_square(a);
  return a;
}

// z^(p-2), the inverse: the usual chain of 254 squarings and 11 products.
inline Fe fe_invert(const Fe& z) {
  const Fe z2 = fe_square(z);
  const Fe z9 = fe_mul(fe_square_times(z2, 2), z);
  const Fe z11 = fe_mul(z9, z2);
  const Fe z2_5_0 = fe_mul(fe_square(z11), z9);
  const Fe z2_10_0 = fe_mul(fe_square_times(z2_5_0, 5), z2_5_0);
  const Fe z2_20_0 = fe_mul(fe_square_times(z2_10_0, 10), z2_10_0);
  const Fe z2_40_0 = fe_mul(fe_square_times(z2_20_0, 20), z2_20_0);
  const Fe z2_50_0 = fe_mul(fe_square_times(z2_40_0, 10), z2_10_0);
  const Fe z2_100_0 = fe_mul(fe_square_times(z2_50_0, 50), z2_50_0);
  const Fe z2_200_0 = fe_mul(fe_square_times(z2_100_0, 100), z2_100_0);
  const Fe z2_250_0 = fe_mul(fe_square_times(z2_200_0, 50), z2_50_0);
  return fe_mul(fe_square_times(z2_250_0, 5), z11);
}

// Limbs below 2^52 in; the canonical value, below p, out.
inline void fe_encode(Fe h, std::span<std::uint8_t, 32> out) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) {
      h.limb[i + 1] += h.limb[i] >> 51;
      h.limb[i] &= kMask51;
    }
    h.limb[0] += 19 * (h.limb[4] >> 51);
    h.limb[4] &= kMask51;
  }
  // Now below 2^255: take p away once if h + 19 reaches 2^255.
  u64 q = (h.limb[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (h.limb[i] + q) >> 51;
  h.limb[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    h.limb[i + 1] += h.limb[i] >> 51;
    h.limb[i] &= kMask51;
  }
  h.limb[4] &= kMask51;
  const u64 words[4] = {h.limb[0] | h.limb[1] << 51, h.limb[1] >> 13 | h.limb[2] << 38,
                        h.limb[2] >> 26 | h.limb[3] << 25, h.limb[3] >> 39 | h.limb[4] << 12};
  std::memcpy(out.data(), words, sizeof words);
}

// The top bit is not part of the key; a value from p up is kept as it is and works modulo p.
inline Fe fe_decode(std::span<const std::uint8_t, 32> in) {
  u64 w[4];
  std::memcpy(w, in.data(), sizeof w);
  w[3] &= ~(u64{1} << 63);
  return Fe{{w[0] & kMask51, (w[0] >> 51 | w[1] << 13) & kMask51, (w[1] >> 38 | w[2] << 26) & kMask51,
             (w[2] >> 25 | w[3] << 39) & kMask51, w[3] >> 12}};
}

// Four field elements, limb i of each in lane order of `limb[i]`.
struct Lanes {
  __m256i limb[5];
};

// Lane masks for the 32-bit blend, two halves per 64-bit lane.
constexpr int kLane0 = 0x03, kLane1 = 0x0C, kLane2 = 0x30, kLane3 = 0xC0;

NIMBOR_LANES_TARGET inline __m256i times19(__m256i x) {
  return _mm256_add_epi64(_mm256_add_epi64(x, _mm256_slli_epi64(x, 1)), _mm256_slli_epi64(x, 4));
}

// Limbs below 2^62 in, below 2^52 out: each limb's carry goes to the next at once, the top one back as 19.
NIMBOR_LANES_TARGET inline Lanes carry(Lanes r) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kMask51));
  __m256i c[5];
  for (int i = 0; i < 5; ++i) c[i] = _mm256_srli_epi64(r.limb[i], 51);
  for (int i = 0; i < 5; ++i) r.limb[i] = _mm256_and_si256(r.limb[i], mask);
  r.limb[0] = _mm256_add_epi64(r.limb[0], times19(c[4]));
  for (int i = 1; i < 5; ++i) r.limb[i] = _mm256_add_epi64(r.limb[i], c[i - 1]);
  return r;
}

// Columns below 15 * 2^52 each, so the wrapped-around half times 19 stays below 2^62.
NIMBOR_LANES_TARGET inline Lanes mul(const Lanes& a, const Lanes& b) {
  __m256i low[10], high[10];
  for (int k = 0; k < 10; ++k) low[k] = high[k] = _mm256_setzero_si256();
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      low[i + j] = _mm256_madd52lo_epu64(low[i + j], a.limb[i], b.limb[j]);
      high[i + j + 1] = _mm256_madd52hi_epu64(high[i + j + 1], a.limb[i], b.limb[j]);
    }
  }
  __m256i column[10];
  for (int k = 0; k < 10; ++k) column[k] = _mm256_add_epi64(low[k], _mm256_slli_epi64(high[k], 1));
  Lanes r;
  for (int k = 0; k < 5; ++k) r.limb[k] = _mm256_add_epi64(column[k], times19(column[k + 5]));
  return carry(r);
}

NIMBOR_LANES_TARGET inline Lanes add(const Lanes& a, const Lanes& b) {
  Lanes r;
  for (int i = 0; i < 5; ++i) r.limb[i] = _mm256_add_epi64(a.limb[i], b.limb[i]);
  return r;
}

// a - b + 4p: no limb goes below zero for limbs of b below 2^52.
NIMBOR_LANES_TARGET inline Lanes sub(const Lanes& a, const Lanes& b) {
  const __m256i four_p0 = _mm256_set1_epi64x((1LL << 53) - 76);
  const __m256i four_p = _mm256_set1_epi64x((1LL << 53) - 4);
  Lanes r;
  for (int i = 0; i < 5; ++i) {
    r.limb[i] = _mm256_sub_epi64(_mm256_add_epi64(a.limb[i], i == 0 ? four_p0 : four_p), b.limb[i]);
  }
  return r;
}

template <int Mask>
NIMBOR_LANES_TARGET inline Lanes blend(const Lanes& a, const Lanes& b) {
  Lanes r;
  for (int i = 0; i < 5; ++i) r.limb[i] = _mm256_blend_epi32(a.limb[i], b.limb[i], Mask);
  return r;
}

template <int Order>
NIMBOR_LANES_TARGET inline Lanes permute(const Lanes& a) {
  Lanes r;
  for (int i = 0; i < 5; ++i) r.limb[i] = _mm256_permute4x64_epi64(a.limb[i], Order);
  return r;
}

// Lanes (1, 0, 3, 2), within each half.
NIMBOR_LANES_TARGET inline Lanes swap_neighbours(const Lanes& a) {
  Lanes r;
  for (int i = 0; i < 5; ++i) r.limb[i] = _mm256_shuffle_epi32(a.limb[i], 0x4E);
  return r;
}

// `b` where `take_b` is 1, `a` where it is 0, without a branch.
NIMBOR_LANES_TARGET inline Lanes choose(const Lanes& a, const Lanes& b, u64 take_b) {
  const __m256i mask = _mm256_set1_epi64x(-static_cast<long long>(take_b));
  Lanes r;
  for (int i = 0; i < 5; ++i) {
    r.limb[i] = _mm256_xor_si256(a.limb[i], _mm256_and_si256(_mm256_xor_si256(a.limb[i], b.limb[i]), mask));
  }
  return r;
}

NIMBOR_LANES_TARGET inline Lanes lanes_of(const Fe& a, const Fe& b, const Fe& c, const Fe& d) {
  Lanes r;
  for (int i = 0; i < 5; ++i) {
    r.limb[i] = _mm256_set_epi64x(static_cast<long long>(d.limb[i]), static_cast<long long>(c.limb[i]),
                                  static_cast<long long>(b.limb[i]), static_cast<long long>(a.limb[i]));
  }
  return r;
}

NIMBOR_LANES_TARGET inline Fe lane_of(const Lanes& a, int lane) {
  alignas(32) u64 limbs[5][4];
  for (int i = 0; i < 5; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(limbs[i]), a.limb[i]);
  Fe out;
  for (int i = 0; i < 5; ++i) out.limb[i] = limbs[i][lane];
  wipe(MutableByteView(reinterpret_cast<std::uint8_t*>(limbs), sizeof limbs));
  return out;
}

}  // namespace lanes
#endif

}  // namespace nimbor::crypto
