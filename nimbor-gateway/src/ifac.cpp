/*
 * Adds and checks the access codes of interfaces that are configured to have them. A code is the
 * last bytes of a signature over the plain frame, placed after the first two bytes, and everything
 * around it is masked with a stream derived from it. The receiver unmasks, signs the result itself
 * and compares, so both ends must hold the same identity and key.
 */
#include "nimbor/gateway/ifac.hpp"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "nimbor/crypto/derive.hpp"
#include "nimbor/gateway/link.hpp"

namespace nimbor::gateway {

namespace {

// The mask is keyed by the code itself, so it changes with every frame.
Bytes ifac_mask(const IfacConfig& config, ByteView code, std::size_t length) {
  Bytes mask(length);
  crypto::hkdf_sha256(ByteView(config.ifac_key()), code, {}, mask);
  return mask;
}

}  // namespace

std::optional<IfacConfig> IfacConfig::make(Identity identity, const std::array<std::uint8_t, 64>& ifac_key,
                                           std::size_t size) {
  // A size of zero would leave no code to compare.
  if (size == 0 || size > kMaxSize) return std::nullopt;
  return IfacConfig(std::move(identity), ifac_key, size);
}

std::optional<Bytes> apply_ifac(const IfacConfig& config, ByteView frame) {
  const std::size_t n = config.size();
  if (frame.size() > config.largest_plain_frame()) return std::nullopt;
  const auto signature = identity_sign(config.identity(), frame);
  const ByteView code = ByteView(signature).last(n);
  const Bytes mask = ifac_mask(config, code, frame.size() + n);

  Bytes out;
  out.reserve(frame.size() + n);
  // The top bit marks a coded frame and is set again after masking, whatever the mask holds. Byte
  // 0x01 under mask 0xFF becomes 0x7E, then 0xFE; the receiver gets 0x01 back by unmasking and
  // clearing the bit.
  out.push_back(static_cast<std::uint8_t>(((frame[0] | 0x80) ^ mask[0]) | 0x80));
  out.push_back(frame[1] ^ mask[1]);
  out.insert(out.end(), code.begin(), code.end());
  // The mask is indexed by position in the coded frame. With an 8-byte code, plain byte 2 lands at
  // 10 and uses mask[10]; mask bytes 2 to 9 lie over the code and go unused.
  for (std::size_t i = 2; i < frame.size(); ++i) out.push_back(frame[i] ^ mask[i + n]);
  return out;
}

std::optional<Bytes> verify_ifac(const IfacConfig& config, ByteView frame) {
  const std::size_t n = config.size();
  // At least one byte must follow the code: with an 8-byte code the shortest frame accepted is 11
  // bytes.
  if (frame.size() > kIfacMaxFrameLen || frame.size() <= n + 2 || !(frame[0] & 0x80)) return std::nullopt;
  const ByteView code = frame.subspan(2, n);
  const Bytes mask = ifac_mask(config, code, frame.size());

  Bytes plain;
  plain.reserve(frame.size() - n);
  plain.push_back(static_cast<std::uint8_t>((frame[0] ^ mask[0]) & 0x7F));
  plain.push_back(frame[1] ^ mask[1]);
  for (std::size_t i = n + 2; i < frame.size(); ++i) plain.push_back(frame[i] ^ mask[i]);

  // Signed with the top bit clear, so the codes agree only if the sender's plain frame had it
  // clear too.
  const auto signature = identity_sign(config.identity(), plain);
  // The code acts as a MAC: compare it in constant time.
  if (sodium_memcmp(code.data(), ByteView(signature).last(n).data(), n) != 0) return std::nullopt;
  return plain;
}

std::optional<Frame> AccessCodes::strip(InterfaceId interface, Frame frame) const {
  auto config = configs_.find(interface);
  if (config == configs_.end()) {
    // Without a configuration, a frame marked as coded is dropped and any other passes unchanged.
    if (!frame.empty() && (frame[0] & 0x80)) return std::nullopt;
    return frame;
  }
  auto plain = verify_ifac(config->second, frame);
  if (!plain) return std::nullopt;
  return Frame(std::move(*plain));
}

std::uint32_t AccessCodes::link_mtu(InterfaceId interface, std::uint32_t mtu) const {
  const auto limit = frame_limit(interface);
  if (!limit) return mtu;
  // Links build their packets' plaintexts from the MTU, so it leaves room for what a packet adds around them.
  return std::min(mtu, static_cast<std::uint32_t>(*limit - kLinkPacketOverhead));
}

std::optional<std::size_t> AccessCodes::frame_limit(InterfaceId interface) const {
  auto config = configs_.find(interface);
  if (config == configs_.end()) return std::nullopt;
  return config->second.largest_plain_frame();
}

void AccessCodes::apply(std::vector<Action>& actions) const {
  if (configs_.empty()) return;
  std::erase_if(actions, [&](Action& action) {
    auto* send = std::get_if<action::Send>(&action);
    if (!send) return false;
    auto config = configs_.find(send->interface);
    if (config == configs_.end()) return false;
    auto coded = apply_ifac(config->second, send->frame);
    // A frame that cannot be coded is removed from the list, so it never leaves uncoded on an
    // interface that requires codes.
    if (!coded) return true;
    send->frame = Frame(std::move(*coded));
    return false;
  });
}

}  // namespace nimbor::gateway
