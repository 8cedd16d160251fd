// The records of remote replies and signature envelopes from arbitrary bytes: each decoder must end in a value
// or an error, never a crash or an allocation driven by a declared count.
#include "nimbor/cli/remote_records.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbor::cli;
  const nimbor::ByteView input(data, size);
  if (auto bodies = decode_status_bodies(input); !bodies) (void)bodies.error().display();
  if (auto entries = decode_path_entries(input); !entries) (void)entries.error().display();
  if (auto result = decode_exec_result(input); !result) (void)result.error().display();
  if (auto envelope = decode_rsg_envelope(input); !envelope) (void)envelope.error().display();
  return 0;
}
