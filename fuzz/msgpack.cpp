// Daemon replies from arbitrary bytes: decoding must end in a value or an error, never a crash, and a decoded
// reply must always be printable as JSON (whose writer throws on text that is not UTF-8).
#include <cstdint>
#include <variant>

#include "nimbor/iface/control_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbor::iface;
  auto reply = decode_control_response({data, size});
  if (!reply) {
    (void)reply.error().display();
    return 0;
  }
  (void)debug(*reply);
  if (const auto* interfaces = std::get_if<control_response::Interfaces>(&*reply)) {
    (void)nlohmann::ordered_json(interfaces->stats).dump(2);
  } else if (const auto* paths = std::get_if<control_response::Paths>(&*reply)) {
    (void)nlohmann::ordered_json(paths->paths).dump(2);
  }
  return 0;
}
