#pragma once
// libbz2 on the calling thread: the whole of small inputs, and each piece of a large one.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/gateway/bzip2/codec.hpp"

namespace nimbor::gateway::bzip2 {

// The stream for `data` if it is shorter than `give_up_at` bytes; compression stops once it is not.
std::optional<Bytes> compress_one_core(ByteView data, std::size_t give_up_at);

// Where decoded bytes go.
class Output {
 public:
  virtual ~Output() = default;
  // Free bytes to decode into, none when no more may be held.
  virtual MutableByteView space() = 0;
  // How many bytes of the last space were written.
  virtual void filled(std::size_t count) = 0;
};

// Decodes the stream at the start of `data` up to its end marker, streaming into `out`: running out of space is
// TooLarge, a stream that stops before its end marker Corrupt. Bytes after the stream are not read.
std::optional<DecompressError> decompress_one_core(ByteView data, Output& out);

// The whole stream decoded on the calling thread into one buffer of at most `limit` bytes. Under a large limit the
// output goes into chunks first, so that the buffer holds no more than the output: growing one would copy it.
Result<Bytes, DecompressError> decompress_on_one_core(ByteView data, std::size_t limit);

// One growing buffer that holds at most `limit` + 1 bytes, so that going past the limit shows.
class LimitedBytes final : public Output {
 public:
  explicit LimitedBytes(std::size_t limit, std::size_t first_guess);
  MutableByteView space() override;
  void filled(std::size_t count) override { size_ += count; }
  bool past_limit() const { return size_ > limit_; }
  Bytes take() &&;

 private:
  std::size_t limit_;
  std::size_t first_guess_;
  Bytes bytes_;
  std::size_t size_ = 0;
};

// How many more output bytes may be held, shared by jobs that decode parts of one stream at the same time.
class OutputRoom {
 public:
  explicit OutputRoom(std::size_t bytes) : left_(bytes) {}
  // Up to `wanted` bytes of room, 0 when none is left.
  std::size_t take(std::size_t wanted);
  void give_back(std::size_t bytes) { left_.fetch_add(bytes); }

 private:
  std::atomic<std::size_t> left_;
};

// Memory mapped for itself: its pages are resident only once written, and go back to the system as soon as it is
// freed, so that output copied out chunk by chunk, each freed behind the copy, is never held twice.
class MappedChunk {
 public:
  MappedChunk() = default;
  explicit MappedChunk(std::size_t size);
  MappedChunk(MappedChunk&& other) noexcept;
  MappedChunk& operator=(MappedChunk&& other) noexcept;
  ~MappedChunk();
  MutableByteView bytes() const { return {data_, size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Output in fixed-size chunks taken from a shared room, so that a job holds at most one chunk it has not filled.
class ChunkedOutput final : public Output {
 public:
  static constexpr std::size_t kChunk = std::size_t{1} << 18;
  explicit ChunkedOutput(OutputRoom& room) : room_(&room) {}
  ChunkedOutput(ChunkedOutput&& other) noexcept;
  ChunkedOutput& operator=(ChunkedOutput&& other) noexcept;
  ~ChunkedOutput() override;
  MutableByteView space() override;
  void filled(std::size_t count) override { size_ += count; }
  std::size_t size() const { return size_; }
  // Once nothing more is written: gives back the room of the last chunk that was not filled.
  void finish();
  // Appends everything to `out`, freeing each chunk once copied, and gives the room back.
  void move_into(Bytes& out);

 private:
  void release();
  OutputRoom* room_;
  std::vector<MappedChunk> chunks_;
  std::size_t held_ = 0;    // room taken
  std::size_t before_ = 0;  // the size of the chunks before the last
  std::size_t size_ = 0;
};

}  // namespace nimbor::gateway::bzip2
