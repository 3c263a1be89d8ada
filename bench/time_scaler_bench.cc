// Time to stretch 60 s of 44.1 kHz stereo by 1.5 with the time-scaler handle
// (identify 400, one process call of the whole signal), against SoundTouch
// (tempo 1/1.5, blocks of 4096 frames, flushed) and Rubber Band (offline,
// its default engine: study, then process) on the same input, one benchmark
// per peer; ratio = our time / the peer's.
//
// BM_TimeScalerEndAgainstRubberBand/<alpha x 100>: one second of a 441 Hz
// tone (0.354) stretched in one call by both, timed as above, with how long
// each output's end stays below -6 dB of the tone (tail_ms, peer_tail_ms:
// from the end of the last 100-frame window at or above it) and the lowest
// 256-frame window of each output against the tone (lowest_window_db,
// peer_lowest_window_db).
#include <SoundTouch.h>
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "bench/call_peak_memory.h"
#include "bench/peer_ratio.h"
#include "kivocore/kivo_core.h"

namespace {

// Runs the time-scaler handle and its peers on generated signals and checks the outputs as well as
// the cost. StretchAgainst feeds one stereo signal to the handle and to a peer passed in as a
// function, and judges both by the number of frames they return. The tone benchmark instead keeps
// each side's last output and measures its level in windows after the timing. The memory benchmark
// has no peer: it hands a prepared call to MeasureCallPeak. Each use of the handle follows the
// same order: create, set the factor, process, release the output block.
constexpr int kRate = 44100;
constexpr size_t kFrames = 60 * kRate;
constexpr double kAlpha = 1.5;

// A voice-like test signal: a gliding harmonic tone per channel with an
// amplitude envelope, and a little deterministic noise.
std::vector<std::vector<float>> TestSignal() {
  std::vector<std::vector<float>> channels(2, std::vector<float>(kFrames));
  // The generator state runs on from the first channel into the second, so the two get different
  // noise, while the fixed seed makes each run's input the same.
  uint32_t noise = 12345;
  for (size_t c = 0; c < 2; ++c) {
    double phase = 0.0;
    for (size_t i = 0; i < kFrames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double f0 = (c == 0 ? 140.0 : 210.0) * (1.0 + 0.1 * std::sin(2.0 * M_PI * 0.5 * t));
      // The phase is accumulated rather than computed as f0 * t, so the glide (126 to 154 Hz in
      // the first channel) bends the pitch without jumps and the harmonics, multiples of this one
      // phase, stay locked together.
      phase += 2.0 * M_PI * f0 / kRate;
      double v = 0.0;
      for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
      noise = noise * 1664525u + 1013904223u;
      const double envelope = 0.6 + 0.4 * std::sin(2.0 * M_PI * 3.0 * t);
      // The top 24 bits of the generator divided by 2^24 lie in [0, 1), so the noise stays within
      // 0.005 of zero.
      channels[c][i] = static_cast<float>(
          0.2 * envelope * v + 0.01 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5));
    }
  }
  return channels;
}

// Returns the frames per channel, or 0 on a failure, which the length check then rejects. The
// input is not const because the buffer table takes plain float pointers.
size_t StretchWithHandle(std::vector<std::vector<float>>& input) {
  KIVOCoreHandle handle = nullptr;
  audioTimeScalerCreateParameter parameter = {kRate, 2};
  if (KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_TimeScaler, &parameter) != 0) {
    return 0;
  }
  float alpha = static_cast<float>(kAlpha);
  property prop = {KIVOCoreDataType_Float, KIVOCorePropertyId_TimeScaler, 0, &alpha, sizeof alpha};
  KIVOCoreSetProperty(handle, KIVOCorePropertyId_TimeScaler, &prop);
  float* table[2] = {input[0].data(), input[1].data()};
  audioBuffer buffer = {2, static_cast<uint32_t>(kFrames), 0, table};
  audioBlock in = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  audioBlock out = {0, 0, nullptr};
  size_t produced = 0;
  if (KIVOCoreProcess(handle, &in, &out) == 0) {
    // The count is read before the block is destroyed, since it lives in the block's own data.
    // Only a successful call leaves a block to release.
    produced = static_cast<const audioBuffer*>(out.data)->numSamples;
    KIVOCoreDestroyAudioBlock(&out);
  }
  KIVOCoreDestroyHandle(handle);
  return produced;
}

