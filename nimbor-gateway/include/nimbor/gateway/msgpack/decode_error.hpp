#pragma once
// The one error of MessagePack record decoding. Its display texts reach the user unchanged, after a prefix of
// the caller's own.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nimbor::gateway::msgpack {

enum class DecodeErrorKind { MarkerRead, DataRead, WrongMarker, ArrayLength, Message, InvalidUtf8, DepthLimit };

class DecodeError {
 public:
  // The input ended where a marker was due.
  static DecodeError marker_read() { return {DecodeErrorKind::MarkerRead, "failed to fill whole buffer"}; }
  // The input ended inside a length field or a fixed-width number.
  static DecodeError data_cut_short() { return {DecodeErrorKind::DataRead, "failed to fill whole buffer"}; }
  // A string, byte string or extension payload declares more bytes than remain.
  static DecodeError data_past_end() { return {DecodeErrorKind::DataRead, "unexpected end of file"}; }
  static DecodeError wrong_marker(std::uint8_t marker);
  static DecodeError array_length(std::uint64_t expected) {
    return {DecodeErrorKind::ArrayLength, std::to_string(expected)};
  }
  static DecodeError message(std::string text) { return {DecodeErrorKind::Message, std::move(text)}; }
  static DecodeError invalid_utf8(std::string detail) { return {DecodeErrorKind::InvalidUtf8, std::move(detail)}; }
  static DecodeError depth_limit() { return {DecodeErrorKind::DepthLimit, {}}; }

  DecodeErrorKind kind() const { return kind_; }
  std::string display() const;

 private:
  DecodeError(DecodeErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  DecodeErrorKind kind_;
  std::string detail_;
};

// "FixStr(3)", "U8", "Reserved", ...
std::string marker_name(std::uint8_t marker);

// The refusals of a value, as the user reads them.
DecodeError invalid_type(std::string_view found, std::string_view expected);
DecodeError invalid_value(std::string_view found, std::string_view expected);
DecodeError invalid_length(std::uint64_t present, std::string_view expected);
DecodeError missing_field(std::string_view name);
DecodeError duplicate_field(std::string_view name);
DecodeError unknown_variant(std::string_view given, std::span<const std::string_view> names);

}  // namespace nimbor::gateway::msgpack
