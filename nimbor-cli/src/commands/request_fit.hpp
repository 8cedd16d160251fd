#pragma once
// What one request carries: its packet must fit one frame of the link. A request any larger would be dropped on
// the way, and the command that sent it could only wait out its time-out.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor::cli {

// How a command writes its text (a command line, a remote path) as request data.
using RequestEncoder = Bytes (*)(std::string_view text);

// The longest text whose request data, as `encode` writes it, still travels in one frame.
std::size_t longest_request_text(RequestEncoder encode);

// Nothing when the request of `text` travels in one frame; otherwise the error that refuses it, which names the
// text as `what` ("exec: the command").
std::optional<std::string> refusal_of_long_request(std::string_view what, std::string_view text, RequestEncoder encode);

}  // namespace nimbor::cli
