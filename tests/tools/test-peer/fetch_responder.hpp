#pragma once
// Serves "fetch_file" requests: a requester off the allow-list is declined with "fetch not allowed", a missing
// file with "file not found", one that cannot be read with "remote error"; any other file goes back as a
// resource on the request's link, with the name metadata of `copy` or with metadata given on the command line.
#include <optional>
#include <set>
#include <string>

#include "nimbor/crypto/bytes.hpp"
#include "peer_node.hpp"

namespace nimbor::test_peer {

class FetchResponder final : public Responder {
 public:
  // An empty allow-list lets everyone fetch.
  FetchResponder(std::string root, std::set<std::string> allowed_hex, std::optional<Bytes> metadata)
      : root_(std::move(root)), allowed_(std::move(allowed_hex)), metadata_(std::move(metadata)) {}
  void on_step(iface::NodeDriver& node, iface::NodeStep& step) override;

 private:
  void answer(iface::NodeStep& step, const gateway::action::RequestReceived& request) const;

  std::string root_;
  std::set<std::string> allowed_;
  std::optional<Bytes> metadata_;
};

// Drops the receiver's proof of every resource, so its sender never hears that the transfer completed.
class WithheldResourceProofs final : public Responder {
 public:
  void on_step(iface::NodeDriver& node, iface::NodeStep& step) override;
};

}  // namespace nimbor::test_peer
