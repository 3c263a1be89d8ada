// The whole-signal feature front ends against a plain float32 pipeline of
// the same work, one core: FFTW's r2c transform of every reflect-padded,
// windowed frame (planned with FFTW_MEASURE before the timing), the
// magnitudes or powers a frame a row, OpenBLAS's sgemm for the mel or chroma
// projection, then the logarithm (log-mel), power to decibels and a DCT as
// a second sgemm (MFCC) or each frame scaled to its largest class (chroma).
// ratio = our time / the pipeline's time on ten seconds of a music-like
// signal (a chord of harmonic tones that changes every quarter second over a
// noise floor 48 dB down), so the spectra carry what recordings do: partials
// and a floor in every bin.
//
// - log-mel: MelFeature, 16 kHz, fft 512, hop 160, 80 bands, power, ln;
// - MFCC: 44.1 kHz, fft 2048, hop 512, 128 bands, 13 coefficients, dB with
//   80 dB range, orthonormal DCT;
// - chroma: Chroma::Process, 44.1 kHz, fft 2048, hop 512, 12 classes, the
//   tuning estimated from the powers: the pipeline estimates it as a plain
//   float32 port of the reference formula does (each frame's local maxima
//   across frequency between 150 Hz and 4 kHz above a tenth of the frame's
//   largest power, parabolic interpolation, the peaks at or above the
//   median magnitude, their deviations from the nearest pitch class in a
//   histogram of hundredths, its fullest bin), builds the bank at that
//   tuning and projects by sgemm. Its counters say how far the two agree:
//   the pipeline's tuning and the largest difference of the classes. A
//   second row keeps the pipeline that projects at A440 without estimating
//   the tuning, which is less work than ours.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <fftw3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "bench/peer_ratio.h"
#include "kivo_engine/src/audio/chroma.h"
#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/audio/mel_spectrum.h"
#include "kivo_engine/src/audio/mfcc.h"
#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/common/audio_helpers.h"

extern "C" void openblas_set_num_threads(int);

namespace {

constexpr int kSeconds = 10;

std::vector<float> MusicLike(int rate) {
  std::mt19937 rng(5);
  std::normal_distribution<float> floor(0.0f, 0.004f);  // -48 dB re the chord
  const double roots[] = {110.0, 146.8, 130.8, 164.8, 98.0, 123.5};
  std::vector<float> x(static_cast<size_t>(rate) * kSeconds);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double root = roots[static_cast<size_t>(t * 4.0) % 6];
    double v = 0.0;
    for (const double ratio : {1.0, 1.25, 1.5}) {
      for (int h = 1; h <= 8; ++h) {
        if (root * ratio * h >= 0.45 * rate) break;
        v += std::sin(2.0 * M_PI * root * ratio * h * t) / (h * 6.0);
      }
    }
    x[i] = static_cast<float>(v) + floor(rng);
  }
  return x;
}

// Frames a row of bins: |X| or |X|^2 of each windowed frame, by FFTW.
class FftwFrames {
 public:
  FftwFrames(int fft, int hop, const std::vector<double>& window, int samples, bool power)
      : fft_(fft), hop_(hop), bins_(fft / 2 + 1), frames_(samples / hop + 1), power_(power),
        window_(window.begin(), window.end()),
        padded_(static_cast<size_t>(samples + fft)),
        time_(fftwf_alloc_real(static_cast<size_t>(fft))),
        freq_(fftwf_alloc_complex(static_cast<size_t>(bins_))),
        plan_(fftwf_plan_dft_r2c_1d(fft, time_, freq_, FFTW_MEASURE)),
        out_(static_cast<size_t>(frames_) * bins_) {}
  ~FftwFrames() {
    fftwf_destroy_plan(plan_);
    fftwf_free(time_);
    fftwf_free(freq_);
  }
  FftwFrames(const FftwFrames&) = delete;
  FftwFrames& operator=(const FftwFrames&) = delete;

