// Checks the block exponential against float(std::exp(double(x))) for every one of the 2^32
// float bit patterns, on all cores (about 10 s on 12 threads). The unit tests take a sample;
// this is the proof for the library and processor at hand.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "numeric/float_exp.h"

int main() {
  const unsigned n_threads = std::max(1u, std::thread::hardware_concurrency());
  constexpr std::uint32_t kChunk = 1u << 16;
  std::atomic<std::uint64_t> differ{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < n_threads; ++t)
    threads.emplace_back([&, t] {
      std::vector<float> xs(kChunk), out(kChunk);
      std::uint64_t local = 0;
      for (std::uint64_t high = t; high < (std::uint64_t{1} << 32) / kChunk; high += n_threads) {
        for (std::uint32_t low = 0; low < kChunk; ++low)
          xs[low] = std::bit_cast<float>(static_cast<std::uint32_t>(high * kChunk + low));
        exp_to_float(xs.data(), out.data(), static_cast<int>(kChunk));
        for (std::uint32_t low = 0; low < kChunk; ++low) {
          const float ref = static_cast<float>(std::exp(static_cast<double>(xs[low])));
          const bool nan_both = ref != ref && out[low] != out[low];
          if (!nan_both && std::bit_cast<std::uint32_t>(ref) != std::bit_cast<std::uint32_t>(out[low])) {
            if (local < 5) std::printf("differs at %a: %a against %a\n", xs[low], out[low], ref);
            ++local;
          }
        }
      }
      differ += local;
    });
  for (std::thread& th : threads) th.join();
  std::printf("exp-check: %llu of 4294967296 floats differ\n",
              static_cast<unsigned long long>(differ.load()));
  return differ.load() == 0 ? 0 : 1;
}
