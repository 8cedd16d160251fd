#pragma once
// The engine's links: one record per link, holding everything kept for it, and what the link itself serves:
// requests to open one, handshakes, the small link packets (round-trip time, pipe data, identification, plain
// data), the link commands and the link timers. The cryptography and packet forms are in link.hpp.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "nimbor/gateway/action.hpp"
#include "nimbor/gateway/channel.hpp"
#include "nimbor/gateway/discovery.hpp"
#include "nimbor/gateway/event.hpp"
#include "nimbor/gateway/frame.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/ifac.hpp"
#include "nimbor/gateway/link.hpp"
#include "nimbor/gateway/local_node.hpp"
#include "nimbor/gateway/request_forms.hpp"
#include "nimbor/gateway/resource/transfer.hpp"
#include "nimbor/gateway/timestamp_table.hpp"

namespace nimbor::gateway {

inline constexpr std::uint32_t kDefaultInterfaceMtu = 8'192;
inline constexpr std::size_t kMaxLinks = 16'384;
// What one connection of a many-peer interface may hold, pending and active together: a peer that opens links
// without end takes no more than its share of the table.
inline constexpr std::size_t kMaxLinksPerConnection = 64;
// How long a link packet we sent is remembered, to tell it from the peer's should it come back to us.
inline constexpr std::uint64_t kSentLinkPacketSecs = 60;
inline constexpr std::size_t kSentLinkPacketLimit = 65'536;

// One connection of an interface, as the interface numbers them.
struct Carrier {
  InterfaceId interface = 0;
  ConnectionId connection = 0;
  auto operator<=>(const Carrier&) const = default;
};

// Everything the engine keeps for one link. It goes in one piece when the link goes (Links::remove), so nothing
// kept for a link outlives it.
struct LinkRecord {
  LinkRecord(Link keys, std::optional<InterfaceId> out) : link(std::move(keys)), interface(out) {}

  Link link;  // keys, state and timers
  // Where the link's packets leave: the interface its request went out on or came in on.
  std::optional<InterfaceId> interface;
  // The connection that carried the peer's request, when its interface said which: the link cannot outlive it.
  std::optional<Carrier> carrier;
  // Its place among the handshakes that peers began and have not completed.
  std::optional<std::list<LinkId>::iterator> handshake;
  // The engine's access codes, which bound the frames the link's interface carries; set when the link is added.
  const AccessCodes* codes = nullptr;
  // What the peer last identified as.
  std::optional<PublicIdentity> remote_identity;
  // The link's channel, from its first send or receive.
  std::optional<ChannelState> channel;
  // Each service that keeps state per link adds its member here.
  LinkRequests requests;  // waiting for a response, and served
  // The resource this side is sending on the link, and the one it is receiving.
  std::optional<resource::OutgoingResource> outgoing_resource;
  std::optional<resource::IncomingResource> incoming_resource;

  // Whether a frame of this length can leave on the link's interface as it is coded now. A packet built from an
  // MTU agreed over that code fits; a request, a response, or what a link agreed before its interface was coded
  // may not.
  bool carries(std::size_t frame_length) const {
    const auto limit = codes && interface ? codes->frame_limit(*interface) : std::nullopt;
    return !limit || frame_length <= *limit;
  }
};

// One received link packet on its way to the handler of its context; the link's activity is already counted.
struct LinkPacket {
  LinkRecord& record;
  const PacketHeader& header;
  const ReceivedPacketHash& hash;  // of the whole frame
  const Frame& payload;
};

// An encrypted link packet as it leaves, with the hash it was sealed under.
struct SealedLinkPacket {
  Frame frame;
  Hash32 hash;
};

class Links {
 public:
  // Identities and paths to open links with come from `discovery`; `codes` bound the MTU of coded interfaces.
  Links(LocalNode& node, Discovery& discovery, const AccessCodes& codes);

