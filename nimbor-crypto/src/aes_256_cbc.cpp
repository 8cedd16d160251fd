/*
 * Runs AES-256-CBC over whole blocks, either with the CPU's AES instructions or through OpenSSL.
 * The backend is fixed at construction: the instruction path expands the key into round_keys_ and
 * keeps the running block in chain_, while the OpenSSL path leaves both unused and holds its state
 * in the context for the direction. Each run then continues the chain where the last one stopped,
 * and the destructor overwrites the key in whichever place held it. A failing OpenSSL call ends in
 * fatal, so callers get no error to handle.
 */
#include "aes_256_cbc.hpp"

#include <algorithm>

#include "nimbor/crypto/fatal.hpp"
#include "nimbor/crypto/secret.hpp"
#include "openssl_algorithms.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define NIMBOR_AES_INSTRUCTIONS 1
#define NIMBOR_AES_TARGET __attribute__((target("aes")))
#endif

namespace nimbor::crypto {
namespace {

#if NIMBOR_AES_INSTRUCTIONS

// AES-256 has 14 rounds and so 15 round keys, which is the 15 * 16 bytes of round_keys_.
constexpr std::size_t kRounds = 14;

// Turns the 32-bit words (a, b, c, d), lowest first, into (a, a^b, a^b^c, a^b^c^d): the running
// XOR that the key schedule applies across four words, done without leaving the register.
NIMBOR_AES_TARGET __m128i shifted_sums(__m128i word) {
  word = _mm_xor_si128(word, _mm_slli_si128(word, 4));
  word = _mm_xor_si128(word, _mm_slli_si128(word, 4));
  return _mm_xor_si128(word, _mm_slli_si128(word, 4));
}

// The even round key from the two before it; the rotated, substituted word comes from `assist`.
NIMBOR_AES_TARGET __m128i next_even(__m128i two_back, __m128i assist) {
  return _mm_xor_si128(shifted_sums(two_back), _mm_shuffle_epi32(assist, 0xff));
}

// The odd round key: substituted, not rotated, and without a round constant.
NIMBOR_AES_TARGET __m128i next_odd(__m128i even, __m128i two_back) {
  // The assist instruction leaves the substituted top word unrotated in lane 2, which 0xaa spreads
  // to all four lanes; the rotated one in lane 3 is what 0xff picks for even keys.
  return _mm_xor_si128(shifted_sums(two_back), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0), 0xaa));
}

// The round constant is a template parameter because the instruction takes it only as an immediate
// operand.
template <int RoundConstant>
NIMBOR_AES_TARGET void expand_pair(__m128i* keys, std::size_t even) {
  keys[even] = next_even(keys[even - 2], _mm_aeskeygenassist_si128(keys[even - 1], RoundConstant));
  // The last call has even = 14, and a key 15 would lie past the end of the array.
  if (even + 1 <= kRounds) keys[even + 1] = next_odd(keys[even], keys[even - 1]);
}

// Writes the round keys in the order the rounds use them, so both directions walk the schedule
// forwards. `out` must be 16-byte aligned, as it is written through __m128i pointers.
NIMBOR_AES_TARGET void expand_key(const std::uint8_t* key, bool encrypt, std::uint8_t* out) {
  __m128i keys[kRounds + 1];
  keys[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  keys[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  expand_pair<0x01>(keys, 2);
  expand_pair<0x02>(keys, 4);
  expand_pair<0x04>(keys, 6);
  expand_pair<0x08>(keys, 8);
  expand_pair<0x10>(keys, 10);
  expand_pair<0x20>(keys, 12);
  expand_pair<0x40>(keys, 14);
  auto* round_keys = reinterpret_cast<__m128i*>(out);
  for (std::size_t i = 0; i <= kRounds; ++i) {
    if (encrypt) {
      round_keys[i] = keys[i];
    } else if (i == 0 || i == kRounds) {
      round_keys[i] = keys[kRounds - i];
    } else {
      // The equivalent inverse cipher takes the middle keys in reverse, through InvMixColumns.
      round_keys[i] = _mm_aesimc_si128(keys[kRounds - i]);
    }
  }
  for (auto& k : keys) k = _mm_setzero_si128();
}

// Copied out of the schedule, which the output could alias as far as the compiler knows, so the rounds can keep
// them in registers.
NIMBOR_AES_TARGET void load_keys(const std::uint8_t* round_key_bytes, __m128i* keys) {
  for (std::size_t i = 0; i <= kRounds; ++i) {
    keys[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(round_key_bytes + 16 * i));
  }
}

// Each block is mixed with the ciphertext before it, so blocks can't overlap here as they do in
// decryption.
NIMBOR_AES_TARGET void encrypt_blocks(const std::uint8_t* round_key_bytes, std::uint8_t* chain, const std::uint8_t* in,
                                      std::size_t length, std::uint8_t* out) {
  __m128i keys[kRounds + 1];
  load_keys(round_key_bytes, keys);
  __m128i state = _mm_load_si128(reinterpret_cast<const __m128i*>(chain));
  for (std::size_t at = 0; at < length; at += 16) {
    state = _mm_xor_si128(state, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)));
    state = _mm_xor_si128(state, keys[0]);
    for (std::size_t r = 1; r < kRounds; ++r) state = _mm_aesenc_si128(state, keys[r]);
    state = _mm_aesenclast_si128(state, keys[kRounds]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), state);
  }
  // The last ciphertext block becomes the next call's starting value; with a length of 0 the old
  // one is stored back unchanged.
  _mm_store_si128(reinterpret_cast<__m128i*>(chain), state);
}

