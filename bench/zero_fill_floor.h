// The floor of the push path: writing one buffer's zero bytes, which is all
// the work a buffer of silence needs. Everything else on the path is cost.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace tacitune::bench {

class ZeroFillFloor {
 public:
  explicit ZeroFillFloor(unsigned bytes) : buffer_(bytes) {}

  void FillOnce() {
    benchmark::DoNotOptimize(buffer_.data());
    std::memset(buffer_.data(), 0, buffer_.size());
    benchmark::ClobberMemory();
  }

  // Seconds for `count` fills in a row.
  double Time(long long count) {
    const auto start = std::chrono::steady_clock::now();
    for (long long i = 0; i < count; ++i) FillOnce();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  std::vector<unsigned char> buffer_;
};

}  // namespace tacitune::bench
