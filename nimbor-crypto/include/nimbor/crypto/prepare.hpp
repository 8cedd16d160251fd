#pragma once

namespace nimbor::crypto {

// Initialises libsodium, looks up the OpenSSL algorithms and makes the calling thread's contexts for them, so that
// the first packet a node handles does not pay for them (about a millisecond in a fresh process).
void prepare_primitives();

}  // namespace nimbor::crypto
