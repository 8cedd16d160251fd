#pragma once

namespace nimbor::crypto {

// Looks at the CPU's AES instructions now and, where the cipher runs through OpenSSL instead, looks it up and makes
// the calling thread's cipher contexts, so that the first packet a node handles does not pay for them (about a
// millisecond in a fresh process).
void prepare_primitives();

}  // namespace nimbor::crypto
