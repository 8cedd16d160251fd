#pragma once
// Fixed-size byte strings that must not mix (an identity hash is no destination hash): one type per tag.
#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor::crypto {

template <class Tag, std::size_t N>
class FixedBytes {
 public:
  using Array = std::array<std::uint8_t, N>;
  static constexpr std::size_t length = N;

  constexpr FixedBytes() = default;
  constexpr explicit FixedBytes(const Array& bytes) : bytes_(bytes) {}
  explicit FixedBytes(std::span<const std::uint8_t, N> bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }

  // Exactly N bytes, or nothing.
  static std::optional<FixedBytes> from_view(ByteView bytes) {
    if (bytes.size() != N) return std::nullopt;
    return FixedBytes(bytes.first<N>());
  }
  // The first N bytes of a longer value, such as a digest that a hash keeps only the front of.
  template <std::size_t M>
  requires(M >= N) static FixedBytes prefix_of(const std::array<std::uint8_t, M>& longer) {
    return FixedBytes(std::span<const std::uint8_t, M>(longer).template first<N>());
  }

  const Array& bytes() const { return bytes_; }
  std::span<const std::uint8_t, N> view() const { return bytes_; }
  operator ByteView() const { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  auto begin() const { return bytes_.begin(); }
  auto end() const { return bytes_.end(); }

  friend auto operator<=>(const FixedBytes&, const FixedBytes&) = default;
  friend bool operator==(const FixedBytes&, const FixedBytes&) = default;

 private:
  Array bytes_{};
};

}  // namespace nimbor::crypto

template <class Tag, std::size_t N>
struct std::hash<nimbor::crypto::FixedBytes<Tag, N>> {
  std::size_t operator()(const nimbor::crypto::FixedBytes<Tag, N>& value) const noexcept {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(value.data()), N));
  }
};
