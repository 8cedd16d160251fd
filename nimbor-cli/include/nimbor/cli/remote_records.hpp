#pragma once
// Records the tool reads from remote nodes (status, path table, command execution) and from signature files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/gateway/msgpack/reader.hpp"

namespace nimbor::cli {

template <class T>
using Decoded = gateway::msgpack::Decoded<T>;

// One interface of a remote node.
struct IfStat {
  std::string name;
  bool status = false;  // up
  std::uint64_t rxb = 0;
  std::uint64_t txb = 0;
  std::optional<std::uint64_t> bitrate;  // bits per second
};

struct StatusBody {
  std::vector<IfStat> interfaces;
};

// One entry of a remote node's path table.
struct PathEntry {
  Bytes hash;
  Bytes via;
  std::uint32_t hops = 0;
  std::string interface;
};

// The reply to remote execution: a fixed array of eight elements. The tool uses the first four; the others are
// only checked for their kinds.
struct ExecResult {
  bool executed = false;
  std::optional<std::int64_t> return_code;
  std::optional<Bytes> stdout_bytes;
  std::optional<Bytes> stderr_bytes;
  std::optional<std::int64_t> stdout_total;
  std::optional<std::int64_t> stderr_total;
  double started = 0;
  double concluded = 0;
};

Decoded<std::vector<StatusBody>> decode_status_bodies(ByteView data);
Decoded<std::vector<PathEntry>> decode_path_entries(ByteView data);
Decoded<ExecResult> decode_exec_result(ByteView data);

// The envelope of a signature file as read back: what was signed and by whom. Nothing here checks lengths.
struct RsgMetaIn {
  Bytes signer;
  Bytes pubkey;
};

struct RsgEnvelopeIn {
  std::string hashtype;
  Bytes hash;
  RsgMetaIn meta;
};

// The signature file's bytes after its 64-byte signature.
Decoded<RsgEnvelopeIn> decode_rsg_envelope(ByteView envelope);

}  // namespace nimbor::cli
