// Times our work and a peer's doing the same, one after the other in every
// iteration, reports our time as the iteration time and sets the counter
// ratio = our total time / the peer's.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace kivo_bench {

template <class Ours, class Peer>
void TimeAgainstPeer(benchmark::State& state, Ours&& ours, Peer&& peer) {
  using Clock = std::chrono::steady_clock;
  double ours_total = 0, peer_total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    ours();
    const double once = std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    peer();
    peer_total += std::chrono::duration<double>(Clock::now() - start).count();
    ours_total += once;
    state.SetIterationTime(once);
  }
  state.counters["ratio"] = ours_total / peer_total;
}

}  // namespace kivo_bench
