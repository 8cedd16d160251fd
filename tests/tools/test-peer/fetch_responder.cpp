#include "fetch_responder.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>

#include "hex.hpp"
#include "nimbor/gateway/header.hpp"

namespace nimbor::test_peer {
namespace {

constexpr std::string_view kFetchPath = "fetch_file";

// The MessagePack text of the request, or nothing.
std::optional<std::string> request_text(ByteView data) {
  if (data.empty()) return std::nullopt;
  std::size_t length = 0;
  std::size_t header = 1;
  if (data[0] >= 0xA0 && data[0] <= 0xBF) {
    length = data[0] & 0x1F;
  } else if (data[0] == 0xD9 && data.size() >= 2) {
    length = data[1];
    header = 2;
  } else if (data[0] == 0xDA && data.size() >= 3) {
    length = (std::size_t{data[1]} << 8) | data[2];
    header = 3;
  } else {
    return std::nullopt;
  }
  if (data.size() < header + length) return std::nullopt;
  return std::string(data.begin() + static_cast<std::ptrdiff_t>(header),
                     data.begin() + static_cast<std::ptrdiff_t>(header + length));
}

Bytes name_metadata(const std::string& name) {
  Bytes out{0x81, 0xA4, 'n', 'a', 'm', 'e', 0xC4, static_cast<std::uint8_t>(name.size())};
  for (char c : name) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

}  // namespace

void FetchResponder::answer(iface::NodeStep& step, const gateway::action::RequestReceived& request) const {
  const auto respond = [&](Bytes data) {
    step.handle(gateway::event::SendResponse{request.link, request.request_id, Frame(std::move(data))});
  };
  if (!allowed_.empty() && (!request.remote || !allowed_.contains(test::hex(request.remote->bytes())))) {
    return respond(Bytes{0xCC, 0xF0});
  }
  const auto path = request_text(request.data);
  if (!path) return respond(Bytes{0xC0});
  // Served by its last component from the root, so nothing outside the root is reachable.
  const std::string name = path->substr(path->rfind('/') == std::string::npos ? 0 : path->rfind('/') + 1);
  const std::filesystem::path file = std::filesystem::path(root_) / name;
  std::error_code error;
  if (name.empty() || !std::filesystem::exists(file, error)) return respond(Bytes{0xC2});
  if (!std::filesystem::is_regular_file(file, error)) return respond(Bytes{0xC0});
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return respond(Bytes{0xC0});
  step.handle(gateway::event::SendResource{request.link, Frame(Bytes(bytes.begin(), bytes.end())),
                                           Frame(metadata_.value_or(name_metadata(name)))});
}

void FetchResponder::on_step(iface::NodeDriver&, iface::NodeStep& step) {
  const gateway::Hash16 fetch_hash =
      gateway::truncated_hash(ByteView(reinterpret_cast<const std::uint8_t*>(kFetchPath.data()), kFetchPath.size()));
  std::vector<gateway::action::RequestReceived> requests;
  for (const auto& action : step.actions()) {
    const auto* request = std::get_if<gateway::action::RequestReceived>(&action);
    if (request && request->path_hash == fetch_hash) requests.push_back(*request);
  }
  for (const auto& request : requests) answer(step, request);
}

void WithheldResourceProofs::on_step(iface::NodeDriver&, iface::NodeStep& step) {
  std::erase_if(step.actions(), [](const gateway::Action& action) {
    const auto* send = std::get_if<gateway::action::Send>(&action);
    return send && gateway::is_resource_proof(send->frame);
  });
}

}  // namespace nimbor::test_peer
