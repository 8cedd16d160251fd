#pragma once
// What the test peer is told to be.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor::test_peer {

struct Options {
  std::uint16_t port = 0;          // listens on 127.0.0.1:port
  std::uint8_t announce_hops = 0;  // the hops byte its announces carry
  std::chrono::milliseconds proof_delay{0};
  bool prove = true;           // answers data with a delivery proof
  bool close_at_once = false;  // accepts and closes every connection, no engine
  bool flood = false;          // floods every connection with announces that fail their check, no engine
  bool close_links = false;    // closes every link as soon as data arrives on it
  bool record = false;         // prints every frame of every connection and answers nothing, no engine
  // Link requests: the canned response data by request path (defaults for those not given), how late every
  // answer comes, whether any comes, and the identity hashes served (everyone when empty).
  std::map<std::string, Bytes> replies;
  std::chrono::milliseconds reply_delay{0};
  bool reply = true;
  std::vector<Bytes> allowed;
  bool help = false;
  std::optional<std::string> fetch_root;  // serves "fetch_file" requests from this folder
  std::set<std::string> fetch_allow;      // identity hashes (hex) that may fetch; empty: anyone
  std::optional<Bytes> fetch_metadata;    // sent with fetched files instead of their name
  bool withhold_resource_proof = false;   // receives resources but never proves them
  // Connects to this node and floods a link to `flood_target` with compressed stream pieces, no server.
  std::optional<std::string> flood_streams_to;
  Bytes flood_target;
};

// The options, or the reason they are not understood.
std::optional<Options> parse_options(int argc, char** argv, std::string& error);

inline constexpr const char* kUsage =
    "usage: mesh-peer --port N [--hops H] [--proof-delay MS] [--no-proof] [--reply PATH=HEX]... [--reply-delay MS]\n"
    "                 [--no-reply] [--allow HASH]... [--close-at-once] [--flood] [--close-links] [--record]\n"
    "                 [--fetch-root DIR] [--fetch-allow IDENTITY_HEX]... [--fetch-metadata HEX]\n"
    "                 [--withhold-resource-proof] [--flood-streams HOST:PORT DESTINATION_HEX]\n"
    "\n"
    "A mesh node for trying the node-mode commands on one machine: it listens on 127.0.0.1:N, announces two\n"
    "destinations every 100 ms, proves the data sent to the first and answers link requests as a node's services\n"
    "would: \"command\" on the first with a canned result (it runs nothing), \"/status\" and \"/path\" on its\n"
    "remote-management destination. It prints \"destination <hex>\", \"node <identity hash>\" and then \"ready\"\n"
    "once it listens, then \"request <path> <data hex> <requester or anonymous>\" for every request it hears, and\n"
    "runs until it is stopped.\n"
    "\n"
    "  --port N          the loopback port to listen on (required)\n"
    "  --hops H          its announces arrive as if they had travelled H hops\n"
    "  --proof-delay MS  each proof is written MS milliseconds late\n"
    "  --no-proof        data is received but never proven\n"
    "  --reply PATH=HEX  the response data for request PATH (\"/status\", \"/path\", \"command\"), in hex\n"
    "  --reply-delay MS  each answer is written MS milliseconds late\n"
    "  --no-reply        requests are heard but never answered\n"
    "  --allow HASH      serve only the identities given (32 hex digits each); everyone when none is given\n"
    "  --close-at-once   no node: every connection is accepted and closed at once\n"
    "  --flood           no node: every connection gets announces that fail their signature, without end\n"
    "  --close-links     every link is closed as soon as data arrives on it\n"
    "  --record          no node: every frame received is printed as \"frame <hex>\" and nothing is answered\n"
    "  --fetch-root DIR  answers \"fetch_file\" requests with the files of DIR, found by the last component\n"
    "                    of the requested path; a file goes back as a resource with its name as metadata\n"
    "  --fetch-allow ID  only this identity hash (hex) may fetch; repeatable; the others are declined\n"
    "  --fetch-metadata HEX  fetched files carry this metadata instead of their name\n"
    "  --withhold-resource-proof  resources sent to it are received but never proven\n"
    "  --flood-streams HOST:PORT DESTINATION_HEX  no server: connects to the node at HOST:PORT, opens a link to\n"
    "                    the destination once it is announced and sends compressed channel stream pieces on it,\n"
    "                    each expanding to 64 KiB, as fast as the connection takes them; prints \"flooding\"\n"
    "  -h, --help        this text\n"
    "\n"
    "Example: mesh-peer --port 4242 & dravelin probe <hex> --peer 127.0.0.1:4242\n";

}  // namespace nimbor::test_peer
