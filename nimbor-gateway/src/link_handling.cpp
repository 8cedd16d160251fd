// Links and what travels on them. Until links are carried, every link packet is dropped and every link command
// finds no link.
#include "nimbor/gateway/gateway.hpp"

namespace nimbor::gateway {

std::vector<Action> Gateway::handle_link_request(InterfaceId, const PacketHeader&, const Frame&) { return {}; }

std::vector<Action> Gateway::handle_link_proof(InterfaceId, const PacketHeader&, const Frame&) { return {}; }

std::vector<Action> Gateway::handle_link_data(InterfaceId, const PacketHeader&, const Frame&, const Frame&) {
  return {};
}

std::vector<Action> Gateway::handle_resource_proof(InterfaceId, const PacketHeader&, const Frame&, const Frame&) {
  return {};
}

std::vector<Action> Gateway::send_on_link(const LinkId&, const Frame&, std::uint8_t) { return {}; }

std::vector<Action> Gateway::on_open_link(event::OpenLink) { return {}; }

std::vector<Action> Gateway::on_close_link(event::CloseLink) { return {}; }

std::vector<Action> Gateway::on_send_resource(event::SendResource) { return {}; }

std::vector<Action> Gateway::on_channel_send(event::ChannelSend) { return {}; }

std::vector<Action> Gateway::on_send_request(event::SendRequest) { return {}; }

std::vector<Action> Gateway::on_identify_on_link(event::IdentifyOnLink) { return {}; }

std::vector<Action> Gateway::on_send_response(event::SendResponse) { return {}; }

std::vector<Action> Gateway::on_pipe_send(event::PipeSend) { return {}; }

std::vector<Action> Gateway::on_link_send(event::LinkSend) { return {}; }

std::vector<Action> Gateway::on_mix_link_key(event::MixLinkKey) { return {}; }

void Gateway::run_link_timers(std::vector<Action>&) {}

}  // namespace nimbor::gateway
