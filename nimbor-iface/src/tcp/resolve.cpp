/*
 * Turns "host:port" text into TCP endpoints. The text is split and its port checked, then the host
 * is tried as an address literal; parse_socket_address stops there, while resolve_link_address
 * goes on to getaddrinfo for other hosts. That call blocks, so it runs on the runtime's lookup
 * executor and the waiting coroutine resumes on its own. Failures of the split, the executor and
 * the lookup come back as IoError values.
 */
#include "tcp/resolve.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <asio/associated_executor.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace nimbor::iface {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Wider than a port, so that "65536" parses and then fails the range check; a number too large
  // for unsigned is refused through `error`. "0" and leading zeros are accepted: "0080" gives 80.
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// getaddrinfo itself, so that its failure keeps the resolver's own reason.
Result<Endpoints, IoError> lookup_host(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  // Without a socket type the resolver may list an address once for each type, and connect_in_turn
  // would try it repeatedly. The family stays unspecified, so IPv4 and IPv6 both come back.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // Here the reason is in errno, so it is read before another call can overwrite it.
  if (status == EAI_SYSTEM) return unexpected(IoError::last_os_error());
  if (status != 0) {
    return unexpected(IoError::custom(IoErrorKind::Uncategorized,
                                      std::string("failed to lookup address information: ") + ::gai_strerror(status)));
  }
  // Frees the whole list on each way out, an exception from emplace_back included.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  Endpoints endpoints;
  // The resolver's order is kept, and it is the order in which connect_in_turn tries the
  // addresses.
  for (const addrinfo* info = found; info != nullptr; info = info->ai_next) {
    if (info->ai_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(info->ai_addr);
      asio::ip::address_v4::bytes_type bytes;
      // Both sides hold the address in network byte order, so the bytes are copied unswapped.
      std::memcpy(bytes.data(), &v4->sin_addr, bytes.size());
      endpoints.emplace_back(asio::ip::address_v4(bytes), port);
    } else if (info->ai_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(info->ai_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &v6->sin6_addr, bytes.size());
      // The scope id names the network interface of a link-local address, which cannot be reached
      // without it.
      endpoints.emplace_back(asio::ip::address_v6(bytes, v6->sin6_scope_id), port);
    }
  }
  return endpoints;
}

// getaddrinfo blocks: it runs on `lookups` and its result comes back on the caller's executor.
template <class CompletionToken>
auto async_lookup(asio::thread_pool::executor_type lookups, std::string host, std::uint16_t port,
                  CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void(Result<Endpoints, IoError>)>(
      [lookups](auto handler, std::string name, std::uint16_t number) {
        // Tracked work keeps the caller's loop from running out of work and stopping while the
        // lookup is still on the other executor.
        auto caller = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        asio::post(lookups, [handler = std::move(handler), caller, name = std::move(name), number]() mutable {
          auto found = lookup_host(name, number);
          asio::post(caller, [handler = std::move(handler), found = std::move(found)]() mutable {
            std::move(handler)(std::move(found));
          });
        });
      },
      token, std::move(host), port);
}

// `host` is a view into the text that was split, so that text must outlive this value.
struct HostAndPort {
  std::string_view host;
  std::uint16_t port;
};

// "host:port", split at the last colon, so that a bracketed IPv6 host keeps its own colons.
Result<HostAndPort, IoError> split_host_port(std::string_view text) {
  // "[fe80::1]:4000" gives the host "[fe80::1]" and port 4000. The brackets stay on the host,
  // since literal_endpoint tells IPv6 by them.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return unexpected(IoError::custom(IoErrorKind::InvalidInput, "invalid socket address"));
  }
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return unexpected(IoError::custom(IoErrorKind::InvalidInput, "invalid port value"));
  return HostAndPort{text.substr(0, colon), *port};
}

// The text inside the brackets of "[...]", or nothing for a host without them.
std::optional<std::string_view> inside_brackets(std::string_view host) {
  // The size check comes first because front() and back() need a non-empty view. "[]" gives an
  // empty view, which is not the same as nothing.
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return std::nullopt;
  return host.substr(1, host.size() - 2);
}

// The endpoint of a host that is an address literal: IPv4 as it is, IPv6 in brackets.
std::optional<asio::ip::tcp::endpoint> literal_endpoint(const HostAndPort& split) {
  if (const auto inside = inside_brackets(split.host)) {
    // inet_pton needs a terminated string, which a view into the middle of the address is not.
    const std::string literal(*inside);
    asio::ip::address_v6::bytes_type bytes;
    if (::inet_pton(AF_INET6, literal.c_str(), bytes.data()) != 1) return std::nullopt;
    return asio::ip::tcp::endpoint(asio::ip::address_v6(bytes), split.port);
  }
  const std::string literal(split.host);
  asio::ip::address_v4::bytes_type bytes;
  if (::inet_pton(AF_INET, literal.c_str(), bytes.data()) != 1) return std::nullopt;
  return asio::ip::tcp::endpoint(asio::ip::address_v4(bytes), split.port);
}

}  // namespace

// A host name, a bad port and an IPv6 address with a zone all give nothing here, as no lookup is
// made.
std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text) {
  const auto split = split_host_port(text);
  if (!split) return std::nullopt;
  return literal_endpoint(*split);
}

// `address` is a view that is read after the coroutine starts, so the caller keeps its text alive
// until the result is there; tcp_client_start does so through its own copy of the config.
asio::awaitable<Result<Endpoints, IoError>> resolve_link_address(std::string_view address, Runtime& runtime) {
  const auto split = split_host_port(address);
  if (!split) co_return unexpected(split.error());
  if (auto literal = literal_endpoint(*split)) co_return Endpoints{*literal};
  auto lookups = runtime.lookup_executor();
  if (!lookups) co_return unexpected(lookups.error());
  std::string_view host = split->host;
  // An IPv6 literal in brackets that the literal form refused, one with a zone such as "[fe80::1%2]": the
  // resolver reads it as it reads the address without brackets.
  if (const auto inside = inside_brackets(host); inside && inside->find(':') != std::string_view::npos) host = *inside;
  auto found = co_await async_lookup(*lookups, std::string(host), split->port, asio::use_awaitable);
  // An empty list becomes an error, which upholds the non-empty list that connect_in_turn relies
  // on.
  if (found && found->empty()) {
    co_return unexpected(IoError::custom(IoErrorKind::InvalidInput, "could not resolve to any address"));
  }
  co_return found;
}

}  // namespace nimbor::iface
