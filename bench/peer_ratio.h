// Runs our work and a peer library's run of the same work in every iteration
// and reports one counter, ratio = our time / the peer's time (below 1: we
// are faster), the same direction in every benchmark, beside both times per
// iteration in ms. The iteration time is ours; register with UseManualTime().
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace kivo_bench {

template <typename Work>
double SecondsOf(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename Ours, typename Peer>
void RunAgainstPeer(benchmark::State& state, Ours&& ours, Peer&& peer) {
  double oursTotal = 0.0, peerTotal = 0.0;
  for (auto _ : state) {
    const double a = SecondsOf(ours);
    const double b = SecondsOf(peer);
    oursTotal += a;
    peerTotal += b;
    state.SetIterationTime(a);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1e3 * oursTotal / n;
  state.counters["peer_ms"] = 1e3 * peerTotal / n;
  state.counters["ratio"] = peerTotal > 0.0 ? oursTotal / peerTotal : 0.0;
}

// A folder of the benchmark's own under the temporary directory, removed
// with everything in it when the object goes.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code error;
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / "kivo_bench_XXXXXX").string();
    if (!error && mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace kivo_bench
