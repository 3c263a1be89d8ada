// Cost of the mono pitch corrector (frame 2048, hop 256, formants kept, a
// shift of 300 cents) on espeak-ng speech brought to 44.1 kHz mono:
// realtime_factor = seconds of voice per second of our time, and ratio =
// our time / Rubber Band's (its default engine, real-time mode, one
// channel, the same shift) on the same samples in the same 256-sample
// blocks, both in process, paired by kivo_bench::RunAgainstPeer. espeak-ng
// is the one program started: it runs with the benchmark's mkdtemp folder
// as its home, runtime and temporary folder (so its sound-server client
// leaves nothing behind), and the folder is removed afterwards. Without
// espeak-ng the benchmark is skipped, saying so.
#include <benchmark/benchmark.h>

#include <rubberband/RubberBandStretcher.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "music_dsp/instruments/pitch/correction/mono_pitch_shifter.h"
#include "music_dsp_bench_files.h"
#include "peer_ratio.h"

namespace {

using namespace Quillmar::MusicDSP::Instruments::Pitch::Correction;
using music_dsp_bench::HaveTool;

constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr double kShiftCents = 300.0;

// Mono float samples of a WAV file and its rate; empty when it does not open.
std::vector<float> ReadMono(const std::string& path, int* rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr || info.channels != 1) {
    if (file != nullptr) sf_close(file);
    return {};
  }
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  samples.resize(static_cast<std::size_t>(read));
  *rate = info.samplerate;
  return samples;
}

// x at twice its rate: zeros between the samples, then a 63-tap
// Blackman-windowed half-band low-pass (material only; not timed).
std::vector<float> Upsample2(const std::vector<float>& x) {
  constexpr int kTaps = 63, kMiddle = kTaps / 2;
  std::vector<double> h(kTaps);
  for (int i = 0; i < kTaps; ++i) {
    const int k = i - kMiddle;
    const double sinc = k == 0 ? 1.0 : std::sin(M_PI * k / 2.0) / (M_PI * k / 2.0);
    const double window = 0.42 - 0.5 * std::cos(2.0 * M_PI * i / (kTaps - 1)) +
                          0.08 * std::cos(4.0 * M_PI * i / (kTaps - 1));
    h[static_cast<std::size_t>(i)] = sinc * window;
  }
  std::vector<float> y(2 * x.size(), 0.0f);
  for (std::size_t n = 0; n < y.size(); ++n) {
    double sum = 0.0;
    for (int i = 0; i < kTaps; ++i) {
      const long j = static_cast<long>(n) - (i - kMiddle);
      if (j >= 0 && j % 2 == 0 && static_cast<std::size_t>(j / 2) < x.size()) {
        sum += h[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(j / 2)];
      }
    }
    y[n] = static_cast<float>(sum);
  }
  return y;
}

void BM_PitchCorrectorMonoAgainstRubberband(benchmark::State& state) {
  if (!HaveTool("espeak-ng")) {
    state.SkipWithError("espeak-ng is needed for the voice");
    return;
  }
  kivo_bench::ScratchFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string spoken = folder.file("spoken.wav");
  const std::string home = spoken.substr(0, spoken.rfind('/'));
  const std::string text =
      "Pitch correction follows the singer from note to note. The early morning rain was "
      "gently falling on the old green meadow, and the children walked home slowly.";
  const std::string speak = "HOME='" + home + "' XDG_RUNTIME_DIR='" + home + "' TMPDIR='" + home +
                            "' espeak-ng -v en -s 140 -w '" + spoken + "' '" + text +
                            "' >/dev/null 2>&1";
  int spokenRate = 0;
  std::vector<float> x;
  if (std::system(speak.c_str()) == 0) x = ReadMono(spoken, &spokenRate);
  if (x.empty() || (spokenRate != kRate && spokenRate * 2 != kRate)) {
    state.SkipWithError("espeak-ng gave no voice at 22.05 or 44.1 kHz");
    return;
  }
  if (spokenRate != kRate) x = Upsample2(x);
  x.resize(x.size() / kBlock * kBlock);

  std::vector<float> y(x.size());
  const float ratio = static_cast<float>(std::pow(2.0, kShiftCents / 1200.0));
  MonoPitchShifter shifter(2048, 256, true);
  shifter.setRatio(ratio);

  using RubberBand::RubberBandStretcher;
  RubberBandStretcher peer(kRate, 1, RubberBandStretcher::OptionProcessRealTime, 1.0, ratio);
  std::vector<float> peerOut(4 * kBlock);

  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        shifter.reset();
        shifter.process(x, y);
        benchmark::DoNotOptimize(y.data());
      },
      [&] {
        peer.reset();
        std::size_t produced = 0;
        float* outputs[1] = {peerOut.data()};
        for (std::size_t at = 0; at < x.size(); at += kBlock) {
          const float* inputs[1] = {x.data() + at};
          peer.process(inputs, kBlock, false);
          for (int available = peer.available(); available > 0; available = peer.available()) {
            produced += peer.retrieve(outputs, std::min<std::size_t>(available, peerOut.size()));
          }
          benchmark::DoNotOptimize(peerOut[0]);
        }
        // All it took in came back, less what it still holds (its latency
        // and the part of a window it has yet to finish).
        return produced + peer.getLatency() + 8 * kBlock >= x.size();
      });
  if (state.error_occurred()) return;
  const double audioSeconds = static_cast<double>(x.size()) / kRate;
  state.counters["realtime_factor"] = 1e3 * audioSeconds / state.counters["ours_ms"];
}
BENCHMARK(BM_PitchCorrectorMonoAgainstRubberband)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
