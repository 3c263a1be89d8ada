// Processing cost of the dynamics effects and the loudness extractor on one
// second of 48 kHz stereo audio, in 10 ms host blocks. realtime_factor is seconds of audio processed
// per second of time; the limiter's ratio_to_gain is its time over that of a
// plain gain loop over the same samples.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio_effect/src/audio_algorithm/limiter/limiter_x.h"
#include "audio_effect/src/audio_algorithm/loudness_extractor/loudness_extractor.h"
#include "audio_effect/src/audio_algorithm/loudness_processor/loudness_processor.h"
#include "audio_effect/src/dsplib/dynamics_compressor/dynamics_compressor_core.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 480;
constexpr int kBlocks = kRate / kBlock;

// One second of a 1 kHz tone at -2 dBFS and its planar bus views.
struct Second {
  Second() : left(kRate), right(kRate) {
    for (int i = 0; i < kRate; ++i) {
      left[i] = 0.8f * std::sin(2.0f * 3.14159265f * 1000.0f * static_cast<float>(i) / kRate);
      right[i] = -left[i];
    }
    for (int b = 0; b < kBlocks; ++b) {
      float* channels[] = {left.data() + b * kBlock, right.data() + b * kBlock};
      blocks.push_back({ostrel::Bus("master", channels, 2, kBlock)});
    }
  }
  std::vector<float> left, right;
  std::vector<std::vector<ostrel::Bus>> blocks;
};

void SetRealtimeFactor(benchmark::State& state) {
  state.counters["realtime_factor"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

// The same samples scaled by a constant, block by block. Callers alternate
// 0.5 and 2, which are exact, so repeated passes never drift into denormals.
void GainSecond(Second& audio, float gain) {
  for (auto& buses : audio.blocks) {
    ostrel::AudioBuffer& buffer = *buses[0].audio_buffer;
    for (int c = 0; c < 2; ++c) {
      float* data = buffer.getChannel(c).data();
      for (int i = 0; i < kBlock; ++i) data[i] *= gain;
    }
  }
  benchmark::ClobberMemory();
}

// False when the effect refused any block.
bool ProcessSecond(ostrel::Effect& effect, Second& audio) {
  bool ok = true;
  for (auto& buses : audio.blocks) ok &= effect.process(buses) >= 0;
  benchmark::ClobberMemory();
  return ok;
}

void BM_LimiterX(benchmark::State& state) {
  Second audio;
  ostrel::LimiterX limiter(kRate, 2);
  limiter.setParameter("RMSMax", 0.5f);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!ProcessSecond(limiter, audio)) {
      state.SkipWithError("the effect refused a block");
      return;
    }
  }
  const double limited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  Second plain_audio;
  const auto plain_start = std::chrono::steady_clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    GainSecond(plain_audio, (i & 1) != 0 ? 2.0f : 0.5f);
  }
  const double plain =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - plain_start).count();
  SetRealtimeFactor(state);
  state.counters["ratio_to_gain"] = plain > 0.0 ? limited / plain : 0.0;
}

void BM_PlainGain(benchmark::State& state) {
  Second audio;
  bool up = false;
  for (auto _ : state) {
    GainSecond(audio, up ? 2.0f : 0.5f);
    up = !up;
  }
  SetRealtimeFactor(state);
}

// Clip mode as the argument, with 3 dB of gain so that every mode limits.
void BM_LoudnessProcessor(benchmark::State& state) {
  Second audio;
  ostrel::LoudnessProcessor effect(kRate, 2);
  effect.setParameter("adjust_gain", 3.0f);
  effect.setParameter("contrast", 0.05f);
  effect.setParameter("clip_mode", static_cast<float>(state.range(0)));
  for (auto _ : state) {
    if (!ProcessSecond(effect, audio)) {
      state.SkipWithError("the effect refused a block");
      return;
    }
  }
  SetRealtimeFactor(state);
}

void BM_DynamicsCompressorStereo(benchmark::State& state) {
  Second audio;
  DynamicsCompressorCore core;
  core.setupDefault(kRate);
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      const kivocore::span<float> l(audio.left.data() + b * kBlock, kBlock);
      const kivocore::span<float> r(audio.right.data() + b * kBlock, kBlock);
      core.processStereo(l, r, l, r);
    }
    benchmark::ClobberMemory();
  }
  SetRealtimeFactor(state);
}

// Planar blocks, copied to interleaved frames for the meter.
void BM_LoudnessExtractor(benchmark::State& state) {
  Second audio;
  ostrel::LoudnessExtractor extractor(kRate, 2);
  for (auto _ : state) {
    for (auto& buses : audio.blocks) {
      if (extractor.process(buses) < 0) {
        state.SkipWithError("the extractor refused a block");
        return;
      }
    }
  }
  SetRealtimeFactor(state);
}

BENCHMARK(BM_LimiterX);
BENCHMARK(BM_PlainGain);
BENCHMARK(BM_LoudnessProcessor)->DenseRange(0, 4);
BENCHMARK(BM_DynamicsCompressorStereo);
BENCHMARK(BM_LoudnessExtractor);

}  // namespace
