/*
 * Runs libbz2 on the calling thread, in both directions. Compression writes into one buffer that
 * doubles until the stream ends or reaches the caller's bound. Decompression asks an Output for
 * free space and reports back what it wrote, so the same loop serves one bounded buffer or a list
 * of mapped chunks. Chunked outputs draw on a shared OutputRoom, which must outlive them. The
 * decoder's work arrays belong to the thread, so a stream has to be opened and closed on the same
 * one.
 */
#include "bzip2/one_core.hpp"

#include <bzlib.h>
#include <sys/mman.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace nimbor::gateway::bzip2 {

namespace {

constexpr int kBlockSize = 9;
constexpr int kWorkFactor = 30;
// libbz2 counts in unsigned int: larger inputs and outputs go through in steps.
constexpr std::size_t kMaxStep = std::size_t{1} << 30;
constexpr std::size_t kFirstOutput = 4096;
constexpr std::size_t kFirstGuess = 4096;
// From this limit up, one core decodes into chunks.
constexpr std::size_t kChunkedFrom = std::size_t{1} << 20;

// libbz2's state points back to the bz_stream it was opened with and refuses calls through another
// address, hence no copies. The zeroed stream leaves the allocator hooks null, which selects
// malloc and free.
class Compressor {
 public:
  Compressor() {
    if (BZ2_bzCompressInit(&stream, kBlockSize, 0, kWorkFactor) != BZ_OK) throw std::bad_alloc();
  }
  ~Compressor() { BZ2_bzCompressEnd(&stream); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  bz_stream stream{};
};

// libbz2's work arrays for decoding, kept by each thread for its next stream: a small piece of stream data would
// otherwise pay for fresh tables (3.6 MB for blocks of 900 kB), their allocation and the first touch of every
// page, far beyond its own size. Only the arrays of the streams being decoded and of the last one are kept.
class WorkArrays {
 public:
  WorkArrays() = default;
  WorkArrays(const WorkArrays&) = delete;
  WorkArrays& operator=(const WorkArrays&) = delete;
  ~WorkArrays() {
    for (const Array& array : arrays_) ::operator delete(array.block);
  }

  // The size must match exactly. A decoder asks for its state first and for the block table once
  // it has read the header: after a stream of 900 kB blocks, one of 100 kB blocks reuses the
  // state, frees the idle 3.6 MB table and allocates 400 kB.
  void* take(std::size_t size) {
    for (Array& array : arrays_) {
      if (!array.in_use && array.size == size) {
        array.in_use = true;
        return array.block;
      }
    }
    // Nothing kept fits: what is not in use is of another stream's block size.
    std::erase_if(arrays_, [](const Array& array) {
      if (!array.in_use) ::operator delete(array.block);
      return !array.in_use;
    });
    void* block = ::operator new(size, std::nothrow);
    if (block) arrays_.push_back({block, size, true});
    return block;
  }

  void give_back(void* block) {
    for (Array& array : arrays_) {
      if (array.block == block) array.in_use = false;
    }
  }

 private:
  struct Array {
    void* block;
    std::size_t size;
    bool in_use;
  };
  std::vector<Array> arrays_;
};

thread_local WorkArrays work_arrays;

// libbz2 is C: failure is a null block, which it reports as BZ_MEM_ERROR.
void* take_work_array(void*, int count, int size) {
  return work_arrays.take(static_cast<std::size_t>(count) * static_cast<std::size_t>(size));
}

void give_back_work_array(void*, void* block) {
  work_arrays.give_back(block);
}

class Decompressor {
 public:
  Decompressor() {
    // The hooks must be in place before the init call, which already allocates through them.
    stream.bzalloc = take_work_array;
    stream.bzfree = give_back_work_array;
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) throw std::bad_alloc();
  }
  ~Decompressor() { BZ2_bzDecompressEnd(&stream); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  bz_stream stream{};
};

// Feeds `data` to the stream in steps libbz2 can count; true once all of it has been handed over.
bool feed(bz_stream& stream, ByteView data, std::size_t& fed) {
  // A new step starts once libbz2 has used up the last one, so 2.5 GiB go in as 1, 1 and 0.5 GiB.
  // Empty data counts as handed over at once.
  if (stream.avail_in == 0 && fed < data.size()) {
    const std::size_t step = std::min(data.size() - fed, kMaxStep);
    // libbz2 never writes through next_in.
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data() + fed));
    stream.avail_in = static_cast<unsigned>(step);
    fed += step;
  }
  return fed == data.size();
}

