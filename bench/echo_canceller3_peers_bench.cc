// The echo canceller removing echo from one second of audio at 16 and 48 kHz
// (render noise, capture its echo 20 ms later at half level plus a little
// noise), band split and merged back at 48 kHz, against the legacy echo
// canceller of webrtc-audio-processing through AudioProcessing (delay
// agnostic; delay agnostic with the extended filter and high suppression; and
// in its default setting given the true delay) and speexdsp's
// echo canceller (0.25 s filter) with its preprocessor's echo suppression, on
// the same full-band 10 ms frames.
// realtime_factor is audio seconds per second of our time; ratio is our
// time / the peer's time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench/echo_peer_cancellers.h"

namespace {

using echo_bench::Legacy;
using echo_bench::LegacyExtended;
using echo_bench::LegacyGivenDelay;
using echo_bench::Ours;
using echo_bench::Signals;
using echo_bench::Speex;

template <typename Peer>
void BM_EchoCanceller3Against(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  Ours ours(rate);
  echo_bench::TimeAgainst<Ours, Peer>(state, rate, ours);
}

void BM_EchoCanceller3AgainstLegacy(benchmark::State& state) {
  BM_EchoCanceller3Against<Legacy>(state);
}
void BM_EchoCanceller3AgainstLegacyExtended(benchmark::State& state) {
  BM_EchoCanceller3Against<LegacyExtended>(state);
}
void BM_EchoCanceller3AgainstLegacyGivenDelay(benchmark::State& state) {
  BM_EchoCanceller3Against<LegacyGivenDelay>(state);
}
void BM_EchoCanceller3AgainstSpeexdsp(benchmark::State& state) {
  BM_EchoCanceller3Against<Speex>(state);
}
BENCHMARK(BM_EchoCanceller3AgainstLegacy)
    ->Arg(16000)
    ->Arg(48000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchoCanceller3AgainstLegacyExtended)
    ->Arg(16000)
    ->Arg(48000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchoCanceller3AgainstLegacyGivenDelay)
    ->Arg(16000)
    ->Arg(48000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchoCanceller3AgainstSpeexdsp)
    ->Arg(16000)
    ->Arg(48000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