  void Run(const std::vector<float>& x) {
    const int n = static_cast<int>(x.size());
    kivo::ReflectPad(x.data(), padded_.data(), n, n + fft_);
    for (int f = 0; f < frames_; ++f) {
      const float* frame = padded_.data() + static_cast<size_t>(f) * hop_;
      for (int i = 0; i < fft_; ++i) time_[i] = frame[i] * window_[i];
      fftwf_execute(plan_);
      float* row = out_.data() + static_cast<size_t>(f) * bins_;
      for (int k = 0; k < bins_; ++k) {
        const float p = freq_[k][0] * freq_[k][0] + freq_[k][1] * freq_[k][1];
        row[k] = power_ ? p : std::sqrt(p);
      }
    }
  }
  const float* Out() const { return out_.data(); }
  int Frames() const { return frames_; }
  int Bins() const { return bins_; }

 private:
  const int fft_, hop_, bins_, frames_;
  const bool power_;
  std::vector<float> window_, padded_;
  float* time_;
  fftwf_complex* freq_;
  fftwf_plan plan_;
  std::vector<float> out_;
};

// A bins x bands bank, column-major as ours holds it, row-major for sgemm.
std::vector<float> RowMajor(const kivo::MatrixFloat& bank) {
  std::vector<float> w(static_cast<size_t>(bank.NumRows() * bank.NumCols()));
  for (int64_t r = 0; r < bank.NumRows(); ++r) {
    for (int64_t c = 0; c < bank.NumCols(); ++c) w[r * bank.NumCols() + c] = bank.At(r, c);
  }
  return w;
}

// frames x bins times bins x bands into out (frames x bands).
void Project(const FftwFrames& frames, const std::vector<float>& w, int bands,
             std::vector<float>& out) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, frames.Frames(), bands, frames.Bins(),
              1.0f, frames.Out(), frames.Bins(), w.data(), bands, 0.0f, out.data(), bands);
}

void BM_LogMelAgainstFloatPipeline(benchmark::State& state) {
  openblas_set_num_threads(1);
  const int rate = 16000, fft = 512, hop = 160, mels = 80;
  const std::vector<float> x = MusicLike(rate);
  const int n = static_cast<int>(x.size());
  const kivo::MelConfig config(mels, -1.0f, 1.0f, 1.0f, 1e-5, 0.0f, 0.0f, true, 0, true, true,
                               false, true);
  kivo::MelFeature ours(fft, hop, 0, kivo::kPadCenterReflect, kivo::kWindowPeriodicHann, rate,
                        config);
  kivo::MelSpectrum bank(rate, fft, hop, 0, 0, 1, mels, 0, 0, 0, true, true);
  const std::vector<float> w = RowMajor(bank.bank().Weights());
  FftwFrames frames(fft, hop, ours.spectrum_processor().spectrum().Window(), n, true);
  std::vector<float> mel(static_cast<size_t>(frames.Frames()) * mels);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        ours.Process(x.data(), n);
        return ours.NumFrames() == frames.Frames() && ours.FeatureDim() == mels;
      },
      [&] {
        frames.Run(x);
        Project(frames, w, mels, mel);
        for (float& v : mel) v = std::log(v + 1e-5f);
      });
}
BENCHMARK(BM_LogMelAgainstFloatPipeline)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MfccAgainstFloatPipeline(benchmark::State& state) {
  openblas_set_num_threads(1);
  const int rate = 44100, fft = 2048, hop = 512, mels = 128, kept = 13;
  const std::vector<float> x = MusicLike(rate);
  const int n = static_cast<int>(x.size());
  kivo::MFCC ours(rate, fft, hop, fft, kivo::kWindowPeriodicHann, kivo::kPadCenterReflect, mels,
                  kept, true, 0.0f, 0.0f, 0, true, nullptr, true);
  kivo::MelSpectrum bank(rate, fft, hop, 0, 0, 1, mels, 0, 0, 0, true, true);
  const std::vector<float> w = RowMajor(bank.bank().Weights());
  kivo::Spectrum window(fft, hop, fft, kivo::kPadCenterReflect, kivo::kWindowPeriodicHann);
  FftwFrames frames(fft, hop, window.Window(), n, true);
  // The orthonormal DCT-II of the kept coefficients, mels x kept.
  std::vector<float> dct(static_cast<size_t>(mels) * kept);
  for (int m = 0; m < mels; ++m) {
    for (int k = 0; k < kept; ++k) {
      const double scale = k == 0 ? std::sqrt(1.0 / mels) : std::sqrt(2.0 / mels);
      dct[static_cast<size_t>(m) * kept + k] =
          static_cast<float>(scale * std::cos(M_PI * k * (m + 0.5) / mels));
    }
  }
  std::vector<float> mel(static_cast<size_t>(frames.Frames()) * mels);
  std::vector<float> coefficients(static_cast<size_t>(frames.Frames()) * kept);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        ours.Process(x.data(), n);
        return ours.NumFrames() == frames.Frames();
      },
      [&] {
        frames.Run(x);
        Project(frames, w, mels, mel);
        float top = -1e30f;
        for (float& v : mel) {
          v = 10.0f * std::log10(std::max(v, 1e-10f));
          top = std::max(top, v);
        }
        for (float& v : mel) v = std::max(v, top - 80.0f);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, frames.Frames(), kept, mels, 1.0f,
                    mel.data(), mels, dct.data(), kept, 0.0f, coefficients.data(), kept);
      });
}
BENCHMARK(BM_MfccAgainstFloatPipeline)->UseManualTime()->Unit(benchmark::kMillisecond);