size_t StretchWithSoundTouch(const std::vector<std::vector<float>>& input) {
  soundtouch::SoundTouch stretcher;
  stretcher.setSampleRate(kRate);
  stretcher.setChannels(2);
  // Tempo is the inverse of the stretch: playing at 1 / 1.5 of the speed makes the output 1.5
  // times as long.
  stretcher.setTempo(1.0 / kAlpha);
  constexpr size_t kChunk = 4096;
  std::vector<float> interleaved(2 * kChunk), received(2 * 4 * kChunk);
  size_t produced = 0;
  // Takes output until none is ready. The counts are in frames, so the buffer holds two floats for
  // each of its 4 * kChunk frames.
  auto drain = [&] {
    while (const uint32_t n = stretcher.receiveSamples(received.data(), 4 * kChunk)) produced += n;
  };
  for (size_t offset = 0; offset < kFrames; offset += kChunk) {
    // The last chunk is shorter: 2646000 frames are 645 chunks of 4096 and one of 4080.
    const size_t n = std::min(kChunk, kFrames - offset);
    for (size_t i = 0; i < n; ++i) {
      interleaved[2 * i] = input[0][offset + i];
      interleaved[2 * i + 1] = input[1][offset + i];
    }
    stretcher.putSamples(interleaved.data(), static_cast<uint32_t>(n));
    drain();
  }
  // Some input is still held inside the stretcher after the last put; without the flush and a
  // second drain the total would come out short.
  stretcher.flush();
  drain();
  return produced;
}

size_t StretchWithRubberBand(const std::vector<std::vector<float>>& input) {
  RubberBand::RubberBandStretcher stretcher(
      kRate, 2, RubberBand::RubberBandStretcher::OptionProcessOffline, kAlpha, 1.0);
  stretcher.setExpectedInputDuration(kFrames);
  constexpr size_t kChunk = 4096;
  const float* in[2];
  for (size_t offset = 0; offset < kFrames; offset += kChunk) {
    const size_t n = std::min(kChunk, kFrames - offset);
    in[0] = input[0].data() + offset;
    in[1] = input[1].data() + offset;
    // The final flag is true only for the chunk that ends at kFrames. Offline mode needs the whole
    // input studied before the first process call, which is why the input is walked twice.
    stretcher.study(in, n, offset + n == kFrames);
  }
  std::vector<float> left(8 * kChunk), right(8 * kChunk);
  float* out[2] = {left.data(), right.data()};
  size_t produced = 0;
  auto drain = [&] {
    int available;
    // available() gives 0 when more input is needed and -1 once all output has been taken, so
    // testing for more than 0 ends the loop in both cases.
    while ((available = stretcher.available()) > 0) {
      // A request is capped at the 32768 frames that left and right can hold; what remains is
      // fetched on the next turn.
      produced += stretcher.retrieve(out, std::min<size_t>(available, left.size()));
    }
  };
  for (size_t offset = 0; offset < kFrames; offset += kChunk) {
    const size_t n = std::min(kChunk, kFrames - offset);
    in[0] = input[0].data() + offset;
    in[1] = input[1].data() + offset;
    stretcher.process(in, n, offset + n == kFrames);
    drain();
  }
  drain();
  return produced;
}

// The handle answers exactly round(input x alpha) frames; the peers flush in
// steps of their own and are held to 1 %.
bool HandleLengthIsRight(size_t produced) {
  // For the 60 s signal this is 3969000 frames; a failed call's 0 and an output left at the
  // input's 2646000 both fail.
  return produced == static_cast<size_t>(std::llround(kAlpha * kFrames));
}
bool PeerLengthIsRight(size_t produced) {
  // The allowance is just under 39690 frames either way, enough for a peer that ends on a block
  // boundary of its own.
  return std::fabs(static_cast<double>(produced) / (kAlpha * kFrames) - 1.0) < 0.01;
}

template <typename Peer>
void StretchAgainst(benchmark::State& state, Peer peer) {
  std::vector<std::vector<float>> input = TestSignal();
  bool lengths_right = true;
  // The callbacks return nothing, so the results are gathered with &=: one wrong length in any run
  // keeps the flag false until the check after the timing.
  kivo_bench::RunAgainstPeer(
      state, [&] { lengths_right &= HandleLengthIsRight(StretchWithHandle(input)); },
      [&] { lengths_right &= PeerLengthIsRight(peer(input)); });
  if (!lengths_right) state.SkipWithError("an output length is not 1.5 times the input");
}

void BM_TimeScalerVsSoundTouch(benchmark::State& state) {
  StretchAgainst(state, StretchWithSoundTouch);
}
void BM_TimeScalerVsRubberBand(benchmark::State& state) {
  StretchAgainst(state, StretchWithRubberBand);
}
BENCHMARK(BM_TimeScalerVsSoundTouch)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_TimeScalerVsRubberBand)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

