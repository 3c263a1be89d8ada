// The inference runtime's worker pool and builder: the speed-up of a
// compute-bound loop at 1, 2, 4 and 8 threads (with the fraction of the ideal
// speed-up), the latency of an empty 64-stripe loop against an OpenMP
// parallel for over the same stripes and threads (ratio = our time / OpenMP
// time, paired by kivo_bench::RunAgainstPeer), and building a 500-layer description of constants.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/net.h"
#include "ferrolin/core/net_builder.h"
#include "ferrolin/core/parallel_loop.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Stripes share one output vector without a lock: index s writes element s and no other, so ranges
// that don't overlap never touch the same element. The vector must be larger than the highest
// index and outlive the loop.
class MultiplyAdds : public ferrolin::ThreadLoopBody {
 public:
  explicit MultiplyAdds(std::vector<float>* out) : out_(out) {}
  void operator()(const ferrolin::Range& r) const override {
    for (int s = r.start; s < r.end; ++s) {
      float acc = static_cast<float>(s);
      // Each step needs the result of the one before, so the work is a serial chain of arithmetic
      // with no memory traffic. The recurrence drifts towards about 1 from every start, so values
      // stay finite.
      for (int i = 0; i < 100000; ++i) acc = acc * 0.999999f + 1e-6f;
      (*out_)[static_cast<size_t>(s)] = acc;
    }
  }

 private:
  std::vector<float>* out_;
};

// The net, its thread count and the output vector are set up before the clock starts, so the time
// covers the loop and DoNotOptimize, but no construction. The loop has 1000 indices in 1000
// stripes.
double TimeLoop(int threads) {
  ferrolin::Net net;
  net.SetNumThreads(threads);
  std::vector<float> out(1000);
  MultiplyAdds body(&out);
  const auto start = std::chrono::steady_clock::now();
  ferrolin::parallel_for(&net, body, ferrolin::Range(0, 1000), 1000);
  benchmark::DoNotOptimize(out.data());
  return Seconds(start);
}

void BM_PoolScaling(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  double one = 0, many = 0;
  for (auto _ : state) {
    // The one-thread baseline is measured again beside every run, so slow changes in machine speed
    // reach both sums. Only t is handed to the framework as iteration time.
    one += TimeLoop(1);
    const double t = TimeLoop(threads);
    many += t;
    state.SetIterationTime(t);
  }
  // With sums of 240 ms and 75 ms at 4 threads, the speed-up is 3.2 and the fraction of the ideal
  // 0.8. At 1 thread both should come out near 1.
  state.counters["speedup"] = one / many;
  state.counters["of_ideal"] = one / many / threads;
}
BENCHMARK(BM_PoolScaling)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

class Empty : public ferrolin::ThreadLoopBody {
 public:
  void operator()(const ferrolin::Range& r) const override { benchmark::DoNotOptimize(r.start); }
};

void BM_EmptyLoopLatency(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  constexpr int kLoops = 1000;
  ferrolin::Net net;
  net.SetNumThreads(threads);
  Empty body;
  omp_set_num_threads(threads);
  // Neither loop answers a status.
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int l = 0; l < kLoops; ++l) {
          ferrolin::parallel_for(&net, body, ferrolin::Range(0, 64), 64);
        }
      },
      [&] {
        // The dynamic schedule deals out one index at a time by default, which matches 64 stripes
        // of one index each. The implicit barrier ends each loop before the next begins.
        for (int l = 0; l < kLoops; ++l) {
#pragma omp parallel for schedule(dynamic)
          for (int s = 0; s < 64; ++s) body(ferrolin::Range(s, s + 1));
        }
      });
  if (!state.error_occurred()) {
    // The counter holds milliseconds for all kLoops loops: 2.5 ms over 1000 loops gives 2.5 us per
    // loop.
    state.counters["ours_us_per_loop"] = 1e3 * state.counters["ours_ms"] / kLoops;
  }
}
BENCHMARK(BM_EmptyLoopLatency)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_BuildConstants(benchmark::State& state) {
  // The 500 here states the number of layer lines appended below; the weights hold 64 bytes for
  // each, 16 elements of 4 bytes. Change the three together.
  std::string text = "1 500 0\ndata 1 1 1 4 4 0\n";
  for (int i = 0; i < 500; ++i) {
    text += "Constant k" + std::to_string(i) + " 4 1 1 1 16 t" + std::to_string(i) + " 4 0\n";
  }
  const std::vector<std::uint8_t> weights(500 * 64, 0);
  for (auto _ : state) {
    // Graph, layers and store are new in each pass, so no names carry over from the last build.
    // Their destruction falls inside the timed loop too.
    ferrolin::NetGraph graph;
    std::vector<std::shared_ptr<ferrolin::Layer>> layers;
    auto store = std::make_shared<ferrolin::MemStore>();
    if (!ferrolin::BuildNet(&graph, text, ferrolin::WeightView(weights.data(), weights.size()),
                            &layers, store, {})) {
      state.SkipWithError("build failed");
    }
  }
}
BENCHMARK(BM_BuildConstants)->Unit(benchmark::kMillisecond);

}  // namespace
