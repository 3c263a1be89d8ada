// The neural voice-activity extractor (identify 210) over 60 s of 48 kHz
// audio in 10 ms blocks through the C interface, on the "vad" energy test
// model, with a frame-feature read every 100 ms: the realtime factor
// (seconds of audio per second of work), and the share of that work the
// 48 -> 16 kHz conversion takes, timed apart on the same audio in the same
// pushes. No peer runs the same model, so no ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/resampler/stream_resampler.h"
#include "kivo_engine/src/testing/vad_energy_model.h"
#include "kivocore/kivo_core.h"

namespace {

constexpr int kRate = 48000;
constexpr size_t kBlock = 480;
constexpr double kSeconds = 60.0;

// Syllable-like tone bursts over a noise floor: half speech, half pauses.
std::vector<float> MakeSignal() {
  std::vector<float> x(static_cast<size_t>(kSeconds * kRate));
  std::mt19937 random(3);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const bool voiced = std::fmod(t, 0.8) < 0.4;
    x[i] = 0.002f * noise(random) +
           (voiced ? static_cast<float>(0.3 * std::sin(2 * M_PI * 180.0 * t) *
                                        (0.6 + 0.4 * std::sin(2 * M_PI * 4.0 * t)))
                   : 0.0f);
  }
  return x;
}

// Frames reported over the whole signal; -1 when a call failed.
int64_t RunHandle(const std::string& model, std::vector<float>& x) {
  extractorCreateParameter format = {kRate, 1};
  KIVOCoreHandle handle = nullptr;
  if (KIVOCoreCreateHandleByIdentify(&handle, 210, &format) != 0) return -1;
  property prop = {0, KIVOCorePropertyId_Model, 0, const_cast<char*>(model.data()),
                   static_cast<uint32_t>(model.size())};
  int64_t frames = KIVOCoreSetProperty(handle, KIVOCorePropertyId_Model, &prop) == 0 ? 0 : -1;
  for (size_t at = 0; frames >= 0 && at + kBlock <= x.size(); at += kBlock) {
    float* channels[] = {x.data() + at};
    audioBuffer buffer = {1, static_cast<uint32_t>(kBlock), 0, channels};
    audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
    if (KIVOCoreProcess(handle, &block, nullptr) != 0) frames = -1;
    if (frames >= 0 && (at / kBlock) % 10 == 9) {
      property features = {0, 0, 0, nullptr, 0};
      if (KIVOCoreGetPropertyById(handle, KIVOCorePropertyId_FrameFeatures, &features) != 0) {
        frames = -1;
      } else if (const auto* set = static_cast<const extractorFeatureSet*>(features.data)) {
        for (int32_t f = 0; f < set->count; ++f) frames += set->features[f].frameCount;
      }
      KIVOCoreDestroyProperty(&features);
    }
  }
  KIVOCoreDestroyHandle(handle);
  return frames;
}

// The conversion alone, in the extractor's pushes (blocks of 480 at 1/3).
bool RunResampler(const std::vector<float>& x) {
  ostrel::StreamResampler resampler(1, 1, 0, 0);
  std::vector<float> out(1024);
  const float ratio = 16000.0f / kRate;
  for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
    if (!resampler.pushInterleaved(x.data() + at, static_cast<int>(kBlock), ratio, false)) {
      return false;
    }
    const int n = std::min(resampler.getAvailableFrames(), 1024);
    if (!resampler.popInterleaved(out.data(), n)) return false;
  }
  return true;
}

void BM_NNVADHandle48k(benchmark::State& state) {
  std::vector<float> x = MakeSignal();
  const std::string model = kivo_test::EnergyVadContainer(-9.0f);
  double whole = 0.0, conversion = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int64_t frames = RunHandle(model, x);
    const auto middle = std::chrono::steady_clock::now();
    const bool converted = RunResampler(x);
    const auto end = std::chrono::steady_clock::now();
    if (frames < 5900) {
      state.SkipWithError("the extractor refused a call or reported too few frames");
      return;
    }
    if (!converted) {
      state.SkipWithError("the resampler refused a block");
      return;
    }
    const double seconds = std::chrono::duration<double>(middle - start).count();
    whole += seconds;
    conversion += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(seconds);
  }
  state.counters["realtime_factor"] =
      kSeconds * static_cast<double>(state.iterations()) / std::max(whole, 1e-12);
  state.counters["resampler_share"] = conversion / std::max(whole, 1e-12);
}
BENCHMARK(BM_NNVADHandle48k)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
