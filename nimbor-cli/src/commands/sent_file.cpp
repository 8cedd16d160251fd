#include "commands/sent_file.hpp"

#include <algorithm>

#include "files.hpp"

namespace nimbor::cli {

namespace resource = gateway::resource;

Result<resource::PayloadBuffer, CommandError> read_sent_file(const std::string& path, ByteView metadata) {
  auto input = InputFile::open(path);
  if (!input) return unexpected(CommandError::from(input.error()));
  auto laid_out = resource::PayloadBuffer::lay_out(input->size_hint(), metadata);
  if (!laid_out) return text_error("copy: the name of " + path + " is too long to send");
  const auto got = input->read(laid_out->data());
  if (!got) return unexpected(CommandError::from(got.error()));
  if (*got < laid_out->data().size()) {
    laid_out->shorten(*got);
    return std::move(*laid_out);
  }
  Bytes rest(std::size_t{1} << 16);
  std::size_t more = 0;
  for (;;) {
    const auto n = input->read(MutableByteView(rest).subspan(more));
    if (!n) return unexpected(CommandError::from(n.error()));
    more += *n;
    if (more < rest.size()) break;
    rest.resize(rest.size() * 2);
  }
  if (more == 0) return std::move(*laid_out);
  auto whole = resource::PayloadBuffer::lay_out(*got + more, metadata);
  if (!whole) return text_error("copy: the name of " + path + " is too long to send");
  const auto to = std::ranges::copy(laid_out->data(), whole->data().begin()).out;
  std::copy_n(rest.begin(), more, to);
  return std::move(*whole);
}

}  // namespace nimbor::cli
