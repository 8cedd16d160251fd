#pragma once
// Interface access codes: every frame on a coded interface carries a code cut from a signature of the frame, and
// the rest is masked, so only nodes that share the configuration can read or forge frames there.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/gateway/action.hpp"
#include "nimbor/gateway/frame.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/gateway/interface_id.hpp"

namespace nimbor::gateway {

inline constexpr std::size_t kIfacMaxFrameLen = 8'160;

class IfacConfig {
 public:
  static constexpr std::size_t kMaxSize = 64;  // the code is cut from a 64-byte signature

  // Nothing when `size` is 0 (a code of no bytes would let every frame pass) or larger than a signature.
  static std::optional<IfacConfig> make(Identity identity, const std::array<std::uint8_t, 64>& ifac_key,
                                        std::size_t size);

  const Identity& identity() const { return identity_; }
  const std::array<std::uint8_t, 64>& ifac_key() const { return ifac_key_; }
  std::size_t size() const { return size_; }
  // The longest plain frame that still fits the coded-frame limit once the code is added.
  std::size_t largest_plain_frame() const { return kIfacMaxFrameLen - size_; }

 private:
  IfacConfig(Identity identity, const std::array<std::uint8_t, 64>& ifac_key, std::size_t size)
      : identity_(std::move(identity)), ifac_key_(ifac_key), size_(size) {}
  Identity identity_;
  std::array<std::uint8_t, 64> ifac_key_;
  std::size_t size_;
};

// `frame` has at least 2 bytes, as every engine frame does. Nothing when the coded frame would be longer than a
// receiver accepts (and longer than the mask derivation can cover).
std::optional<Bytes> apply_ifac(const IfacConfig& config, ByteView frame);
// The plain frame with the access-code flag cleared, or nothing when the frame fails the check.
std::optional<Bytes> verify_ifac(const IfacConfig& config, ByteView frame);

// The access codes of the engine's interfaces: checked and stripped on every frame in, added to every frame out.
class AccessCodes {
 public:
  void configure(InterfaceId interface, IfacConfig config) { configs_.insert_or_assign(interface, std::move(config)); }

  // The frame as the rest of the engine reads it, or nothing when it must be dropped: it fails the interface's
  // check, or it claims a code on an interface that has none.
  std::optional<Frame> strip(InterfaceId interface, Frame frame) const;
  // Codes every frame sent on a coded interface; a frame too long to carry a code is left out, since the far
  // side would refuse it anyway. A link packet too long for its interface's code is refused where it is built, so
  // what this leaves out are frames relayed from a roomier interface and packets outside links.
  void apply(std::vector<Action>& actions) const;
  // The MTU a link over the interface may use: `mtu`, or less where a full link packet, with its header and the
  // token around the plaintext, would leave no room for the code.
  std::uint32_t link_mtu(InterfaceId interface, std::uint32_t mtu) const;
  // The longest frame the interface carries once coded, or nothing where no code bounds it.
  std::optional<std::size_t> frame_limit(InterfaceId interface) const;

 private:
  std::unordered_map<InterfaceId, IfacConfig> configs_;
};

}  // namespace nimbor::gateway
