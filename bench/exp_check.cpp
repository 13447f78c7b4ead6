// Checks the block exponential against float(std::exp(double(x))) for every one of the 2^32
// float bit patterns, in both of its forms (the fused one where the processor has it), on all
// cores: some seconds each. The unit tests take a sample; this is the proof for the library
// and processor at hand.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "numeric/float_exp.h"

namespace {

using ExpBlock = void (*)(const float*, float*, int);

// The number of floats on which `block` differs from the library's value; prints the first few.
std::uint64_t count_differences(ExpBlock block) {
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
        block(xs.data(), out.data(), static_cast<int>(kChunk));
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
  return differ.load();
}

}  // namespace

int main() {
  int status = 0;
  const std::uint64_t portable = count_differences(exp_to_float_portable);
  std::printf("exp-check, portable form: %llu of 4294967296 floats differ\n",
              static_cast<unsigned long long>(portable));
  if (portable != 0) status = 1;
  if (exp_fused_available()) {
    const std::uint64_t fused = count_differences(exp_to_float_fused);
    std::printf("exp-check, fused form: %llu of 4294967296 floats differ\n",
                static_cast<unsigned long long>(fused));
    if (fused != 0) status = 1;
  } else {
    std::printf("exp-check: this processor has no fused form\n");
  }
  return status;
}
