// Cost of the "PitchCorrection" processor, stereo at 44.1 kHz in 256-sample
// blocks (the tune-to-target sizes), correcting a 10 s tone at MIDI 61.3 to
// the chromatic scale: realtime_factor = seconds of audio per second of our
// time, and ratio = our time / sox's `pitch -30` (a fixed shift of the same
// 30 cents on the same stereo file, as a whole process), paired by
// kivo_bench::RunAgainstPeer; our side fails when the corrected tone does not
// come through. The file lives in a mkdtemp folder removed afterwards;
// without sox the benchmark is skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "music_dsp/core/block.h"
#include "music_dsp/processors/processor_factory.h"
#include "music_dsp_bench_files.h"

namespace {

using namespace Quillmar::MusicDSP;
using music_dsp_bench::HaveTool;
using music_dsp_bench::RunCommand;
using music_dsp_bench::WriteStereoWav;

constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr int kSeconds = 10;
const float kToneHz = 282.03f;  // MIDI 61.3

void BM_PitchCorrectionStereo44k(benchmark::State& state) {
  kivo_bench::ScratchFolder folder;
  const std::string path = folder.file("stereo.wav");
  if (!HaveTool("sox") || !folder.ok() || !WriteStereoWav(path, kRate, kSeconds, kToneHz)) {
    state.SkipWithError("needs sox and a scratch folder");
    return;
  }
  const std::string peer = "sox -q '" + path + "' -t f32 /dev/null pitch -30";
  auto processor = Processors::ProcessorFactory::build("PitchCorrection", std::vector<std::string>{});
  if (processor == nullptr) {
    state.SkipWithError("no PitchCorrection processor");
    return;
  }
  processor->prepare({static_cast<double>(kRate), kBlock});
  Core::Block in(2, kBlock), out(2, kBlock);
  const int blocks = kSeconds * kRate / kBlock;
  std::vector<float> tone(static_cast<std::size_t>(blocks) * kBlock);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.4f * std::sin(6.2831853f * kToneHz * static_cast<float>(i) / kRate);
  }
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        processor->reset();
        for (int b = 0; b < blocks; ++b) {
          for (int c = 0; c < 2; ++c) {
            std::copy_n(tone.data() + static_cast<std::size_t>(b) * kBlock, kBlock,
                        in.audio.getWritePointer(c, 0));
          }
          processor->process(in, out);
          benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
        }
        // The corrected tone must have come through.
        float peak = 0.0f;
        for (int c = 0; c < 2; ++c) {
          for (int i = 0; i < kBlock; ++i) {
            peak = std::max(peak, std::fabs(out.audio.getReadPointer(c, 0)[i]));
          }
        }
        return peak > 0.1f && peak < 2.0f;
      },
      [&] { return RunCommand(peer); });
  if (state.error_occurred()) return;
  state.counters["realtime_factor"] = 1e3 * kSeconds / state.counters["ours_ms"];
}
BENCHMARK(BM_PitchCorrectionStereo44k)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