// Blocks decrypted side by side: each needs only its own ciphertext and the one before, so the rounds of
// several overlap.
constexpr std::size_t kLanes = 8;

NIMBOR_AES_TARGET void decrypt_blocks(const std::uint8_t* round_key_bytes, std::uint8_t* chain, const std::uint8_t* in,
                                      std::size_t length, std::uint8_t* out) {
  __m128i keys[kRounds + 1];
  load_keys(round_key_bytes, keys);
  __m128i previous = _mm_load_si128(reinterpret_cast<const __m128i*>(chain));
  std::size_t at = 0;
  // Ten blocks, 160 bytes, take one pass here for the first eight, and the loop below handles the
  // other two.
  for (; at + kLanes * 16 <= length; at += kLanes * 16) {
    __m128i cipher[kLanes];
    __m128i state[kLanes];
#pragma GCC unroll 8
    for (std::size_t l = 0; l < kLanes; ++l) {
      cipher[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + 16 * l));
      state[l] = _mm_xor_si128(cipher[l], keys[0]);
    }
    for (std::size_t r = 1; r < kRounds; ++r) {
#pragma GCC unroll 8
      for (std::size_t l = 0; l < kLanes; ++l) state[l] = _mm_aesdec_si128(state[l], keys[r]);
    }
#pragma GCC unroll 8
    for (std::size_t l = 0; l < kLanes; ++l) {
      // Lane 0 needs the last ciphertext block of the group before, or the IV at the very start;
      // the others find theirs within the group.
      state[l] = _mm_xor_si128(_mm_aesdeclast_si128(state[l], keys[kRounds]), l == 0 ? previous : cipher[l - 1]);
    }
    // Stored only once every ciphertext block of the group is read: `out` may be `in`.
#pragma GCC unroll 8
    for (std::size_t l = 0; l < kLanes; ++l) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 16 * l), state[l]);
    previous = cipher[kLanes - 1];
  }
  for (; at < length; at += 16) {
    const __m128i cipher = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    __m128i state = _mm_xor_si128(cipher, keys[0]);
    for (std::size_t r = 1; r < kRounds; ++r) state = _mm_aesdec_si128(state, keys[r]);
    state = _mm_xor_si128(_mm_aesdeclast_si128(state, keys[kRounds]), previous);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), state);
    // Taken from the register, not from `in`, which the store above has overwritten when both are
    // the same buffer.
    previous = cipher;
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(chain), previous);
}

#endif

}  // namespace

// Built once, on first use. OpenSsl is added unconditionally, so the list is never empty and
// front() is valid as the constructor's default.
const std::vector<AesBackend>& aes_backends() {
  static const std::vector<AesBackend> backends = [] {
    std::vector<AesBackend> found;
#if NIMBOR_AES_INSTRUCTIONS
    if (__builtin_cpu_supports("aes")) found.push_back(AesBackend::Instructions);
#endif
    found.push_back(AesBackend::OpenSsl);
    return found;
  }();
  return backends;
}

Aes256Cbc::Aes256Cbc(bool encrypt, std::span<const std::uint8_t, 32> key, const std::uint8_t* iv, AesBackend backend)
    : encrypt_(encrypt), backend_(backend) {
  if (backend_ == AesBackend::OpenSsl) {
    // The null cipher argument keeps the one already set in the context, so only key, IV and
    // direction change.
    if (EVP_CipherInit_ex2(aes_256_cbc_context(encrypt_), nullptr, key.data(), iv, encrypt_ ? 1 : 0, nullptr) != 1) {
      fatal("AES-256-CBC init failed");
    }
    return;
  }
#if NIMBOR_AES_INSTRUCTIONS
  expand_key(key.data(), encrypt_, round_keys_.data());
  std::copy_n(iv, chain_.size(), chain_.begin());
#else
  fatal("AES instructions are not available");
#endif
}

Aes256Cbc::~Aes256Cbc() {
  if (backend_ == AesBackend::OpenSsl) {
    // The context outlives this object, so setting another key is what replaces the schedule of
    // the one used here.
    static constexpr std::array<std::uint8_t, 32> kNoKey{};
    if (EVP_CipherInit_ex2(aes_256_cbc_context(encrypt_), nullptr, kNoKey.data(), nullptr, encrypt_ ? 1 : 0, nullptr) !=
        1) {
      fatal("AES-256-CBC key wipe failed");
    }
    return;
  }
  wipe(round_keys_);
  wipe(chain_);
}

void Aes256Cbc::run(const std::uint8_t* in, std::size_t length, std::uint8_t* out) {
  if (backend_ == AesBackend::OpenSsl) {
    // The library takes int lengths, so large inputs go in slices.
    constexpr std::size_t kSlice = std::size_t{1} << 30;
    while (length > 0) {
      const std::size_t take = std::min(length, kSlice);
      int written = 0;
      if (EVP_CipherUpdate(aes_256_cbc_context(encrypt_), out, &written, in, static_cast<int>(take)) != 1 ||
          static_cast<std::size_t>(written) != take) {
        fatal("AES-256-CBC update failed");
      }
      in += take;
      out += take;
      length -= take;
    }
    return;
  }
#if NIMBOR_AES_INSTRUCTIONS
  if (encrypt_) {
    encrypt_blocks(round_keys_.data(), chain_.data(), in, length, out);
  } else {
    decrypt_blocks(round_keys_.data(), chain_.data(), in, length, out);
  }
#endif
}

}  // namespace nimbor::crypto
