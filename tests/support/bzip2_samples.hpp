#pragma once
// Deterministic inputs for bzip2 tests and benchmarks: each kind stresses a different part of how libbz2 fills its
// blocks (runs shorter than four, runs of four to 255, no runs at all).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor::bzip2_samples {

class SampleRandom {
 public:
  explicit SampleRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

 private:
  std::uint64_t state_;
};

inline Bytes random_bytes(std::size_t size, std::uint64_t seed = 1) {
  SampleRandom random(seed);
  Bytes out(size);
  for (auto& byte : out) byte = static_cast<std::uint8_t>(random.next());
  return out;
}

// Random bytes where no byte equals the one before it: every input byte takes exactly one byte of a block.
inline Bytes run_free_bytes(std::size_t size, std::uint64_t seed = 2) {
  SampleRandom random(seed);
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    do {
      out[i] = static_cast<std::uint8_t>(random.next());
    } while (i > 0 && out[i] == out[i - 1]);
  }
  return out;
}

// Prose-like text: a few thousand made-up words of two to four syllables, common ones far more often than rare ones,
// with capitals, commas, full stops and line breaks. Compresses about as well as English does.
inline Bytes text_like(std::size_t size, std::uint64_t seed = 3) {
  static constexpr std::array<std::string_view, 24> kSyllables{"an",  "ber", "co", "de", "en", "fi", "ga", "ho",
                                                               "in",  "jo",  "ka", "li", "mo", "ne", "or", "pa",
                                                               "qui", "ra",  "st", "ti", "un", "ve", "wy", "zo"};
  SampleRandom random(seed);
  std::vector<std::string> words(4000);
  for (auto& word : words) {
    for (std::size_t n = 2 + random.below(3); n > 0; --n) word += kSyllables[random.below(kSyllables.size())];
  }
  Bytes out;
  out.reserve(size + 64);
  bool sentence_start = true;
  while (out.size() < size) {
    // Rank r is drawn with probability about proportional to 1/r.
    const double u = static_cast<double>(random.next() >> 11) / 9007199254740992.0;
    const auto rank = static_cast<std::size_t>(std::exp(u * std::log(static_cast<double>(words.size())))) - 1;
    const std::string& word = words[std::min(rank, words.size() - 1)];
    const std::size_t start = out.size();
    out.insert(out.end(), word.begin(), word.end());
    if (sentence_start) out[start] = static_cast<std::uint8_t>(out[start] - 'a' + 'A');
    sentence_start = false;
    const std::size_t mark = random.below(100);
    if (mark < 7) {
      out.push_back('.');
      sentence_start = true;
    } else if (mark < 12) {
      out.push_back(',');
    }
    out.push_back(random.below(14) == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

// Runs of equal bytes, each a different byte from the last, as long as `run_length` draws them.
template <class RunLength>
Bytes runs_of(std::size_t size, std::uint64_t seed, RunLength run_length) {
  SampleRandom random(seed);
  Bytes out;
  out.reserve(size);
  std::uint8_t byte = 0;
  while (out.size() < size) {
    byte = static_cast<std::uint8_t>(byte + 1 + random.below(255));
    out.insert(out.end(), std::min(size - out.size(), run_length(random)), byte);
  }
  return out;
}

// Runs of 1 to 3 equal bytes: every input byte takes one byte of a block, as with no runs at all.
inline Bytes short_runs(std::size_t size, std::uint64_t seed = 5) {
  return runs_of(size, seed, [](SampleRandom& random) { return 1 + random.below(3); });
}

// Runs of exactly four equal bytes, each run a different byte from the last: four input bytes take five in a block.
inline Bytes four_byte_runs(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i / 4) % 251);
  return out;
}

// Mostly runs of 1 to 8 equal bytes, now and then one of 250 to 600, which a block holds as more than one run.
inline Bytes mixed_runs(std::size_t size, std::uint64_t seed = 4) {
  return runs_of(size, seed, [](SampleRandom& random) {
    return random.below(64) == 0 ? 250 + random.below(351) : 1 + random.below(8);
  });
}

}  // namespace nimbor::bzip2_samples
