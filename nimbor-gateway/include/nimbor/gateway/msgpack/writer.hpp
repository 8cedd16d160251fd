#pragma once
// A MessagePack writer for what the system writes itself. Every value takes its shortest form. A length beyond
// the format's 32-bit limit is remembered and reported by finish(), so callers write freely and check once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"

namespace nimbor::gateway::msgpack {

class EncodeError {
 public:
  explicit EncodeError(std::uint64_t length) : length_(length) {}
  std::string display() const {
    return "length " + std::to_string(length_) + " exceeds the msgpack limit of 4294967295";
  }

 private:
  std::uint64_t length_;
};

class Writer {
 public:
  void nil() { out_.push_back(0xC0); }
  void uint(std::uint64_t value);
  void str(std::string_view text);
  void bin(ByteView bytes);
  void array_header(std::uint64_t count);
  void map_header(std::uint64_t count);

  Result<Bytes, EncodeError> finish() &&;

 private:
  bool head(std::uint64_t length, std::uint8_t fix_base, std::uint64_t fix_limit, std::uint8_t m8, std::uint8_t m16,
            std::uint8_t m32);
  void big_endian(std::uint64_t value, int bytes);
  Bytes out_;
  std::optional<EncodeError> failure_;
};

}  // namespace nimbor::gateway::msgpack
