#pragma once
// Reading a file that is sent as a resource: straight into the buffer that its token will take.
#include <string>

#include "nimbor/cli/error.hpp"
#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/gateway/resource/transfer.hpp"

namespace nimbor::cli {

// The file's content as the data of a resource payload with `metadata`. A file that turns out to hold more than
// its size said (a pipe says nothing) is read to its end and laid out again.
Result<gateway::resource::PayloadBuffer, CommandError> read_sent_file(const std::string& path, ByteView metadata);

}  // namespace nimbor::cli