// Points the stream at the free end of `out`; returns how many bytes it was offered.
unsigned offer(bz_stream& stream, Bytes& out, std::size_t produced) {
  const auto step = static_cast<unsigned>(std::min(out.size() - produced, kMaxStep));
  stream.next_out = reinterpret_cast<char*>(out.data() + produced);
  stream.avail_out = step;
  return step;
}

}  // namespace

std::optional<Bytes> compress_one_core(ByteView data, std::size_t give_up_at) {
  if (give_up_at == 0) return std::nullopt;
  // The largest stream still wanted: with a bound of 100, one of 99 bytes is returned and one of
  // 100 is not.
  const std::size_t most = give_up_at - 1;
  Compressor compressor;
  bz_stream& stream = compressor.stream;
  Bytes out(std::min(most, std::max(kFirstOutput, data.size() / 2)));
  std::size_t fed = 0;
  std::size_t produced = 0;
  for (;;) {
    // Once feed returns true it stays true, so BZ_FINISH is repeated until the end, as libbz2
    // demands. A BZ_RUN call has both input and free output, since libbz2 treats one without
    // progress as an error.
    const int action = feed(stream, data, fed) ? BZ_FINISH : BZ_RUN;
    if (produced == out.size()) {
      if (out.size() == most) return std::nullopt;
      out.resize(std::min(most, out.size() * 2));
    }
    const unsigned offered = offer(stream, out, produced);
    const int status = BZ2_bzCompress(&stream, action);
    produced += offered - stream.avail_out;
    if (status == BZ_STREAM_END) break;
    if (status < 0) throw std::logic_error("libbz2 refused a compression step");
  }
  out.resize(produced);
  return out;
}

LimitedBytes::LimitedBytes(std::size_t limit, std::size_t first_guess) : limit_(limit), first_guess_(first_guess) {}

MutableByteView LimitedBytes::space() {
  // One byte beyond the limit tells a result that fits from one too long; the largest size_t stays
  // as it is because adding 1 would wrap to 0.
  const std::size_t most = limit_ == std::numeric_limits<std::size_t>::max() ? limit_ : limit_ + 1;
  if (size_ == bytes_.size()) {
    if (bytes_.size() >= most) return {};
    bytes_.resize(std::min(most, std::max(first_guess_, bytes_.size() * 2)));
  }
  return MutableByteView(bytes_).subspan(size_);
}

Bytes LimitedBytes::take() && {
  bytes_.resize(size_);
  return std::move(bytes_);
}

std::size_t OutputRoom::take(std::size_t wanted) {
  std::size_t left = left_.load();
  std::size_t granted = 0;
  do {
    // A failed exchange reloads `left`, so the grant is worked out afresh and two jobs cannot take
    // the same bytes. With 100,000 left, a request for 262,144 gets 100,000.
    granted = std::min(wanted, left);
  } while (!left_.compare_exchange_weak(left, left - granted));
  return granted;
}

MappedChunk::MappedChunk(std::size_t size) : size_(size) {
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(mapped);
}