// Each frame's largest class scaled to 1; a frame without energy stays 0.
void NormaliseClasses(std::vector<float>& chroma, int frames, int classes) {
  for (int f = 0; f < frames; ++f) {
    float* row = chroma.data() + static_cast<size_t>(f) * classes;
    const float top = *std::max_element(row, row + classes);
    if (top > 0.0f) {
      for (int c = 0; c < classes; ++c) row[c] /= top;
    }
  }
}

// The tuning of power frames (a frame a row) in fractions of a class, as a
// plain float32 port of the reference formula estimates it.
class PipelineTuning {
 public:
  PipelineTuning(int rate, int fft, int bins) : rate_(rate), fft_(fft) {
    const float fmin = 150.0f;
    const float fmax = std::min(4000.0f, static_cast<float>(rate / 2));
    first_ = bins;
    for (int k = 0; k < bins; ++k) {
      const float hz = static_cast<float>(k) * static_cast<float>(rate) / static_cast<float>(fft);
      if (fmin <= hz && hz < fmax) {
        first_ = std::min(first_, k);
        end_ = k + 1;
      }
    }
    first_ = std::max(first_, 1);
    end_ = std::min(end_, bins - 1);
  }

  float Run(const FftwFrames& frames) {
    magnitudes_.clear();
    frequencies_.clear();
    const int bins = frames.Bins();
    const float hz_per_bin = static_cast<float>(rate_) / static_cast<float>(fft_);
    for (int f = 0; f < frames.Frames(); ++f) {
      const float* s = frames.Out() + static_cast<size_t>(f) * bins;
      float top = s[0];
      for (int k = 1; k < bins; ++k) top = std::max(top, s[k]);
      const float ref = 0.1f * top;
      for (int k = first_; k < end_; ++k) {
        const float below = s[k - 1] > ref ? s[k - 1] : 0.0f;
        const float here = s[k] > ref ? s[k] : 0.0f;
        const float above = s[k + 1] > ref ? s[k + 1] : 0.0f;
        if (!(here > below && here >= above)) continue;
        const float avg = 0.5f * (s[k + 1] - s[k - 1]);
        float shift = 2.0f * s[k] - s[k + 1] - s[k - 1];
        shift = avg / (shift + (std::fabs(shift) < FLT_MIN ? 1.0f : 0.0f));
        magnitudes_.push_back(s[k] + 0.5f * avg * shift);
        frequencies_.push_back((static_cast<float>(k) + shift) * hz_per_bin);
      }
    }
    if (magnitudes_.empty()) return 0.0f;
    sorted_ = magnitudes_;
    const size_t half = sorted_.size() / 2;
    std::nth_element(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(half),
                     sorted_.end());
    float median = sorted_[half];
    if (sorted_.size() % 2 == 0) {
      median = 0.5f * (median + *std::max_element(sorted_.begin(),
                                                  sorted_.begin() +
                                                      static_cast<std::ptrdiff_t>(half)));
    }
    counts_.assign(kBins, 0);
    for (size_t i = 0; i < magnitudes_.size(); ++i) {
      if (!(magnitudes_[i] >= median) || !(frequencies_[i] > 0.0f)) continue;
      float residual = 12.0f * std::log2(frequencies_[i] / (440.0f / 16.0f));
      residual -= std::floor(residual);
      if (residual >= 0.5f) residual -= 1.0f;
      const int bin = static_cast<int>(std::floor((residual + 0.5f) * kBins));
      ++counts_[static_cast<size_t>(std::clamp(bin, 0, kBins - 1))];
    }
    const auto best = std::max_element(counts_.begin(), counts_.end()) - counts_.begin();
    return -0.5f + static_cast<float>(best) / kBins;
  }

