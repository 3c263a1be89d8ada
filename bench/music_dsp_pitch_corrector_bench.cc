// Cost of the mono pitch corrector (frame 2048, hop 256, formants kept, a
// shift of 300 cents) on espeak-ng speech brought to 44.1 kHz mono by sox:
// realtime_factor = seconds of voice per second of our time, and ratio =
// our time / sox's `pitch 300` on the same file as a whole process (the
// process start included), paired by kivo_bench::RunAgainstPeer. Files live only in a mkdtemp folder removed
// afterwards; without espeak-ng or sox the benchmark is skipped, saying so.
#include <benchmark/benchmark.h>

#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "music_dsp/instruments/pitch/correction/mono_pitch_shifter.h"
#include "music_dsp_bench_files.h"
#include "peer_ratio.h"

namespace {

using namespace Quillmar::MusicDSP::Instruments::Pitch::Correction;
using music_dsp_bench::HaveTool;
using music_dsp_bench::RunCommand;

constexpr int kRate = 44100;

// Mono float samples of a WAV file; empty when it does not open.
std::vector<float> ReadMono(const std::string& path) {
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
  return samples;
}

void BM_PitchCorrectorMonoVsSoxPitch(benchmark::State& state) {
  if (!HaveTool("espeak-ng") || !HaveTool("sox")) {
    state.SkipWithError("espeak-ng and sox are needed for the voice and the peer");
    return;
  }
  kivo_bench::ScratchFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string spoken = folder.file("spoken.wav"), voice = folder.file("voice44k.wav");
  const std::string text =
      "Pitch correction follows the singer from note to note. The early morning rain was "
      "gently falling on the old green meadow, and the children walked home slowly.";
  if (std::system(("espeak-ng -v en -s 140 -w '" + spoken + "' '" + text + "' >/dev/null 2>&1")
                      .c_str()) != 0 ||
      std::system(("sox '" + spoken + "' -r 44100 -c 1 -b 16 '" + voice + "' >/dev/null 2>&1")
                      .c_str()) != 0) {
    state.SkipWithError("espeak-ng or sox failed to make the voice");
    return;
  }
  const std::vector<float> x = ReadMono(voice);
  if (x.empty()) {
    state.SkipWithError("the voice file does not read back");
    return;
  }
  const std::string peer = "sox -q '" + voice + "' -t f32 /dev/null pitch 300";
  std::vector<float> y(x.size());
  MonoPitchShifter shifter(2048, 256, true);
  shifter.setRatio(std::pow(2.0f, 300.0f / 1200.0f));
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        shifter.reset();
        shifter.process(x, y);
        benchmark::DoNotOptimize(y.data());
      },
      [&] { return RunCommand(peer); });
  if (state.error_occurred()) return;
  const double audioSeconds = static_cast<double>(x.size()) / kRate;
  state.counters["realtime_factor"] = 1e3 * audioSeconds / state.counters["ours_ms"];
}
BENCHMARK(BM_PitchCorrectorMonoVsSoxPitch)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