// One mono call of the handle at `alpha`; empty on a failure.
std::vector<float> HandleMono(const std::vector<float>& input, float alpha) {
  KIVOCoreHandle handle = nullptr;
  audioTimeScalerCreateParameter parameter = {kRate, 1};
  if (KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_TimeScaler, &parameter) != 0) {
    return {};
  }
  property prop = {KIVOCoreDataType_Float, KIVOCorePropertyId_TimeScaler, 0, &alpha, sizeof alpha};
  std::vector<float> result;
  // The input is const and the buffer table is not, so the call works on a copy; that copy is part
  // of the measured time.
  std::vector<float> copy = input;
  float* table[1] = {copy.data()};
  audioBuffer buffer = {1, static_cast<uint32_t>(copy.size()), 0, table};
  audioBlock in = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  audioBlock out = {0, 0, nullptr};
  // The && keeps the handle from processing at another factor when the property is refused. In
  // that case no block exists to release, and the result stays empty.
  if (KIVOCoreSetProperty(handle, KIVOCorePropertyId_TimeScaler, &prop) == 0 &&
      KIVOCoreProcess(handle, &in, &out) == 0) {
    const auto* scaled = static_cast<const audioBuffer*>(out.data);
    // The samples are copied out first, because the block that holds them is destroyed on the next
    // line.
    result.assign(scaled->data[0], scaled->data[0] + scaled->numSamples);
    KIVOCoreDestroyAudioBlock(&out);
  }
  KIVOCoreDestroyHandle(handle);
  return result;
}

std::vector<float> RubberBandMono(const std::vector<float>& input, double alpha) {
  RubberBand::RubberBandStretcher stretcher(
      kRate, 1, RubberBand::RubberBandStretcher::OptionProcessOffline, alpha, 1.0);
  stretcher.setExpectedInputDuration(input.size());
  const float* in[1] = {input.data()};
  stretcher.study(in, input.size(), true);
  stretcher.process(in, input.size(), true);
  std::vector<float> result;
  std::vector<float> chunk;
  while (const int available = stretcher.available()) {
    // The end of the output is reported as -1, which the loop condition takes as true, so it needs
    // this exit before the value is used as a size.
    if (available < 0) break;
    chunk.resize(static_cast<size_t>(available));
    float* out[1] = {chunk.data()};
    stretcher.retrieve(out, chunk.size());
    result.insert(result.end(), chunk.begin(), chunk.end());
  }
  return result;
}

// Mean power of the window relative to the tone's, in dB: half the amplitude reads about -6. The
// added 1e-30 makes silence -300 dB instead of minus infinity. The caller must keep first + length
// within x.
double WindowDb(const std::vector<float>& x, size_t first, size_t length, double toneRms) {
  double sum = 0.0;
  for (size_t i = first; i < first + length; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(sum / static_cast<double>(length) / (toneRms * toneRms) + 1e-30);
}

// Steps a 100-frame window, one period of 441 Hz at 44.1 kHz, so a steady tone reads the same at
// any phase. The end of the last loud window is kept: with 55125 samples and an end at 55000 the
// tail is 125 frames, about 2.8 ms. If no window is loud enough, the whole output counts as tail.
double TailMs(const std::vector<float>& x, double toneRms) {
  size_t end = 0;
  for (size_t first = 0; first + 100 <= x.size(); first += 10) {
    if (WindowDb(x, first, 100, toneRms) >= -6.0) end = first + 100;
  }
  return 1e3 * static_cast<double>(x.size() - end) / kRate;
}

double LowestWindowDb(const std::vector<float>& x, double toneRms) {
  // Starting at 0 caps the result there: an output louder than the tone throughout still reports 0
  // dB. Frames after the last full window are not looked at.
  double lowest = 0.0;
  for (size_t first = 0; first + 256 <= x.size(); first += 256) {
    lowest = std::min(lowest, WindowDb(x, first, 256, toneRms));
  }
  return lowest;
}

void BM_TimeScalerEndAgainstRubberBand(benchmark::State& state) {
  const float alpha = static_cast<float>(state.range(0)) / 100.0f;
  const float amplitude = 0.354f;
  std::vector<float> tone(kRate);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 441.0 * i / kRate));
  }
  // Declared outside the callbacks so that the outputs of the last run are still there for the
  // measurements below.
  std::vector<float> ours, peer;
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        ours = HandleMono(tone, alpha);
        // At 1.25 the handle must give 55125 samples for the 44100 put in; an empty result from a
        // failed call fails the same test.
        return ours.size() == static_cast<size_t>(std::llround(alpha * tone.size()));
      },
      [&] {
        peer = RubberBandMono(tone, alpha);
        return !peer.empty();
      });
  // Empty outputs must not reach the measurements: with no samples both functions return 0, which
  // would read as no tail and no dip.
  if (ours.empty() || peer.empty()) return;
  // The RMS of a sine is its peak over the square root of 2, here about 0.25.
  const double toneRms = amplitude / std::sqrt(2.0);
  state.counters["tail_ms"] = TailMs(ours, toneRms);
  state.counters["peer_tail_ms"] = TailMs(peer, toneRms);
  state.counters["lowest_window_db"] = LowestWindowDb(ours, toneRms);
  state.counters["peer_lowest_window_db"] = LowestWindowDb(peer, toneRms);
}
BENCHMARK(BM_TimeScalerEndAgainstRubberBand)
    ->Arg(125)
    ->Arg(200)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// --- memory -----------------------------------------------------------------

