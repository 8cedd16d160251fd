/*
 * Asks a daemon for one topic over a Unix stream socket and decodes its answer. query_daemon turns
 * the path into an address, connects, sends a MessagePack map as one frame, reads one frame back
 * and decodes it. A frame is a four-byte big-endian length followed by that many bytes. Failures
 * at every stage, encoding and decoding included, come back as IoError in the Result, so a caller
 * has one error type to handle.
 */
#include "nimbor/iface/local.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>

namespace nimbor::iface {
namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

IoError early_eof() {
  return IoError::custom(IoErrorKind::UnexpectedEof, "early eof");
}

// The socket address for a path: an abstract name when the path starts with NUL, else a file-system path.
Result<std::pair<sockaddr_un, socklen_t>, IoError> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  constexpr std::size_t room = sizeof address.sun_path;
  // An abstract name may fill sun_path to its last byte because it needs no terminator; a
  // file-system path has to leave one byte free.
  if (!path.empty() && path[0] == '\0') {
    if (path.size() > room) {
      return unexpected(
          IoError::custom(IoErrorKind::InvalidInput, "abstract socket name must be shorter than SUN_LEN"));
    }
  } else {
    if (path.find('\0') != std::string::npos) {
      return unexpected(IoError::custom(IoErrorKind::InvalidInput, "paths must not contain interior null bytes"));
    }
    // The path and its terminating NUL must fit.
    if (path.size() >= room) {
      return unexpected(IoError::custom(IoErrorKind::InvalidInput, "path must be shorter than SUN_LEN"));
    }
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  // The length stops at the last byte of the name. For an abstract name every counted byte is part
  // of the name, so passing sizeof address would add trailing zeros and reach a different socket.
  // With the path field at offset 2, the path "/run/x" gives 2 + 6 = 8.
  return std::pair{address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size())};
}

// A non-blocking connect that waits for writability, then takes the socket's pending error.
asio::awaitable<Result<void, IoError>> connect(ControlSocket& socket, const sockaddr_un& address, socklen_t length) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) co_return unexpected(IoError::last_os_error());
  std::error_code ec;
  // From here the socket owns fd and closes it on later failures. If assign fails, ownership has
  // not passed on, so fd is closed by hand.
  socket.assign(asio::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    co_return unexpected(io_error_from(ec));
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) co_return Result<void, IoError>{};
  if (errno != EINPROGRESS) co_return unexpected(IoError::last_os_error());
  // The socket turns writable when the attempt ends, whether it succeeded or failed, so only
  // SO_ERROR below tells the two apart.
  auto [wait_error] = co_await socket.async_wait(ControlSocket::wait_write, use_tuple);
  if (wait_error) co_return unexpected(io_error_from(wait_error));
  int pending = 0;
  socklen_t size = sizeof pending;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) co_return unexpected(IoError::last_os_error());
  if (pending != 0) co_return unexpected(IoError::from_errno(pending));
  co_return Result<void, IoError>{};
}

asio::awaitable<Result<void, IoError>> write_all(ControlSocket& socket, ByteView bytes) {
  while (!bytes.empty()) {
    auto [ec, n] = co_await socket.async_write_some(asio::buffer(bytes.data(), bytes.size()), use_tuple);
    if (ec) co_return unexpected(io_error_from(ec));
    // Without this check a write that makes no progress would repeat forever.
    if (n == 0) co_return unexpected(IoError::custom(IoErrorKind::WriteZero, "write zero"));
    bytes = bytes.subspan(n);
  }
  co_return Result<void, IoError>{};
}

// An empty target returns at once without touching the socket, which is how a frame of length zero
// yields an empty body. End of stream before the target is full is an error even if some bytes
// arrived.
asio::awaitable<Result<void, IoError>> read_exact(ControlSocket& socket, MutableByteView into) {
  while (!into.empty()) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(into.data(), into.size()), use_tuple);
    if (ec == asio::error::eof) co_return unexpected(early_eof());
    if (ec) co_return unexpected(io_error_from(ec));
    into = into.subspan(n);
  }
  co_return Result<void, IoError>{};
}

}  // namespace

IoError encode_error_to_io(const gateway::msgpack::EncodeError& error) {
  return IoError::custom(IoErrorKind::InvalidData, error.display());
}

IoError decode_error_to_io(const gateway::msgpack::DecodeError& error) {
  return IoError::custom(IoErrorKind::InvalidData, error.display());
}

asio::awaitable<Result<void, IoError>> write_control_frame(ControlSocket& socket, ByteView body) {
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) {
    co_return unexpected(IoError::custom(IoErrorKind::InvalidInput, "control frame too large"));
  }
  const auto n = static_cast<std::uint32_t>(body.size());
  // Most significant byte first: a body of 300 bytes is announced as 0, 0, 1, 44.
  const std::array<std::uint8_t, 4> length = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                              static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  if (auto written = co_await write_all(socket, length); !written) co_return written;
  co_return co_await write_all(socket, body);
}

asio::awaitable<Result<Bytes, IoError>> read_control_frame(ControlSocket& socket) {
  std::array<std::uint8_t, 4> length{};
  if (auto got = co_await read_exact(socket, length); !got) co_return unexpected(got.error());
  // Each byte is widened before the shift; a plain uint8_t would promote to signed int, and a high
  // byte of 128 or more shifted by 24 would not fit.
  const std::uint32_t n = std::uint32_t{length[0]} << 24 | std::uint32_t{length[1]} << 16 |
                          std::uint32_t{length[2]} << 8 | std::uint32_t{length[3]};
  // Checked before the allocation, so the peer's length field cannot make this side reserve more
  // than kMaxControlReply bytes.
  if (n > kMaxControlReply) co_return unexpected(IoError::custom(IoErrorKind::InvalidData, "control frame too large"));
  Bytes body(n);
  if (auto got = co_await read_exact(socket, body); !got) co_return unexpected(got.error());
  co_return body;
}

// The strings are taken by value since the coroutine suspends and a caller's temporaries could be
// gone by then. Each call opens its own connection, which closes when the local socket is
// destroyed.
asio::awaitable<Result<ControlResponse, IoError>> query_daemon(std::string socket_path, std::string topic) {
  auto address = socket_address(socket_path);
  if (!address) co_return unexpected(address.error());
  ControlSocket socket(co_await asio::this_coro::executor);
  if (auto connected = co_await connect(socket, address->first, address->second); !connected) {
    co_return unexpected(connected.error());
  }
  gateway::msgpack::Writer request;
  request.map_header(1);
  request.str("get");
  request.str(topic);
  auto body = std::move(request).finish();
  if (!body) co_return unexpected(encode_error_to_io(body.error()));
  if (auto written = co_await write_control_frame(socket, *body); !written) co_return unexpected(written.error());
  auto reply = co_await read_control_frame(socket);
  if (!reply) co_return unexpected(reply.error());
  auto response = decode_control_response(*reply);
  if (!response) co_return unexpected(decode_error_to_io(response.error()));
  co_return std::move(*response);
}

}  // namespace nimbor::iface
