/*
 * Turns an InterfaceError into text for display or debugging, by which alternative it holds.
 */
#include "nimbor/iface/tcp/interface_error.hpp"

#include "nimbor/gateway/debug.hpp"

namespace nimbor::iface {

std::string InterfaceError::display() const {
  if (const IoError* error = source()) return "interface i/o error: " + error->display();
  // Reached only when source() is null; std::get throws unless value_ holds a string.
  return "interface configuration error: " + std::get<std::string>(value_);
}

std::string InterfaceError::debug() const {
  if (const IoError* error = source()) return "Io(" + error->debug() + ")";
  return "Config(" + gateway::debug_string(std::get<std::string>(value_)) + ")";
}

}  // namespace nimbor::iface
