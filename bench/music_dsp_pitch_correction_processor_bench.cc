// Cost of the "PitchCorrection" processor, stereo at 44.1 kHz in 256-sample
// blocks (the tune-to-target sizes), correcting a 10 s tone at MIDI 61.3 to
// the chromatic scale: realtime_factor = seconds of audio per second of our
// time, and ratio = our time / sox's `pitch -30` (a fixed shift of the same
// 30 cents on the same stereo file, as a whole process). The file lives in a
// mkdtemp folder removed afterwards; without sox the ratio is 0.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "music_dsp/core/block.h"
#include "music_dsp/processors/processor_factory.h"
#include "music_dsp_bench_files.h"

namespace {

using namespace Quillmar::MusicDSP;
using music_dsp_bench::CommandSeconds;
using music_dsp_bench::HaveTool;
using music_dsp_bench::MakeStereoWav;
using music_dsp_bench::Seconds;

constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr int kSeconds = 10;
const float kToneHz = 282.03f;  // MIDI 61.3

void BM_PitchCorrectionStereo44k(benchmark::State& state) {
  std::string dir;
  const std::string path = MakeStereoWav(dir, kRate, kSeconds, kToneHz);
  const bool havePeer = !path.empty() && HaveTool("sox");
  const std::string peer = "sox -q " + path + " -t f32 /dev/null pitch -30";
  auto processor = Processors::ProcessorFactory::build("PitchCorrection", std::vector<std::string>{});
  processor->prepare({static_cast<double>(kRate), kBlock});
  Core::Block in(2, kBlock), out(2, kBlock);
  const int blocks = kSeconds * kRate / kBlock;
  std::vector<float> tone(static_cast<std::size_t>(blocks) * kBlock);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.4f * std::sin(6.2831853f * kToneHz * static_cast<float>(i) / kRate);
  }
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    processor->reset();
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b) {
      for (int c = 0; c < 2; ++c) {
        std::copy_n(tone.data() + static_cast<std::size_t>(b) * kBlock, kBlock,
                    in.audio.getWritePointer(c, 0));
      }
      processor->process(in, out);
      benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
    }
    ours += Seconds(start);
    // The corrected tone must have come through.
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < kBlock; ++i) peak = std::max(peak, std::fabs(out.audio.getReadPointer(c, 0)[i]));
    }
    if (!(peak > 0.1f && peak < 2.0f)) {
      state.SkipWithError("the processor's output is not the corrected tone");
      break;
    }
    if (havePeer) {
      const double peerSeconds = CommandSeconds(peer);
      if (peerSeconds <= 0.0) {
        state.SkipWithError("sox pitch failed");
        break;
      }
      theirs += peerSeconds;
    }
  }
  state.counters["realtime_factor"] =
      ours > 0.0 ? static_cast<double>(kSeconds) * state.iterations() / ours : 0.0;
  state.counters["ratio"] = theirs > 0.0 ? ours / theirs : 0.0;
  if (!dir.empty()) std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PitchCorrectionStereo44k)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
