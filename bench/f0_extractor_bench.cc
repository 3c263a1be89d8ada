// F0 through identify 200 over 60 s of 44.1 kHz speech (espeak-ng, repeated
// and brought to 44.1 kHz with sox, in a mkdtemp folder) in 10 ms blocks,
// against the aubiopitch tool's yin on the same file with the same geometry
// (a 2048-sample window every 882 samples, 20 ms). The peer is a process, so
// its wall time holds its start, its reading of the WAV and its printing
// (to /dev/null) beside the analysis; ours is the handle's work on samples
// in memory, feature reads included. ratio = our time / aubiopitch's;
// x_realtime = seconds of audio per second of our time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "kivocore/kivo_core.h"

namespace {

constexpr int kRate = 44100;
constexpr size_t kBlock = 441;

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The samples of a file of raw 32-bit floats.
std::vector<float> ReadFloats(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  std::vector<float> x(bytes.size() / sizeof(float));
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(x.size() * sizeof(float)),
            reinterpret_cast<char*>(x.data()));
  return x;
}

// Frames read back, or -1 when a call failed.
long ExtractF0(std::vector<float>& x) {
  extractorCreateParameter format = {kRate, 1};
  KIVOCoreHandle handle = nullptr;
  if (KIVOCoreCreateHandleByIdentify(&handle, 200, &format) != 0) return -1;
  long frames = 0;
  for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
    float* table[1] = {x.data() + at};
    audioBuffer buffer = {1, static_cast<uint32_t>(kBlock), 0, table};
    audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
    property prop = {0, 0, 0, nullptr, 0};
    if (KIVOCoreProcess(handle, &block, nullptr) != 0 ||
        KIVOCoreGetPropertyById(handle, KIVOCorePropertyId_FrameFeatures, &prop) != 0) {
      KIVOCoreDestroyHandle(handle);
      return -1;
    }
    if (const auto* set = static_cast<const extractorFeatureSet*>(prop.data)) {
      for (int32_t f = 0; f < set->count; ++f) frames += set->features[f].frameCount;
    }
    KIVOCoreDestroyProperty(&prop);
  }
  return KIVOCoreDestroyHandle(handle) == 0 ? frames : -1;
}

void BM_F0ExtractorVsAubiopitch(benchmark::State& state) {
  kivo_bench::ScratchFolder folder;
  const std::string raw = folder.file("speech_raw.wav");
  const std::string wav = folder.file("speech44k.wav");
  const std::string samples = folder.file("speech44k.f32");
  if (!folder.ok() || !Run("command -v espeak-ng sox aubiopitch >/dev/null 2>&1")) {
    state.SkipWithError("needs a scratch folder, espeak-ng, sox and aubiopitch (aubio-tools)");
    return;
  }
  const bool made =
      Run("espeak-ng -w '" + raw +
          "' 'Many years ago, in a valley near the mountains, lived an old man and his loyal dog. "
          "Every morning they walked along the river, listening to the birds and the wind.' "
          ">/dev/null 2>&1") &&
      Run("sox '" + raw + "' -r 44100 -c 1 -b 16 '" + wav +
          "' repeat 12 trim 0 60 >/dev/null 2>&1") &&
      Run("sox '" + wav + "' -t raw -e floating-point -b 32 '" + samples + "' >/dev/null 2>&1");
  std::vector<float> x = ReadFloats(samples);
  if (!made || x.size() != static_cast<size_t>(60 * kRate)) {
    state.SkipWithError("the speech could not be made");
    return;
  }
  const std::string peer = "aubiopitch -i '" + wav + "' -p yin -B 2048 -H 882 >/dev/null 2>&1";
  kivo_bench::RunAgainstPeer(
      state, [&] { return ExtractF0(x) > 0; }, [&] { return Run(peer); });
  if (state.error_occurred()) return;
  const double oursMs = state.counters["ours_ms"].value;
  state.counters["x_realtime"] = oursMs > 0.0 ? 60e3 / oursMs : 0.0;
}

BENCHMARK(BM_F0ExtractorVsAubiopitch)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
