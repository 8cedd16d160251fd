#include "commands/request_fit.hpp"

#include "nimbor/gateway/request_forms.hpp"
#include "nimbor/iface/tcp/framing.hpp"

namespace nimbor::cli {
namespace {

bool fits_one_frame(std::size_t data_length) {
  return gateway::request_packet_length(data_length) <= iface::MAX_FRAME;
}

}  // namespace

// The request grows with its text, so the longest that fits is found by halving.
std::size_t longest_request_text(RequestEncoder encode) {
  std::size_t fits = 0;
  std::size_t too_long = iface::MAX_FRAME;
  while (too_long - fits > 1) {
    const std::size_t middle = fits + (too_long - fits) / 2;
    (fits_one_frame(encode(std::string(middle, 'x')).size()) ? fits : too_long) = middle;
  }
  return fits;
}

std::optional<std::string> refusal_of_long_request(std::string_view what, std::string_view text,
                                                   RequestEncoder encode) {
  if (fits_one_frame(encode(text).size())) return std::nullopt;
  return std::string(what) + " is " + std::to_string(text.size()) + " bytes long; one request carries at most " +
         std::to_string(longest_request_text(encode));
}

}  // namespace nimbor::cli