 private:
  static constexpr int kBins = 100;  // a hundredth of a class each
  const int rate_, fft_;
  int first_ = 0, end_ = 0;
  std::vector<float> magnitudes_, frequencies_, sorted_;
  std::vector<int> counts_;
};

void BM_ChromaAgainstFloatPipeline(benchmark::State& state) {
  openblas_set_num_threads(1);
  const int rate = 44100, fft = 2048, hop = 512, classes = 12;
  const std::vector<float> x = MusicLike(rate);
  const int n = static_cast<int>(x.size());
  kivo::Chroma ours(fft, hop, 0, kivo::kPadCenterReflect, kivo::kWindowPeriodicHann, rate,
                    classes);
  kivo::Spectrum window(fft, hop, 0, kivo::kPadCenterReflect, kivo::kWindowPeriodicHann);
  FftwFrames frames(fft, hop, window.Window(), n, true);
  PipelineTuning tuning(rate, fft, frames.Bins());
  kivo::MatrixFloat bank;
  std::vector<float> w;
  std::vector<float> chroma(static_cast<size_t>(frames.Frames()) * classes);
  float estimated = 0.0f;
  const auto pipeline = [&] {
    frames.Run(x);
    estimated = tuning.Run(frames);
    kivo::Chroma::BuildFilterbank(bank, rate, fft, classes,
                                  440.0f * std::pow(2.0f, estimated / classes));
    w = RowMajor(bank);
    Project(frames, w, classes, chroma);
    NormaliseClasses(chroma, frames.Frames(), classes);
  };
  // How far the two agree, once before the timing.
  pipeline();
  ours.Process(x.data(), n);
  float difference = 0.0f;
  if (ours.NumFrames() == frames.Frames()) {
    for (int f = 0; f < frames.Frames(); ++f) {
      for (int c = 0; c < classes; ++c) {
        difference = std::max(difference, std::fabs(ours.Output().At(f, c) -
                                                    chroma[static_cast<size_t>(f) * classes + c]));
      }
    }
  }
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        ours.Process(x.data(), n);
        return ours.NumFrames() == frames.Frames();
      },
      pipeline);
  state.counters["pipeline_tuning"] = estimated;
  state.counters["max_difference"] = difference;
}
BENCHMARK(BM_ChromaAgainstFloatPipeline)->UseManualTime()->Unit(benchmark::kMillisecond);

// Ours, tuning estimated, against the pipeline projecting at A440 only.
void BM_ChromaAgainstA440FloatPipeline(benchmark::State& state) {
  openblas_set_num_threads(1);
  const int rate = 44100, fft = 2048, hop = 512, classes = 12;
  const std::vector<float> x = MusicLike(rate);
  const int n = static_cast<int>(x.size());
  kivo::Chroma ours(fft, hop, 0, kivo::kPadCenterReflect, kivo::kWindowPeriodicHann, rate,
                    classes);
  kivo::MatrixFloat bank;
  kivo::Chroma::BuildFilterbank(bank, rate, fft, classes, 440.0f);
  const std::vector<float> w = RowMajor(bank);
  kivo::Spectrum window(fft, hop, 0, kivo::kPadCenterReflect, kivo::kWindowPeriodicHann);
  FftwFrames frames(fft, hop, window.Window(), n, true);
  std::vector<float> chroma(static_cast<size_t>(frames.Frames()) * classes);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        ours.Process(x.data(), n);
        return ours.NumFrames() == frames.Frames();
      },
      [&] {
        frames.Run(x);
        Project(frames, w, classes, chroma);
        NormaliseClasses(chroma, frames.Frames(), classes);
      });
}
BENCHMARK(BM_ChromaAgainstA440FloatPipeline)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
