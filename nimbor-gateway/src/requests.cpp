#include "nimbor/gateway/requests.hpp"

#include <utility>

namespace nimbor::gateway {

std::vector<Action> Requests::send_request(const event::SendRequest& send) {
  LinkRecord* record = links_->find(send.link);
  if (!record) return {};
  auto sealed = links_->seal_outbound(*record, request_payload(send.path, send.data), context::Request);
  if (!sealed) return {};
  // The id is the hash of the packet as it leaves; the receiver computes the same over what it gets.
  const Hash16 request_id = first16(sealed->hash);
  record->requests.note_sent(request_id, node_->now(), send.wait);
  std::vector<Action> actions;
  actions.reserve(2);
  actions.emplace_back(action::RequestSent{send.link, request_id});
  actions.emplace_back(action::Send{*record->interface, std::move(sealed->frame)});
  return actions;
}

std::vector<Action> Requests::send_response(const event::SendResponse& send) {
  LinkRecord* record = links_->find(send.link);
  if (!record) return {};
  return links_->send_on(*record, response_payload(send.request_id, send.data), context::Response);
}

std::vector<Action> Requests::on_request(const LinkPacket& packet) {
  auto plaintext = link_decrypt(packet.record.link, packet.payload);
  if (!plaintext) return {};
  auto request = read_request_payload(*plaintext);
  if (!request) return {};
  std::optional<IdentityHash> requester;
  if (packet.record.remote_identity) requester = identity_hash(*packet.record.remote_identity);
  if (!policy_.admits(requester)) return {};
  const Hash16 request_id = packet.hash.truncated();
  // A request packet seen on the wire must not make the responder serve it again.
  if (!packet.record.requests.note_served(request_id)) return {};
  std::vector<Action> actions;
  actions.emplace_back(action::RequestReceived{requester, packet.record.link.link_id, request_id, request->path_hash,
                                               Bytes(request->data.begin(), request->data.end())});
  return actions;
}

std::vector<Action> Requests::on_response(const LinkPacket& packet) {
  auto plaintext = link_decrypt(packet.record.link, packet.payload);
  if (!plaintext) return {};
  auto response = read_response_payload(*plaintext);
  if (!response) return {};
  // Only the link the request went out on holds it, so an id answered on another link counts for nothing.
  if (!packet.record.requests.take_pending(response->request_id)) return {};
  std::vector<Action> actions;
  actions.emplace_back(action::ResponseReceived{packet.record.link.link_id, response->request_id,
                                                Bytes(response->data.begin(), response->data.end())});
  return actions;
}

void Requests::tick(Instant now) {
  links_->for_each([&](LinkRecord& record) { record.requests.expire(now); });
}

}  // namespace nimbor::gateway
