// Cost of the "Chorus" and "Vibrato" processors per second of 48 kHz stereo
// in 512-sample blocks, each reporting ratio = our time over a 60 s signal /
// ffmpeg's chorus or vibrato filter on the same 60 s file as a whole process
// (0 when ffmpeg is missing). The file lives in a mkdtemp folder that is
// removed afterwards.
#include <benchmark/benchmark.h>

#include <sndfile.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "music_dsp/core/block.h"
#include "music_dsp/processors/chorus_processor.h"
#include "music_dsp/processors/vibrato_processor.h"

namespace {

using namespace Quillmar::MusicDSP;

constexpr int kBlock = 512;
constexpr int kRate = 48000;
constexpr int kSeconds = 60;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

Core::Block SignalBlock() {
  Core::Block block(2, kBlock);
  block.setNumSamples(kBlock);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kBlock; ++i) block.audio.getWritePointer(c, i)[0] = 0.5f * std::sin(0.013f * i + c);
  }
  return block;
}

// A 60 s stereo float WAV in a fresh mkdtemp folder; empty without ffmpeg.
std::string MakeFile(std::string& dir) {
  char pattern[] = "/tmp/kivo_modulation_bench_XXXXXX";
  dir = mkdtemp(pattern) ? pattern : "";
  if (dir.empty() || std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return "";
  const std::string path = dir + "/stereo60.wav";
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = kRate;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return "";
  std::vector<float> frames(2 * kRate);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = 0.5f * std::sin(0.013f * i);
  for (int s = 0; s < kSeconds; ++s) sf_writef_float(file, frames.data(), kRate);
  sf_close(file);
  return path;
}

void RunAgainstFfmpeg(benchmark::State& state, Processors::IProcessor& processor,
                      const std::string& filter) {
  std::string dir;
  const std::string path = MakeFile(dir);
  processor.prepare({kRate, kBlock});
  auto in = SignalBlock();
  auto out = SignalBlock();
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < kSeconds * kRate / kBlock; ++b) {
      processor.process(in, out);
      benchmark::DoNotOptimize(out.audio.getReadPointer(0, 0)[0]);
    }
    ours += Seconds(start);
    if (!path.empty()) {
      const auto t = std::chrono::steady_clock::now();
      const std::string command =
          "ffmpeg -v quiet -y -i " + path + " -af " + filter + " -f f32le /dev/null";
      if (std::system(command.c_str()) == 0) theirs += Seconds(t);
    }
  }
  state.counters["ratio"] = theirs > 0.0 ? ours / theirs : 0.0;
  if (!dir.empty()) std::filesystem::remove_all(dir);
}

void BM_ChorusAgainstFfmpeg(benchmark::State& state) {
  Processors::ChorusProcessor chorus;
  // ffmpeg's chorus with one voice at the processor's defaults: 4 ms delay,
  // 2 ms depth, 1 Hz.
  RunAgainstFfmpeg(state, chorus, "chorus=0.5:0.9:4:0.4:1:2");
}
BENCHMARK(BM_ChorusAgainstFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VibratoAgainstFfmpeg(benchmark::State& state) {
  Processors::VibratoProcessor vibrato;
  // d = 0.468 swings a 1 kHz sine by the same 2.93 % as our 4 Hz, 0.5
  // semitone defaults.
  RunAgainstFfmpeg(state, vibrato, "vibrato=f=4:d=0.468");
}
BENCHMARK(BM_VibratoAgainstFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
