#pragma once
// What the link requests send and how their replies read: the remote-management queries and remote execution.
// Apart from the loops so the bytes and texts can be checked on exact values.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "args.hpp"
#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/gateway/identity.hpp"

namespace nimbor::cli {

inline constexpr std::string_view kStatusRequestPath = "/status";
inline constexpr std::string_view kPathRequestPath = "/path";
inline constexpr std::string_view kExecRequestPath = "command";
// [false] and ["table"].
inline constexpr std::array<std::uint8_t, 2> kStatusRequestData{0x91, 0xC2};
inline constexpr std::array<std::uint8_t, 7> kPathRequestData{0x91, 0xA5, 't', 'a', 'b', 'l', 'e'};

// dvntransport.remote.management under the node's identity hash, as typed by the user.
gateway::DestinationHash remote_management_destination(const HashBytes& node);

// What a reply prints: lines for standard output, or the line for standard error (without its line end) when
// it does not decode.
struct ReplyText {
  std::string out;
  std::string err;
};
ReplyText remote_status_text(ByteView response);
ReplyText remote_paths_text(ByteView response);

// [bin(command), nil, nil, nil, nil]; the command travels as bytes, as typed.
Bytes encode_exec_request(std::string_view command);

// The two outputs of a command that the remote node ran, or the error text of a reply that says otherwise.
struct ExecOutput {
  std::optional<Bytes> out;
  std::optional<Bytes> err;
};
Result<ExecOutput, std::string> read_exec_result(ByteView response);

}  // namespace nimbor::cli
