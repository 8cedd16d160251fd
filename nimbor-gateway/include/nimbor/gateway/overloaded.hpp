#pragma once
// Visitor built from lambdas; written without a catch-all, so a new variant kind breaks every visit that must
// handle it.
namespace nimbor::gateway {

template <class... Fns>
struct overloaded : Fns... {
  using Fns::operator()...;
};
template <class... Fns>
overloaded(Fns...) -> overloaded<Fns...>;

}  // namespace nimbor::gateway
