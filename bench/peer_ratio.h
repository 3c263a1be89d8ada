// The one pairing helper of the benchmarks: runs our work and a peer
// library's run of the same work in every iteration and reports one counter,
// ratio = our time / the peer's time (below 1: we are faster), the same
// direction in every benchmark, beside both times per iteration in ms. The
// iteration time is ours; register with UseManualTime().
//
// Each side answers whether it worked: a bool (true: done), a status or
// error code (0: done), or nothing. The first failure stops the benchmark
// with an error naming the side, so no figure is ever made of refused work.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>

namespace kivo_bench {

// Whether a side's answer means its work was done.
template <typename Answer>
bool Succeeded(const Answer& answer) {
  if constexpr (std::is_same_v<Answer, bool>) {
    return answer;
  } else {
    static_assert(std::is_integral_v<Answer> || std::is_enum_v<Answer>,
                  "work answers a bool, a status code or nothing");
    return answer == Answer{};
  }
}

template <typename Work>
double SecondsOf(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs work once; its time in seconds goes to *seconds, the answer is
// whether it worked.
template <typename Work>
bool TimeOnce(Work&& work, double* seconds) {
  using Answer = decltype(work());
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  if constexpr (std::is_void_v<Answer>) {
    work();
  } else {
    ok = Succeeded(work());
  }
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok;
}

template <typename Ours, typename Peer>
void RunAgainstPeer(benchmark::State& state, Ours&& ours, Peer&& peer) {
  double oursTotal = 0.0, peerTotal = 0.0;
  for (auto _ : state) {
    double a = 0.0, b = 0.0;
    if (!TimeOnce(ours, &a)) {
      state.SkipWithError("our work failed");
      return;
    }
    if (!TimeOnce(peer, &b)) {
      state.SkipWithError("the peer's work failed");
      return;
    }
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
