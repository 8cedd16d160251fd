#pragma once
// What `copy` puts on the wire beside the file itself: the file metadata that carries its name, the request of
// a fetch and the responses that decline one.
#include <optional>
#include <string>
#include <string_view>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor::cli {

// The last component of a path that is an ordinary name: empty and "." components are dropped, and a path
// that ends in ".." (or is "/" or ".") has none.
std::optional<std::string> final_name(std::string_view path);

// A MessagePack map of one entry, "name" to the name as binary.
Bytes encode_file_metadata(std::string_view name);
// The name a sender's metadata carries, found by its key; nothing when there is none, when its value is not a
// usable file name (no final ordinary component, or a NUL byte no file system can hold).
std::optional<std::string> name_from_metadata(ByteView metadata);

// The remote path as one MessagePack text value.
Bytes encode_fetch_request(std::string_view remote_path);
// "file not found", "remote error" or "fetch not allowed" for the three responses that decline a fetch.
std::optional<std::string_view> fetch_decline_reason(ByteView response);

}  // namespace nimbor::cli
