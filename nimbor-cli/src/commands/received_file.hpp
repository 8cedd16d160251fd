#pragma once
// Saving a file that arrived as a resource: under the name its metadata carries, in the save folder, never over
// anything already there.
#include <optional>
#include <string>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/gateway/parallel.hpp"

namespace nimbor::cli {

inline constexpr const char* kDefaultReceivedName = "received.bin";
// Candidates tried after the first, name.1 to name.N, before the save gives up.
inline constexpr std::uint32_t kMaxNameCounter = 10'000;

// The folder text, then "/" unless it is empty or ends in one, then the name.
std::string join_save_path(const std::string& folder, const std::string& name);

// Writes the data into a file of the folder that has no name yet, then gives it the first free name (name, name.1,
// name.2, ...), never in place of anything there, a symbolic link included. Reports the outcome on standard output
// or standard error; true when the file was saved. A file that could not be written whole, or a save that a signal
// ends, leaves nothing under any of the names. Large files are written in pieces on the runner.
bool save_received_file(const std::string& folder, ByteView data, const std::optional<Bytes>& metadata,
                        gateway::ParallelRunner& runner = gateway::sequential_runner());

}  // namespace nimbor::cli
