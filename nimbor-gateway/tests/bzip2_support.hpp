#pragma once
// What the bzip2 tests share: libbz2 on one core as the reference, and a runner that really runs jobs at once.
#include <bzlib.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/gateway/parallel.hpp"

namespace nimbor::gateway::bzip2_testing {

inline Bytes libbz2_compress(ByteView data) {
  auto size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  Bytes out(size);
  char none = 0;  // libbz2 refuses a null source even when it is empty
  char* source = data.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
  const int status = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size, source,
                                              static_cast<unsigned>(data.size()), 9, 0, 30);
  if (status != BZ_OK) return {};
  out.resize(size);
  return out;
}

// Jobs taken from a shared counter by a few threads started for each batch, so they finish out of order.
class ThreadedRunner final : public ParallelRunner {
 public:
  void run(std::size_t count, const std::function<void(std::size_t)>& job) override {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (std::size_t index = next++; index < count; index = next++) job(index);
      });
    }
    for (auto& thread : threads) thread.join();
  }
};

}  // namespace nimbor::gateway::bzip2_testing