  // A request over a connection that holds kMaxLinksPerConnection links is dropped. A full table makes room by
  // dropping the oldest handshake that a peer began and never completed, so requests that are never completed
  // cannot keep everyone else out; only a table of completed links refuses.
  std::vector<Action> on_link_request(InterfaceId interface, std::optional<ConnectionId> connection,
                                      const PacketHeader& header, const Frame& frame);
  std::vector<Action> on_link_proof(InterfaceId interface, const PacketHeader& header, const Frame& payload);
  std::vector<Action> on_peer_close(const LinkId& link);
  // Removes the links whose requests came over the connection, with a Closed event for each, as the timers remove
  // a link that nothing reaches any more.
  std::vector<Action> on_connection_ended(const event::ConnectionEnded& ended);
  // Whether a link whose request came over the connection has completed its handshake and is still there.
  bool carries_active_link(const Carrier& carrier) const;
  // The record of a link that a packet arrived for, its activity counted; nothing for an unknown link.
  LinkRecord* arrive(const LinkId& link);
  // An encrypted link packet that we sent ourselves within the last minute. Both directions of a link share one
  // key, so one that comes back (a hub that relays over one interface echoes it) would pass for the peer's; an
  // honest peer never sends the same bytes, each packet being encrypted under a fresh IV.
  bool is_own_echo(const PacketHeader& header, const ReceivedPacketHash& hash) const;

  // The link DATA packet carrying `payload`; nothing unless the link is Active. Every encrypted packet this end
  // sends on a link is sealed here or in the handshake, and remembered by its hash to know an echo of it by.
  std::optional<SealedLinkPacket> seal(LinkRecord& record, ByteView payload, std::uint8_t context);
  // The sealed packet, to go out on the link's interface with its outbound activity counted; nothing when the link
  // is not Active, has no interface, or the packet is too long for that interface. What the services send on a
  // link goes through here.
  std::optional<SealedLinkPacket> seal_outbound(LinkRecord& record, ByteView payload, std::uint8_t context);
  // The same as the Send on the link's interface, for a service that does not name the packet by its hash.
  std::vector<Action> send_on(LinkRecord& record, ByteView payload, std::uint8_t context);

  // Handlers of link contexts.
  std::vector<Action> on_rtt(const LinkPacket& packet);
  std::vector<Action> on_pipe(const LinkPacket& packet) const;
  std::vector<Action> on_identify(const LinkPacket& packet);
  std::vector<Action> on_plain_data(const LinkPacket& packet) const;

  std::vector<Action> open(const event::OpenLink& open);
  std::vector<Action> close(const event::CloseLink& close);
  std::vector<Action> identify(const event::IdentifyOnLink& identify);
  std::vector<Action> send(const LinkId& link, ByteView payload, std::uint8_t context);
  void mix_key(const event::MixLinkKey& mix);
  // Appends the keep-alive sends, then the close events, of the link timers at the node's time.
  void tick(std::vector<Action>& actions);

  LinkRecord* find(const LinkId& link);
  const LinkRecord* find(const LinkId& link) const;
  bool contains(const LinkId& link) const { return links_.contains(link); }
  // For the services' shares of the tick; `visit` must not add or remove links.
  template <class Visit>
  void for_each(Visit visit) {
    for (auto& entry : links_) visit(entry.second);
  }

 private:
  friend struct GatewayTesting;
  using Table = std::unordered_map<LinkId, LinkRecord, KeyedHash>;

  std::uint32_t interface_mtu(InterfaceId interface) const;
  // The hash of a packet sealed on one of our links, remembered when the packet is an encrypted one.
  Hash32 note_sealed(ByteView packet, std::uint8_t context);
  LinkRecord& add(LinkRecord record);
  // Every removal of a link goes through here. A service that keeps anything for a link outside its record
  // clears it here too. Gives the link after it, for a walk that removes as it goes.
  Table::iterator remove(Table::iterator found);
  // Drops the oldest handshake that a peer began and never completed; false when there is none.
  bool drop_oldest_handshake();
  void end_handshake(LinkRecord& record);

  LocalNode* node_;
  Discovery* discovery_;
  const AccessCodes* codes_;
  Table links_;
  std::unordered_map<InterfaceId, std::uint32_t> interface_mtus_;
  TimestampTable<Hash16> sent_;
  // The links each connection carries, in the order their requests came.
  std::map<Carrier, std::vector<LinkId>> carried_;
  // The links of the handshakes that peers began and have not completed, oldest first.
  std::list<LinkId> handshakes_;
};

}  // namespace nimbor::gateway
