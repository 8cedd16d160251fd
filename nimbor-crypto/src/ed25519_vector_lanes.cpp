// A multiple of the Ed25519 base point with a point's extended coordinates (X, Y, Z, T) in the four lanes, so each
// addition is two rounds of four products. The scalar is cut into 64 signed digits of 4 bits; a table holds
// 1..8 times 256^j times the base point for each j, the odd digits are added first, the sum is multiplied by 16 and
// the even digits follow: 64 additions and 4 doublings. The table entry is taken by reading all eight, and the
// digit's sign by a mask, so no address or branch depends on the scalar.
#include <array>

#include "ed25519_backends.hpp"
#include "field25519_lanes.hpp"
#include "nimbor/crypto/fatal.hpp"

namespace nimbor::crypto {

#if NIMBOR_FIELD_LANES
namespace {

using namespace lanes;

// 2d, with d = -121665/121666, and the base point's coordinates, all in 51-bit limbs.
constexpr Fe kTwoD{{0x69b9426b2f159, 0x35050762add7a, 0x3cf44c0038052, 0x6738cc7407977, 0x2406d9dc56dff}};
constexpr Fe kBaseX{{0x62d608f25d51a, 0x412a4b4f6592a, 0x75b7171a4b31d, 0x1ff60527118fe, 0x216936d3cd6e5}};
constexpr Fe kBaseY{{0x6666666666658, 0x4cccccccccccc, 0x1999999999999, 0x3333333333333, 0x6666666666666}};
constexpr Fe kBaseT{{0x68ab3a5b7dda3, 0xeea2a5eadbb, 0x2af8df483c27e, 0x332b375274732, 0x67875f0fd78b7}};
constexpr Fe kZero{{0, 0, 0, 0, 0}};
constexpr Fe kOne{{1, 0, 0, 0, 0}};
constexpr Fe kTwo{{2, 0, 0, 0, 0}};

// A point in extended coordinates is the lanes (X, Y, Z, T); one kept for adding is (Y - X, Y + X, 2dT, 2Z).
using Extended = Lanes;
using Cached = Lanes;

// (X3, Y3, Z3, T3) = (EF, GH, FG, EH) from (A, B, C, D) as the addition and doubling formulas name them.
NIMBOR_LANES_TARGET inline Extended finish(const Lanes& e, const Lanes& f, const Lanes& g, const Lanes& h) {
  const Lanes left = blend<kLane2>(blend<kLane1>(e, g), f);            // (E, G, F, E)
  const Lanes right = blend<kLane2>(blend<kLane1 | kLane3>(f, h), g);  // (F, H, G, H)
  return mul(left, right);
}

// The lanes (Y - X, Y + X, T, Z) of a point.
NIMBOR_LANES_TARGET inline Lanes sums_of(const Extended& p) {
  const Lanes u = permute<0b10110101>(p);  // (Y, Y, T, Z)
  const Lanes x = permute<0>(p);           // (X, X, X, X)
  return carry(blend<kLane1>(blend<kLane0>(u, sub(u, x)), add(u, x)));
}

NIMBOR_LANES_TARGET inline Cached cached(const Extended& p) {
  return mul(sums_of(p), lanes_of(kOne, kOne, kTwoD, kTwo));
}

// With a = -1: A = (Y1-X1)(Y2-X2), B = (Y1+X1)(Y2+X2), C = 2d T1 T2, D = 2 Z1 Z2, then E = B-A, F = D-C,
// G = D+C, H = B+A.
NIMBOR_LANES_TARGET inline Extended add_cached(const Extended& p, const Cached& q) {
  const Lanes abcd = mul(sums_of(p), q);
  const Lanes swapped = swap_neighbours(abcd);    // (B, A, D, C)
  const Lanes diffs = carry(sub(swapped, abcd));  // (E, ., F, .)
  const Lanes sums = carry(add(swapped, abcd));   // (H, H, G, G)
  return finish(permute<0>(diffs), permute<0b10101010>(diffs), permute<0b10101010>(sums), permute<0>(sums));
}

// A = X^2, B = Y^2, C = 2Z^2, H = A+B, E = H - (X+Y)^2, G = A-B, F = C+G.
NIMBOR_LANES_TARGET inline Extended twice(const Extended& p) {
  const Lanes xy = carry(add(permute<0>(p), permute<0b01010101>(p)));
  const Lanes operand = blend<kLane3>(p, xy);  // (X, Y, Z, X+Y)
  const Lanes squares = mul(operand, operand);
  const Lanes a = permute<0>(squares), b = permute<0b01010101>(squares);
  const Lanes z = permute<0b10101010>(squares), xy2 = permute<0b11111111>(squares);
  const Lanes h = carry(add(a, b));
  const Lanes g = carry(sub(a, b));
  const Lanes f = carry(add(add(z, z), g));
  const Lanes e = carry(sub(h, xy2));
  return finish(e, f, g, h);
}

struct BaseTable {
  // rows[j][k] is (k + 1) * 256^j * B.
  std::array<std::array<Cached, 8>, 32> rows;
};

NIMBOR_LANES_TARGET BaseTable make_base_table() {
  BaseTable table;
  Extended base = lanes_of(kBaseX, kBaseY, kOne, kBaseT);
  for (auto& row : table.rows) {
    row[0] = cached(base);
    Extended multiple = base;
    for (std::size_t k = 1; k < row.size(); ++k) {
      multiple = add_cached(multiple, row[0]);
      row[k] = cached(multiple);
    }
    for (int i = 0; i < 8; ++i) base = twice(base);
  }
  return table;
}

// `digit` times the row's point, for a digit from -8 to 8.
NIMBOR_LANES_TARGET inline Cached row_multiple(const std::array<Cached, 8>& row, std::int8_t digit) {
  const u64 negative = static_cast<u64>(static_cast<std::int64_t>(digit)) >> 63;
  const u64 size = static_cast<u64>(digit) - ((u64{0} - negative) & (static_cast<u64>(digit) << 1));
  Cached q = lanes_of(kOne, kOne, kZero, kTwo);  // the neutral point
  for (u64 k = 0; k < row.size(); ++k) {
    const u64 equal = ((size ^ (k + 1)) - 1) >> 63;
    q = choose(q, row[k], equal);
  }
  // -P kept for adding is (Y + X, Y - X, -2dT, 2Z).
  const Lanes negated =
      blend<kLane2>(blend<kLane3>(swap_neighbours(q), q), carry(sub(lanes_of(kZero, kZero, kZero, kZero), q)));
  return choose(q, negated, negative);
}

NIMBOR_LANES_TARGET void base_multiple(std::span<const std::uint8_t, 32> scalar, std::span<std::uint8_t, 32> out) {
  static const BaseTable table = make_base_table();
  std::int8_t digits[64];
  for (int i = 0; i < 32; ++i) {
    digits[2 * i] = static_cast<std::int8_t>(scalar[i] & 15);
    digits[2 * i + 1] = static_cast<std::int8_t>(scalar[i] >> 4);
  }
  // From 0..15 to -8..7, the last digit taking what is carried into it (at most 8 for a scalar below 2^253).
  for (int i = 0; i < 63; ++i) {
    const std::int8_t carried = static_cast<std::int8_t>((digits[i] + 8) >> 4);
    digits[i] = static_cast<std::int8_t>(digits[i] - carried * 16);
    digits[i + 1] = static_cast<std::int8_t>(digits[i + 1] + carried);
  }
  Extended p = lanes_of(kZero, kOne, kOne, kZero);
  for (int i = 1; i < 64; i += 2) p = add_cached(p, row_multiple(table.rows[i / 2], digits[i]));
  for (int i = 0; i < 4; ++i) p = twice(p);
  for (int i = 0; i < 64; i += 2) p = add_cached(p, row_multiple(table.rows[i / 2], digits[i]));

  const Fe z_inverse = fe_invert(lane_of(p, 2));
  std::array<std::uint8_t, 32> x{};
  fe_encode(fe_mul(lane_of(p, 0), z_inverse), x);
  fe_encode(fe_mul(lane_of(p, 1), z_inverse), out);
  out[31] = static_cast<std::uint8_t>(out[31] | (x[0] & 1) << 7);
  wipe(MutableByteView(reinterpret_cast<std::uint8_t*>(digits), sizeof digits));
  wipe(x);
}

}  // namespace

void ed25519_base_multiple_in_lanes(std::span<const std::uint8_t, 32> scalar, std::span<std::uint8_t, 32> out) {
  if (!vector_lanes_supported()) fatal("Ed25519 in vector lanes on a CPU without them");
  base_multiple(scalar, out);
}

#else

void ed25519_base_multiple_in_lanes(std::span<const std::uint8_t, 32>, std::span<std::uint8_t, 32>) {
  fatal("Ed25519 in vector lanes on a CPU without them");
}

#endif

}  // namespace nimbor::crypto
