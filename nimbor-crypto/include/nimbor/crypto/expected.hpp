#pragma once
// One result type for the whole project: a value or an error value, never an exception for expected failures.
#include <tl/expected.hpp>

namespace nimbor {

template <class T, class E>
using Result = tl::expected<T, E>;
using tl::unexpected;

}  // namespace nimbor
