/*
 * Turns a MessagePack control response into typed records and prints them as JSON or debug text.
 * The RecordSchema specialisations tie each record's keys to its members; decode_control_response
 * picks the variant from kVariants, then reads its content through the matching schema. Decode
 * errors are passed up to the caller. The to_json and debug overloads work on the decoded records.
 */
#include "nimbor/iface/control_records.hpp"

#include <array>

#include "nimbor/gateway/debug.hpp"

namespace nimbor::gateway::msgpack {

using namespace nimbor::iface;

// Specialised in the namespace of the primary template, as C++ requires, and ahead of
// decode_control_response, which uses Record<InterfaceStat>. Each entry ties a key to a reader
// type and a member, so changing a key string changes what is accepted on the wire, not just a
// label.
template <>
struct RecordSchema<InterfaceStat> {
  static constexpr std::string_view expected = "struct InterfaceStat";
  static constexpr auto fields =
      std::make_tuple(required<Text>("name", &InterfaceStat::name), required<Text>("kind", &InterfaceStat::kind),
                      required<U32>("mtu", &InterfaceStat::mtu), required<U64>("rxb", &InterfaceStat::rxb),
                      required<U64>("txb", &InterfaceStat::txb), required<Boolean>("online", &InterfaceStat::online));
};

template <>
struct RecordSchema<PathStat> {
  static constexpr std::string_view expected = "struct PathStat";
  static constexpr auto fields = std::make_tuple(
      required<ByteString>("destination", &PathStat::destination), required<ByteString>("via", &PathStat::via),
      required<U8>("hops", &PathStat::hops), required<Text>("interface", &PathStat::interface));
};

template <>
struct RecordSchema<control_response::Ok> {
  static constexpr std::string_view expected = "struct variant ControlResponse::Ok";
  static constexpr auto fields = std::make_tuple(required<U32>("count", &control_response::Ok::count),
                                                 required<Text>("detail", &control_response::Ok::detail));
};

}  // namespace nimbor::gateway::msgpack

namespace nimbor::iface {
namespace {

// The order matters: the switch in decode_control_response uses positions in this table, so 0 is
// Interfaces, 1 is Paths and 2 is Ok. A new entry needs a case there, or it would be decoded as
// Ok.
constexpr std::array<gateway::msgpack::VariantDef, 3> kVariants = {{
    {"Interfaces", gateway::msgpack::VariantShape::Newtype},
    {"Paths", gateway::msgpack::VariantShape::Newtype},
    {"Ok", gateway::msgpack::VariantShape::Struct},
}};

// Moves a decoded list into the alternative Out, so the records are not copied; an error is handed
// on instead.
template <class Out, class In>
gateway::msgpack::Decoded<ControlResponse> wrap(gateway::msgpack::Decoded<In> content) {
  if (!content) return unexpected(content.error());
  return ControlResponse(Out{std::move(*content)});
}

// An empty list gives "[]"; two items a and b give "[a, b]", as the separator is skipped for index
// 0 only.
template <class T>
std::string debug_list(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug(items[i]);
  }
  return out + "]";
}

}  // namespace

gateway::msgpack::Decoded<ControlResponse> decode_control_response(ByteView body) {
  using namespace gateway::msgpack;
  Reader reader(body);
  auto variant = read_variant(reader, kVariants);
  if (!variant) return unexpected(variant.error());
  switch (*variant) {
    case 0:
      return wrap<control_response::Interfaces>(List<Record<InterfaceStat>>::read(reader));
    case 1:
      return wrap<control_response::Paths>(List<Record<PathStat>>::read(reader));
    default: {
      auto ok = Record<control_response::Ok>::read(reader);
      if (!ok) return unexpected(ok.error());
      return ControlResponse(std::move(*ok));
    }
  }
}

// ordered_json keeps the keys in the order written here, where the plain json type would sort
// them, so moving an entry changes the output.
void to_json(nlohmann::ordered_json& json, const InterfaceStat& stat) {
  json = nlohmann::ordered_json{{"name", stat.name}, {"kind", stat.kind}, {"mtu", stat.mtu},
                                {"rxb", stat.rxb},   {"txb", stat.txb},   {"online", stat.online}};
}

void to_json(nlohmann::ordered_json& json, const PathStat& stat) {
  json = nlohmann::ordered_json{
      {"destination", stat.destination}, {"via", stat.via}, {"hops", stat.hops}, {"interface", stat.interface}};
}

std::string debug(const InterfaceStat& stat) {
  return "InterfaceStat { name: " + gateway::debug_string(stat.name) + ", kind: " + gateway::debug_string(stat.kind) +
         ", mtu: " + std::to_string(stat.mtu) + ", rxb: " + std::to_string(stat.rxb) +
         ", txb: " + std::to_string(stat.txb) + ", online: " + (stat.online ? "true" : "false") + " }";
}

std::string debug(const PathStat& stat) {
  return "PathStat { destination: " + gateway::debug_bytes(stat.destination) +
         ", via: " + gateway::debug_bytes(stat.via) + ", hops: " + std::to_string(stat.hops) +
         ", interface: " + gateway::debug_string(stat.interface) + " }";
}

std::string debug(const ControlResponse& response) {
  struct Visitor {
    std::string operator()(const control_response::Interfaces& r) const {
      return "Interfaces(" + debug_list(r.stats) + ")";
    }
    std::string operator()(const control_response::Paths& r) const { return "Paths(" + debug_list(r.paths) + ")"; }
    std::string operator()(const control_response::Ok& r) const {
      return "Ok { count: " + std::to_string(r.count) + ", detail: " + gateway::debug_string(r.detail) + " }";
    }
  };
  return std::visit(Visitor{}, response);
}

}  // namespace nimbor::iface
