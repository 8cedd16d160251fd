#include "fetch_responder.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>

#include "hex.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/msgpack/reader.hpp"
#include "nimbor/gateway/msgpack/writer.hpp"

namespace nimbor::test_peer {
namespace {

constexpr std::string_view kFetchPath = "fetch_file";

// The remote path of the request: one MessagePack string, taken as bytes; nothing when it is not one.
std::optional<std::string> request_text(ByteView data) {
  gateway::msgpack::Reader reader(data);
  auto path = gateway::msgpack::ByteString::read(reader);
  if (!path) return std::nullopt;
  return std::string(path->begin(), path->end());
}

// Builds a map with one entry, "name", whose value is written as binary, not as a string.
Bytes name_metadata(const std::string& name) {
  gateway::msgpack::Writer writer;
  writer.map_header(1);
  writer.str("name");
  writer.bin(ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  return *std::move(writer).finish();
}

}  // namespace

void FetchResponder::answer(iface::NodeStep& step, const gateway::action::RequestReceived& request) const {
  const auto respond = [&](Bytes data) {
    step.handle(gateway::event::SendResponse{request.link, request.request_id, Frame(std::move(data))});
  };
  // An empty allowed_ lets everyone in. Otherwise the requester must have identified itself, and
  // its hash must be listed in lower-case hex, as test::hex writes it.
  if (!allowed_.empty() && (!request.remote || !allowed_.contains(test::hex(request.remote->bytes())))) {
    // MessagePack for the unsigned integer 240.
    return respond(Bytes{0xCC, 0xF0});
  }
  const auto path = request_text(request.data);
  // 0xC0 is MessagePack nil, used for an undecodable path or an unreadable file; 0xC2 below is
  // false, for a file that is not there.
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
  // A set metadata_ replaces the name map entirely.
  step.handle(gateway::event::SendResource{request.link, Frame(Bytes(bytes.begin(), bytes.end())),
                                           Frame(metadata_.value_or(name_metadata(name)))});
}

void FetchResponder::on_step(iface::NodeDriver&, iface::NodeStep& step) {
  // Requests carry a hash of their path, not its text, so the known path is hashed for comparison.
  const gateway::Hash16 fetch_hash =
      gateway::truncated_hash(ByteView(reinterpret_cast<const std::uint8_t*>(kFetchPath.data()), kFetchPath.size()));
  std::vector<gateway::action::RequestReceived> requests;
  for (const auto& action : step.actions()) {
    const auto* request = std::get_if<gateway::action::RequestReceived>(&action);
    if (request && request->path_hash == fetch_hash) requests.push_back(*request);
  }
  // Answered from copies after the walk, since answer passes new events to the same step.
  for (const auto& request : requests) answer(step, request);
}

void WithheldResourceProofs::on_step(iface::NodeDriver&, iface::NodeStep& step) {
  std::vector<Frame> proofs;
  for (const auto& action : step.actions()) {
    const auto* event = std::get_if<gateway::action::ResourceEvent>(&action);
    const auto* received = event ? std::get_if<gateway::resource_event::Concluded>(&event->event) : nullptr;
    if (received) proofs.push_back(received->proof);
  }
  for (const Frame& proof : proofs) gateway::hold_back_proof(step.actions(), proof);
}

}  // namespace nimbor::test_peer
