// Resource messages from arbitrary bytes: every decoder ends in a message or a refusal, a decoded request or
// update encodes back to a form that decodes the same, and an accepted advertisement's receiver takes the input's
// pieces as parts and updates without a crash and without holding more than the advertisement allows.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "nimbor/gateway/resource/protocol.hpp"
#include "nimbor/gateway/resource/transfer.hpp"

namespace {

using namespace nimbor::gateway;
using namespace nimbor::gateway::resource;

constexpr std::size_t kPartSize = 464;

void check_round_trips(nimbor::ByteView input) {
  if (auto request = decode_resource_request(input)) {
    auto again = decode_resource_request(encode_resource_request(*request));
    if (!again || again->map_hashes != request->map_hashes || again->resource_hash != request->resource_hash ||
        again->exhausted != request->exhausted) {
      std::abort();
    }
  }
  if (auto update = decode_hashmap_update(input)) {
    auto again = decode_hashmap_update(encode_hashmap_update(*update));
    if (!again || again->map_hashes != update->map_hashes || again->segment != update->segment) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nimbor::ByteView input(data, size);
  check_round_trips(input);
  auto advertisement = decode_advertisement(input);
  if (!advertisement) return 0;
  auto again = decode_advertisement(encode_advertisement(*advertisement));
  if (!again || again->map_hashes != advertisement->map_hashes || again->part_count != advertisement->part_count) {
    std::abort();
  }
  auto incoming = IncomingResource::accept(*advertisement, kPartSize, Instant{});
  if (!incoming) return 0;
  Instant now{};
  for (std::size_t offset = 0; offset < size; offset += 7) {
    now = now.plus_secs(1);
    const auto piece = input.subspan(offset, std::min<std::size_t>(size - offset, 1 + data[offset] % kPartSize));
    incoming->store_part(piece, now);
    if (auto update = decode_hashmap_update(input.subspan(offset))) incoming->apply_hashmap_update(*update, now);
    incoming->next_request(now);
    incoming->overdue_request(now.plus_secs(kRequestRetrySecs));
  }
  if (incoming->present_count() > incoming->part_count()) std::abort();
  return 0;
}
