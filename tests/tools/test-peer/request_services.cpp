#include "request_services.hpp"

#include <vector>

#include "hex.hpp"
#include "nimbor/gateway/header.hpp"
#include "say.hpp"

namespace nimbor::test_peer {
namespace {
constexpr std::size_t kShownData = 1'024;
}  // namespace

RequestScript default_request_script() {
  RequestScript script;
  // [{interfaces: [["tcp0", up, 1024, 2048, 10 Mbit/s], ["udp1", down, 5, 6]]}] in the array form.
  script.replies["/status"] =
      test::from_hex("91 91 92 95 a4 74 63 70 30 c3 cd 04 00 cd 08 00 ce 00 98 96 80  94 a4 75 64 70 31 c2 05 06");
  // Two paths: one hop over tcp0, three hops over udp1.
  script.replies["/path"] = test::from_hex(
      "92 94 c4 10 00112233445566778899aabbccddeeff c4 10 ffeeddccbbaa99887766554433221100 01 a4 74 63 70 30"
      "   94 c4 10 0102030405060708090a0b0c0d0e0f10 c4 10 a1a2a3a4a5a6a7a8a9aaabacadaeafb0 03 a4 75 64 70 31");
  // Executed; "hello\n" on standard output, "warning\n" on standard error; the rest as a real node fills it.
  script.replies["command"] = test::from_hex(
      "98 c3 00 c4 06 68 65 6c 6c 6f 0a c4 08 77 61 72 6e 69 6e 67 0a 06 08"
      "   cb 41 d9 00 00 00 00 00 00 cb 41 d9 00 00 00 40 00 00");
  return script;
}

RequestServices::RequestServices(RequestScript script) : script_(std::move(script)), later_(script_.delay) {
  for (const auto& [path, reply] : script_.replies) {
    paths_.emplace(gateway::truncated_hash(Bytes(path.begin(), path.end())), path);
  }
}

void RequestServices::on_step(iface::NodeDriver& node, iface::NodeStep& step) {
  std::vector<gateway::event::SendResponse> answers;
  for (const auto& action : step.actions()) {
    const auto* request = std::get_if<gateway::action::RequestReceived>(&action);
    if (!request) continue;
    auto path = paths_.find(request->path_hash);
    // A path it does not know is shown as its hash.
    std::string line = "request ";
    line += path == paths_.end() ? test::hex(request->path_hash) : path->second;
    line += ' ';
    // Long data is only counted: a test that does not read the lines must not fill the pipe and stall the peer.
    if (request->data.size() <= kShownData) {
      line += test::hex(request->data);
    } else {
      line += '(';
      line += std::to_string(request->data.size());
      line += " bytes)";
    }
    line += ' ';
    line += request->remote ? test::hex(*request->remote) : std::string("anonymous");
    test::say(line);
    if (path == paths_.end() || !script_.answer) continue;
    answers.push_back({request->link, request->request_id, Frame(script_.replies.at(path->second))});
  }
  for (auto& answer : answers) {
    if (script_.delay.count() == 0) {
      step.handle(std::move(answer));
      continue;
    }
    later_.add(node, step, [answer](iface::NodeStep& later) { later.handle(answer); });
  }
}

}  // namespace nimbor::test_peer
