// What each context byte of a link DATA packet means: one row per context, the handler of the subsystem that
// serves it. A context without a row is plain link data for the application.
#include <array>
#include <cstdint>

#include "nimbor/gateway/gateway.hpp"

namespace nimbor::gateway {

std::vector<Action> Gateway::on_link_packet(const LinkPacket& packet) {
  using Handler = std::vector<Action> (*)(Gateway&, const LinkPacket&);
  struct Row {
    std::uint8_t context;
    Handler handler;
  };
  // The counted activity is all there is to it: keep-alives, and the contexts of services not built yet.
  constexpr Handler activity_only = [](Gateway&, const LinkPacket&) { return std::vector<Action>{}; };
  static constexpr std::array kRows{
      Row{context::Keepalive, activity_only},
      Row{context::LinkRtt, [](Gateway& g, const LinkPacket& p) { return g.links_.on_rtt(p); }},
      Row{context::Pipe, [](Gateway& g, const LinkPacket& p) { return g.links_.on_pipe(p); }},
      Row{context::LinkIdentify, [](Gateway& g, const LinkPacket& p) { return g.links_.on_identify(p); }},
      Row{context::ResourcePart, [](Gateway& g, const LinkPacket& p) { return g.resources_.on_part(p); }},
      Row{context::ResourceAdvertisement,
          [](Gateway& g, const LinkPacket& p) { return g.resources_.on_advertisement(p); }},
      Row{context::ResourceRequest, [](Gateway& g, const LinkPacket& p) { return g.resources_.on_request(p); }},
      Row{context::HashmapUpdate, [](Gateway& g, const LinkPacket& p) { return g.resources_.on_hashmap_update(p); }},
      Row{context::Request, [](Gateway& g, const LinkPacket& p) { return g.requests_.on_request(p); }},
      Row{context::Response, [](Gateway& g, const LinkPacket& p) { return g.requests_.on_response(p); }},
      Row{context::Channel, [](Gateway& g, const LinkPacket& p) { return g.channels_.on_channel(p); }},
  };
  for (const Row& row : kRows) {
    if (row.context == packet.header.context) return row.handler(*this, packet);
  }
  return links_.on_plain_data(packet);
}

}  // namespace nimbor::gateway