MappedChunk::MappedChunk(MappedChunk&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedChunk& MappedChunk::operator=(MappedChunk&& other) noexcept {
  if (this != &other) {
    if (data_) munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedChunk::~MappedChunk() {
  if (data_) munmap(data_, size_);
}

// The source keeps its room pointer but holds 0 bytes, so its destructor gives nothing back a
// second time.
ChunkedOutput::ChunkedOutput(ChunkedOutput&& other) noexcept
    : room_(other.room_),
      chunks_(std::move(other.chunks_)),
      held_(std::exchange(other.held_, 0)),
      before_(std::exchange(other.before_, 0)),
      size_(std::exchange(other.size_, 0)) {
  other.chunks_.clear();
}

ChunkedOutput& ChunkedOutput::operator=(ChunkedOutput&& other) noexcept {
  if (this != &other) {
    release();
    room_ = other.room_;
    chunks_ = std::move(other.chunks_);
    held_ = std::exchange(other.held_, 0);
    before_ = std::exchange(other.before_, 0);
    size_ = std::exchange(other.size_, 0);
    other.chunks_.clear();
  }
  return *this;
}

ChunkedOutput::~ChunkedOutput() {
  release();
}

void ChunkedOutput::release() {
  chunks_.clear();
  room_->give_back(held_);
  held_ = 0;
  before_ = 0;
  size_ = 0;
}

MutableByteView ChunkedOutput::space() {
  if (!chunks_.empty()) {
    const MutableByteView last = chunks_.back().bytes();
    // Chunks before the last are full, so size_ - before_ is the fill of the last. With two chunks
    // of 262,144 and 300,000 bytes written, 37,856 are used and 224,288 free.
    if (size_ - before_ < last.size()) return last.subspan(size_ - before_);
  }
  const std::size_t granted = room_->take(kChunk);
  if (granted == 0) return {};
  if (!chunks_.empty()) before_ += chunks_.back().bytes().size();
  chunks_.emplace_back(granted);
  held_ += granted;
  return chunks_.back().bytes();
}

// The last chunk keeps its unfilled tail, but no room is held for it any more: a later write would
// take size_ past held_.
void ChunkedOutput::finish() {
  room_->give_back(held_ - size_);
  held_ = size_;
}

void ChunkedOutput::move_into(Bytes& out) {
  std::size_t left = size_;
  for (MappedChunk& chunk : chunks_) {
    const ByteView part = chunk.bytes().first(std::min(left, chunk.bytes().size()));
    out.insert(out.end(), part.begin(), part.end());
    left -= part.size();
    chunk = MappedChunk();
  }
  release();
}

std::optional<DecompressError> decompress_one_core(ByteView data, Output& out) {
  Decompressor decompressor;
  bz_stream& stream = decompressor.stream;
  std::size_t fed = 0;
  MutableByteView space;
  for (;;) {
    const bool all_fed = feed(stream, data, fed);
    if (space.empty()) {
      space = out.space();
      // Reached even when just the end marker is still to be read, which is why
      // decompress_on_one_core allows one byte more than its limit.
      if (space.empty()) return DecompressError::TooLarge;
    }
    const auto offered = static_cast<unsigned>(std::min(space.size(), kMaxStep));
    stream.next_out = reinterpret_cast<char*>(space.data());
    stream.avail_out = offered;
    const int status = BZ2_bzDecompress(&stream);
    const std::size_t written = offered - stream.avail_out;
    out.filled(written);
    space = space.subspan(written);
    if (status == BZ_STREAM_END) return std::nullopt;
    // The block table is allocated during decoding, so running out of memory can show here as well
    // as at init, and it says nothing about the data.
    if (status == BZ_MEM_ERROR) throw std::bad_alloc();
    // Every input byte handed over and space left unfilled: the stream stopped before its end marker.
    const bool starved = all_fed && stream.avail_in == 0 && stream.avail_out > 0;
    // Without the starved test a cut-off stream would loop for ever, because libbz2 answers BZ_OK
    // when it merely lacks input.
    if (status != BZ_OK || starved) return DecompressError::Corrupt;
  }
}

Result<Bytes, DecompressError> decompress_on_one_core(ByteView data, std::size_t limit) {
  if (limit < kChunkedFrom) {
    LimitedBytes out(limit, std::max(kFirstGuess, data.size() * 4));
    if (const std::optional<DecompressError> error = decompress_one_core(data, out)) return unexpected(*error);
    // A stream can end exactly on the extra byte, which the decoding loop does not report.
    if (out.past_limit()) return unexpected(DecompressError::TooLarge);
    return std::move(out).take();
  }
  OutputRoom room(limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1);
  // Declared after `room`, so that it is destroyed first and can still give its bytes back.
  ChunkedOutput out(room);
  if (const std::optional<DecompressError> error = decompress_one_core(data, out)) return unexpected(*error);
  if (out.size() > limit) return unexpected(DecompressError::TooLarge);
  Bytes joined;
  joined.reserve(out.size());
  out.move_into(joined);
  return joined;
}

}  // namespace nimbor::gateway::bzip2
