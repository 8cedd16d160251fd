#pragma once

namespace nimbor::crypto {

// Looks up the cipher implementation now, so that the first packet a node handles does not pay
// for the lookup (about a millisecond in a fresh process).
void prepare_primitives();

}  // namespace nimbor::crypto
