#include "nimbor/gateway/utf8.hpp"

#include "msgpack/text_forms.hpp"

namespace nimbor::gateway {

std::optional<DecodedChar> decode_utf8(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return DecodedChar{lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t smallest = 0;  // below this the sequence is an overlong form
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto cont = static_cast<unsigned char>(text[pos + k]);
    if ((cont & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (cont & 0x3F);
  }
  if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return DecodedChar{cp, length};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = decode_utf8(text, i);
    if (!decoded) return false;
    i += decoded->length;
  }
  return true;
}

std::string utf8_lossy(ByteView bytes) {
  std::string out;
  while (!bytes.empty()) {
    const auto fault = msgpack::find_utf8_fault(bytes);
    if (!fault) {
      out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      break;
    }
    out.append(reinterpret_cast<const char*>(bytes.data()), fault->valid_up_to);
    out += "\xEF\xBF\xBD";
    const std::size_t skip = fault->bad_length ? *fault->bad_length : bytes.size() - fault->valid_up_to;
    bytes = bytes.subspan(fault->valid_up_to + skip);
  }
  return out;
}

}  // namespace nimbor::gateway
