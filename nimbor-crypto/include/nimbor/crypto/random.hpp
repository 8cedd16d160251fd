#pragma once
// Every operation that draws random bytes takes a RandomSource, so tests can script the bytes drawn.
#include <cstddef>
#include <deque>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor::crypto {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(MutableByteView out) = 0;
};

// The operating system's random source.
class OsRandom final : public RandomSource {
 public:
  void fill(MutableByteView out) override;
};

// Hands out scripted bytes in order, then a counter pattern once they run out; for tests only.
class ScriptedRandom final : public RandomSource {
 public:
  ScriptedRandom() = default;
  explicit ScriptedRandom(ByteView script) : script_(script.begin(), script.end()) {}
  void push(ByteView more) { script_.insert(script_.end(), more.begin(), more.end()); }
  void fill(MutableByteView out) override;
  std::size_t drawn() const { return drawn_; }

 private:
  std::deque<std::uint8_t> script_;
  std::size_t drawn_ = 0;
  std::uint8_t counter_ = 0;
};

}  // namespace nimbor::crypto
