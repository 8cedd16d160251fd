/*
 * Maps msgpack replies onto plain C++ records and offers one decode function per kind of reply.
 * Each RecordSchema specialisation holds a compile-time tuple of descriptors, pairing a wire name
 * with a pointer to the member that takes the value. A decode function names the outer shape, a
 * record or a list of records, and nested ones such as Record<IfStat> bring in the schema of the
 * inner type. The specialisations must stand before the code that instantiates them, and inner
 * ones come before the records that use them.
 */
#include "nimbor/cli/remote_records.hpp"

namespace nimbor::gateway::msgpack {

using namespace nimbor::cli;

template <>
struct RecordSchema<IfStat> {
  // The text spells out the type by hand, so renaming the record means changing it here too.
  static constexpr std::string_view expected = "struct IfStat";
  static constexpr auto fields =
      std::make_tuple(required<Text>("name", &IfStat::name), defaulted<Boolean>("status", &IfStat::status),
                      defaulted<U64>("rxb", &IfStat::rxb), defaulted<U64>("txb", &IfStat::txb),
                      defaulted<Optional<U64>>("bitrate", &IfStat::bitrate));
};

template <>
struct RecordSchema<StatusBody> {
  static constexpr std::string_view expected = "struct StatusBody";
  static constexpr auto fields =
      std::make_tuple(defaulted<List<Record<IfStat>>>("interfaces", &StatusBody::interfaces));
};

template <>
struct RecordSchema<PathEntry> {
  static constexpr std::string_view expected = "struct PathEntry";
  // An entry cannot do without its hash, while via, hops and interface are declared with a
  // default.
  static constexpr auto fields =
      std::make_tuple(required<ByteString>("hash", &PathEntry::hash), defaulted<ByteString>("via", &PathEntry::via),
                      defaulted<U32>("hops", &PathEntry::hops), defaulted<Text>("interface", &PathEntry::interface));
};

// A tuple has no field names; these only label the positions.
template <>
struct RecordSchema<ExecResult> {
  // The count is written by hand and must follow the number of descriptors below, now eight.
  static constexpr std::string_view expected = "a tuple of size 8";
  static constexpr bool tuple = true;
  // Position alone ties a value to its member here. Swapping neighbours of one type, such as
  // stdout_bytes and stderr_bytes, would still compile and exchange their contents.
  static constexpr auto fields = std::make_tuple(
      required<Boolean>("", &ExecResult::executed), required<Optional<I64>>("", &ExecResult::return_code),
      required<Optional<ByteString>>("", &ExecResult::stdout_bytes),
      required<Optional<ByteString>>("", &ExecResult::stderr_bytes),
      required<Optional<I64>>("", &ExecResult::stdout_total), required<Optional<I64>>("", &ExecResult::stderr_total),
      required<F64>("", &ExecResult::started), required<F64>("", &ExecResult::concluded));
};

template <>
struct RecordSchema<RsgMetaIn> {
  static constexpr std::string_view expected = "struct RsgMetaIn";
  static constexpr auto fields = std::make_tuple(required<ByteString>("signer", &RsgMetaIn::signer),
                                                 required<ByteString>("pubkey", &RsgMetaIn::pubkey));
};

template <>
struct RecordSchema<RsgEnvelopeIn> {
  static constexpr std::string_view expected = "struct RsgEnvelopeIn";
  static constexpr auto fields = std::make_tuple(required<Text>("hashtype", &RsgEnvelopeIn::hashtype),
                                                 required<ByteString>("hash", &RsgEnvelopeIn::hash),
                                                 required<Record<RsgMetaIn>>("meta", &RsgEnvelopeIn::meta));
};

}  // namespace nimbor::gateway::msgpack

namespace nimbor::cli {

using namespace gateway::msgpack;

Decoded<std::vector<StatusBody>> decode_status_bodies(ByteView data) {
  // The outermost value is a list, so even one status body has to arrive wrapped in an array.
  return decode<List<Record<StatusBody>>>(data);
}

Decoded<std::vector<PathEntry>> decode_path_entries(ByteView data) {
  return decode<List<Record<PathEntry>>>(data);
}

Decoded<ExecResult> decode_exec_result(ByteView data) {
  return decode<Record<ExecResult>>(data);
}

Decoded<RsgEnvelopeIn> decode_rsg_envelope(ByteView envelope) {
  return decode<Record<RsgEnvelopeIn>>(envelope);
}

}  // namespace nimbor::cli
