#pragma once

namespace nimbor::crypto {

// Looks up the cipher and makes the calling thread's cipher contexts now, so that the first packet a node handles
// does not pay for them (about a millisecond in a fresh process).
void prepare_primitives();

}  // namespace nimbor::crypto
