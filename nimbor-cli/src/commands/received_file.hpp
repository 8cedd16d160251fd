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

// Creates the file exclusively, without following a symbolic link in its place, under the first free name
// (name, name.1, name.2, ...), and writes the data. Reports the outcome on standard output or standard error;
// true when the file was saved. A file that could not be written whole is removed again. Large files are written
// in pieces on the runner.
bool save_received_file(const std::string& folder, ByteView data, const std::optional<Bytes>& metadata,
                        gateway::ParallelRunner& runner = gateway::sequential_runner());

}  // namespace nimbor::cli
