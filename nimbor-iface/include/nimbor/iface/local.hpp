#pragma once
// The client of the node daemon's control socket: one request frame out, one reply frame back, per connection.
// A frame is a four-byte big-endian body length and a MessagePack body.
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <cstddef>
#include <string>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/gateway/msgpack/decode_error.hpp"
#include "nimbor/gateway/msgpack/writer.hpp"
#include "nimbor/iface/control_records.hpp"
#include "nimbor/iface/io_error.hpp"

namespace nimbor::iface {

using ControlSocket = asio::local::stream_protocol::socket;

// A reply body may hold at most this many bytes; the length is checked before anything is allocated.
inline constexpr std::size_t kMaxControlReply = 1048576;

// Connects to the socket at `socket_path`, asks for `topic` and decodes the reply, whatever its variant.
// Runs on the calling coroutine's executor; the connection is closed when the call ends or is abandoned.
asio::awaitable<Result<ControlResponse, IoError>> query_daemon(std::string socket_path, std::string topic);

asio::awaitable<Result<void, IoError>> write_control_frame(ControlSocket& socket, ByteView body);
asio::awaitable<Result<Bytes, IoError>> read_control_frame(ControlSocket& socket);

IoError encode_error_to_io(const gateway::msgpack::EncodeError& error);
IoError decode_error_to_io(const gateway::msgpack::DecodeError& error);

}  // namespace nimbor::iface
