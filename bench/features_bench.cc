// The audio feature front ends over ten seconds of noise, at the speech
// settings (16 kHz, fft 512, hop 160, 80 bands) and the music settings
// (44.1 kHz, fft 2048, hop 512, 128 bands): SpectrumProcessor::Process,
// MelSpectrum::Compute and MelFeature::Process. Each is timed against the
// same frames done by hand over bare kiss_fftr calls (copy, window,
// transform, magnitude; plus a plain weight product and logarithm for the
// mel stages), so ratio = our time / the bare loop's time is the framing,
// windowing and matrix overhead. realtime_factor: seconds of audio per
// second of our work.
#include <benchmark/benchmark.h>
#include <kiss_fftr.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench/peer_ratio.h"
#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/audio/mel_spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/common/audio_helpers.h"

namespace {

constexpr int kSeconds = 10;

struct Setting {
  int rate, fft, hop, mels;
};
constexpr Setting kSettings[] = {{16000, 512, 160, 80}, {44100, 2048, 512, 128}};

std::vector<float> Noise(int count) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> x(static_cast<size_t>(count));
  for (float& v : x) v = d(rng);
  return x;
}

// The bare loop: reflect-padded frames, windowed, transformed and turned
// into magnitudes (squared when power), one row of `bins` floats per frame.
class BareFrames {
 public:
  BareFrames(const Setting& s, const std::vector<double>& window, int samples)
      : s_(s), bins_(s.fft / 2 + 1), frames_(samples / s.hop + 1),
        cfg_(kiss_fftr_alloc(s.fft, 0, nullptr, nullptr)),
        window_(window.begin(), window.end()),
        padded_(static_cast<size_t>(samples + s.fft)), time_(static_cast<size_t>(s.fft)),
        freq_(static_cast<size_t>(bins_)), out_(static_cast<size_t>(frames_) * bins_) {}
  ~BareFrames() { kiss_fftr_free(cfg_); }

  void Run(const std::vector<float>& x, bool power) {
    const int n = static_cast<int>(x.size());
    kivo::ReflectPad(x.data(), padded_.data(), n, n + s_.fft);
    for (int f = 0; f < frames_; ++f) {
      const float* frame = padded_.data() + static_cast<size_t>(f) * s_.hop;
      for (int i = 0; i < s_.fft; ++i) time_[i] = frame[i] * window_[i];
      kiss_fftr(cfg_, time_.data(), freq_.data());
      float* row = out_.data() + static_cast<size_t>(f) * bins_;
      for (int k = 0; k < bins_; ++k) {
        const float p = freq_[k].r * freq_[k].r + freq_[k].i * freq_[k].i;
        row[k] = power ? p : std::sqrt(p);
      }
    }
  }
  const std::vector<float>& Out() const { return out_; }
  int Frames() const { return frames_; }
  int Bins() const { return bins_; }

 private:
  const Setting s_;
  const int bins_, frames_;
  kiss_fftr_cfg cfg_;
  std::vector<float> window_, padded_, time_;
  std::vector<kiss_fft_cpx> freq_;
  std::vector<float> out_;
};

// frames x bins times bins x bands, in plain loops over the bank's weights.
void PlainMel(const std::vector<float>& spectra, int frames, int bins, const kivo::MatrixFloat& w,
              std::vector<float>& out, bool log) {
  const int bands = static_cast<int>(w.NumCols());
  for (int f = 0; f < frames; ++f) {
    const float* row = spectra.data() + static_cast<size_t>(f) * bins;
    for (int m = 0; m < bands; ++m) {
      const float* column = w.ColumnPtr(m);
      float sum = 0;
      for (int b = 0; b < bins; ++b) sum += column[b] * row[b];
      out[static_cast<size_t>(f) * bands + m] = log ? std::log(sum + 1e-5f) : sum;
    }
  }
}

// Ours then the bare loop in every iteration through the pairing helper; our
// side answers whether its frames had the bare loop's shape. Adds
// realtime_factor.
template <class Ours, class Peer>
void TimeAgainstBare(benchmark::State& state, Ours&& ours, Peer&& peer) {
  kivo_bench::RunAgainstPeer(state, ours, peer);
  if (state.error_occurred()) return;
  state.counters["realtime_factor"] = 1e3 * kSeconds / state.counters["ours_ms"];
}

void BM_SpectrumProcessorProcess(benchmark::State& state) {
  const Setting& s = kSettings[state.range(0)];
  const std::vector<float> x = Noise(s.rate * kSeconds);
  const int n = static_cast<int>(x.size());
  kivo::SpectrumProcessor ours(s.fft, s.hop, 0, kivo::kPadCenterReflect, kivo::kWindowPeriodicHann);
  BareFrames bare(s, ours.spectrum().Window(), n);
  TimeAgainstBare(
      state,
      [&] {
        ours.Process(x.data(), n);
        return ours.NumFrames() == bare.Frames() && ours.FeatureDim() == bare.Bins();
      },
      [&] { bare.Run(x, false); });
}

void BM_MelSpectrumCompute(benchmark::State& state) {
  const Setting& s = kSettings[state.range(0)];
  const std::vector<float> x = Noise(s.rate * kSeconds);
  const int n = static_cast<int>(x.size());
  kivo::SpectrumProcessor stft(s.fft, s.hop, 0, kivo::kPadCenterReflect, kivo::kWindowPeriodicHann);
  stft.Process(x.data(), n);
  const kivo::MatrixFloat spectra = stft.GetOutput();
  kivo::MelSpectrum ours(s.rate, s.fft, s.hop, 0, 0, 1, s.mels, 0, 0, 0, true, true);
  BareFrames bare(s, stft.spectrum().Window(), n);
  bare.Run(x, false);
  std::vector<float> plain(static_cast<size_t>(bare.Frames()) * s.mels);
  TimeAgainstBare(
      state,
      [&] {
        ours.Compute(spectra);
        return ours.NumFrames() == bare.Frames() && ours.FeatureDim() == s.mels;
      },
      [&] { PlainMel(bare.Out(), bare.Frames(), bare.Bins(), ours.bank().Weights(), plain, false); });
}

void BM_MelFeatureProcess(benchmark::State& state) {
  const Setting& s = kSettings[state.range(0)];
  const std::vector<float> x = Noise(s.rate * kSeconds);
  const int n = static_cast<int>(x.size());
  const kivo::MelConfig config(s.mels, -1.0f, 1.0f, 1.0f, 1e-5, 0.0f, 0.0f, true, 0, true, true,
                               false, true);
  kivo::MelFeature ours(s.fft, s.hop, 0, kivo::kPadCenterReflect, kivo::kWindowPeriodicHann,
                        s.rate, config);
  kivo::MelSpectrum bank(s.rate, s.fft, s.hop, 0, 0, 1, s.mels, 0, 0, 0, true, true);
  BareFrames bare(s, ours.spectrum_processor().spectrum().Window(), n);
  std::vector<float> plain(static_cast<size_t>(bare.Frames()) * s.mels);
  TimeAgainstBare(
      state,
      [&] {
        ours.Process(x.data(), n);
        return ours.NumFrames() == bare.Frames() && ours.FeatureDim() == s.mels;
      },
      [&] {
        bare.Run(x, true);
        PlainMel(bare.Out(), bare.Frames(), bare.Bins(), bank.bank().Weights(), plain, true);
      });
}

// Argument 0: 16 kHz speech settings; 1: 44.1 kHz music settings.
BENCHMARK(BM_SpectrumProcessorProcess)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MelSpectrumCompute)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MelFeatureProcess)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
