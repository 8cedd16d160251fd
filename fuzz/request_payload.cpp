// Request and response plaintexts from arbitrary bytes: reading must end in the parts or a refusal, never a
// crash, and whatever is read must lie inside the input.
#include <cstdint>
#include <cstdlib>

#include "nimbor/gateway/request_forms.hpp"

namespace {

void check_inside(nimbor::ByteView part, const std::uint8_t* data, std::size_t size) {
  if (part.empty()) return;
  if (part.data() < data || part.data() + part.size() > data + size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbor::gateway;
  const nimbor::ByteView input(data, size);
  if (auto request = read_request_payload(input)) check_inside(request->data, data, size);
  if (auto response = read_response_payload(input)) check_inside(response->data, data, size);
  return 0;
}
