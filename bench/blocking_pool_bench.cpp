// What 300 reads from a slow file system cost together on the file threads' pool: each a sleep of 0, 5, 10 or
// 19 ms, all of them given to a new pool at once, timed until the last has ended.

#include <benchmark/benchmark.h>

#include <chrono>
#include <latch>
#include <memory>
#include <thread>

#include "runtime/blocking_pool.h"

namespace glanth {
namespace {

constexpr int kReads = 300;

// As the file threads are made.
constexpr size_t kThreads = 2;
constexpr size_t kMaxThreads = 4096;

void slow_reads(benchmark::State& state) {
  const auto each = std::chrono::milliseconds(state.range(0));
  for (auto _ : state) {
    BlockingPool pool(kThreads, kMaxThreads);
    const auto done = std::make_shared<std::latch>(kReads);
    for (int read = 0; read < kReads; ++read) {
      pool.submit([each, done] {
        std::this_thread::sleep_for(each);
        done->count_down();
      });
    }
    done->wait();
  }
}
BENCHMARK(slow_reads)
    ->Arg(0)
    ->Arg(5)
    ->Arg(10)
    ->Arg(19)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
}  // namespace glanth

BENCHMARK_MAIN();