// BM_TimeScalerPeak10Min/<alpha x 100>: the memory one call adds at its peak
// (bench/call_peak_memory.h, in a forked child), the output block included,
// for 10 minutes of 44.1 kHz stereo, against the input's size
// (peak_per_input = call_peak_mb / input_mb).
constexpr int kPeakSeconds = 600;

// Two channels of a tone with noise, one after the other.
std::vector<float> TenMinutes() {
  const size_t n = static_cast<size_t>(kRate) * kPeakSeconds;
  std::vector<float> x(2 * n);
  uint32_t noise = 7;
  for (size_t i = 0; i < 2 * n; ++i) {
    noise = noise * 1664525u + 1013904223u;
    // Time restarts at the second channel, whose samples begin at index n.
    const double t = static_cast<double>(i % n) / kRate;
    x[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * (i < n ? 220.0 : 330.0) * t) +
                              0.02 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5));
  }
  return x;
}

void ReportPeak(benchmark::State& state, const kivo_bench::CallPeak& peak, size_t input_floats) {
  if (!peak.ok) return state.SkipWithError("the call failed or its peak was not measured");
  const double input = static_cast<double>(input_floats) * sizeof(float) / 1e6;
  state.counters["input_mb"] = input;
  state.counters["first_call_peak_mb"] = peak.first_mb;
  // The ratio uses the later calls' peak, with the first call's shown on its own. The input is
  // 52920000 floats or 211.68 MB, so a peak of 423.36 MB would read as 2.
  state.counters["call_peak_mb"] = peak.later_mb;
  state.counters["peak_per_input"] = peak.later_mb / input;
}

// --- time scaler ----------------------------------------------------------

void BM_TimeScalerPeak10Min(benchmark::State& state) {
  const float alpha = static_cast<float>(state.range(0)) / 100.0f;
  for (auto _ : state) {
    // The outer lambda does the setup and returns the call to be measured; an empty function tells
    // that the setup failed.
    ReportPeak(state, kivo_bench::MeasureCallPeak([alpha]() -> std::function<bool()> {
                 struct Scaler {
                   KIVOCoreHandle handle = nullptr;
                   std::vector<float> audio = TenMinutes();
                   float* table[2] = {nullptr, nullptr};
                   audioBuffer buffer{};
                 };
                 // Static, because the returned lambda captures nothing and runs after this scope
                 // has ended: the handle, the audio and the pointers in the buffer must still be
                 // valid then.
                 static Scaler held;
                 audioTimeScalerCreateParameter parameter = {44100, 2};
                 if (KIVOCoreCreateHandleByIdentify(&held.handle, KIVOCoreIdentify_TimeScaler,
                                                    &parameter) != 0) {
                   return {};
                 }
                 float factor = alpha;
                 property prop = {KIVOCoreDataType_Float, KIVOCorePropertyId_TimeScaler, 0, &factor,
                                  sizeof factor};
                 if (KIVOCoreSetProperty(held.handle, KIVOCorePropertyId_TimeScaler, &prop) != 0) {
                   return {};
                 }
                 const uint32_t n = 44100 * kPeakSeconds;
                 held.table[0] = held.audio.data();
                 held.table[1] = held.audio.data() + n;
                 held.buffer = {2, n, 0, held.table};
                 return [] {
                   audioBlock in = {KIVOCoreDataType_AudioBuffer, 1, &held.buffer};
                   audioBlock out = {0, 0, nullptr};
                   if (KIVOCoreProcess(held.handle, &in, &out) != 0) return false;
                   // Releasing the output inside the call keeps one call's result from adding to
                   // the memory of the next; a failed release counts as a failed call.
                   return KIVOCoreDestroyAudioBlock(&out) == 0;
                 };
               }),
               size_t{2} * 44100 * kPeakSeconds);
  }
}
BENCHMARK(BM_TimeScalerPeak10Min)->Arg(150)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
