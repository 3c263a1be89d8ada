#include "kivo_engine/src/audio/chroma.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

#include "kivo_engine/src/audio/log_filterbank_front_end.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace {

constexpr float kResolution = 0.01f;
constexpr float kPeakFmin = 150.0f;
constexpr float kPeakFmax = 4000.0f;
constexpr float kPeakThreshold = 0.1f;
constexpr float kA440 = 440.0f;
constexpr double kOctaveCentre = 5.0;
constexpr double kOctaveWidth = 2.0;
constexpr float kNormFloor = 1e-38f;

}  // namespace

Chroma::Chroma(int fft_len, int frame_shift, int window_len, int pad_type, int window_type,
               int sample_rate, int n_chroma)
    : FeatureExtractor(fft_len, frame_shift, window_len, pad_type, window_type, sample_rate),
      n_chroma_(n_chroma) {}

void Chroma::Process(const float* samples, int num_samples) {
  SpectrumProcessor spectrum(fft_len_, frame_shift_, window_len_, pad_type_, window_type_);
  if (pad_type_ < kPadCenterZeros || pad_type_ > kPadTail) {
    // The whole-signal transform says what is wrong with the pad type.
    spectrum.Process(samples, num_samples);
    Compute(spectrum.Output());
    return;
  }
  Reset();
  num_frames_ = 0;
  feature_dim_ = n_chroma_;
  const int frames = spectrum.NumFrames(num_samples);
  double seconds = 0.0;
  // One stretch of the spectrogram, timed.
  const auto stretch = [&](int first, int count) {
    const std::clock_t start = std::clock();
    spectrum.ProcessFrameRange(samples, num_samples, first, count);
    seconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    return spectrum.NumFrames() == count;
  };
  std::vector<std::pair<float, float>> peaks;
  bool fine = frames > 0;
  for (int first = 0; fine && first < frames; first += kStretchFrames) {
    const int count = std::min(kStretchFrames, frames - first);
    fine = stretch(first, count) && AddStretchPeaks(spectrum.Output(), &peaks);
  }
  KIVO_LOG(kLogInfo) << "  stft: " << seconds << "\n";
  KIVO_LOG(kLogInfo) << "chroma stft result: " << "\n";
  if (!fine || !StartStretches(peaks)) {
    output_.Release();
    return;
  }
  MatrixFloat whole(frames, n_chroma_);
  for (int first = 0; first < frames; first += kStretchFrames) {
    const int count = std::min(kStretchFrames, frames - first);
    const bool taken = stretch(first, count);
    if (taken) ComputeStretch(spectrum.Output());
    if (!taken || output_.NumRows() != count || output_.NumCols() != n_chroma_) {
      output_.Release();
      num_frames_ = 0;
      return;
    }
    for (int c = 0; c < n_chroma_; ++c) {
      std::copy_n(output_.ColumnPtr(c), count, whole.ColumnPtr(c) + first);
    }
  }
  output_ = whole;
  num_frames_ = frames;
}

bool Chroma::Takes(const MatrixFloat& spectrogram) const {
  return spectrogram.NumRows() > 0 && n_chroma_ >= 1 && sample_rate_ >= 1 && fft_len_ >= 2 &&
         spectrogram.NumCols() == fft_len_ / 2 + 1;
}

void Chroma::Compute(const MatrixFloat& spectrogram) {
  Reset();
  num_frames_ = 0;
  feature_dim_ = n_chroma_;
  std::vector<std::pair<float, float>> peaks;
  if (!AddStretchPeaks(spectrogram, &peaks) || !StartStretches(peaks)) return;
  ComputeStretch(spectrogram);
}

bool Chroma::AddStretchPeaks(const MatrixFloat& spectrogram,
                             std::vector<std::pair<float, float>>* peaks) const {
  if (!Takes(spectrogram)) return false;
  MatrixFloat power = spectrogram.Clone();
  for (int64_t c = 0; c < power.NumCols(); ++c) {
    float* column = power.ColumnPtr(c);
    for (int64_t f = 0; f < power.NumRows(); ++f) column[f] *= column[f];
  }
  AddTuningPeaks(power, sample_rate_, kPeakFmin, kPeakFmax, peaks);
  return true;
}

bool Chroma::StartStretches(const std::vector<std::pair<float, float>>& peaks) {
  float tuning = TuningOfPeaks(peaks, kResolution, n_chroma_);
  // Without a peak nothing says the input is out of tune.
  if (tuning == kNoPeak) tuning = 0.0f;
  const float a440 = kA440 * std::pow(2.0f, tuning / static_cast<float>(n_chroma_));
  BuildFilterbank(bank_, sample_rate_, fft_len_, n_chroma_, a440);
  return bank_.NumRows() > 0;
}

void Chroma::ComputeStretch(const MatrixFloat& spectrogram) {
  num_frames_ = 0;
  feature_dim_ = n_chroma_;
  if (!Takes(spectrogram) || bank_.NumRows() == 0) {
    output_.Release();
    return;
  }
  const int frames = static_cast<int>(spectrogram.NumRows());
  MatrixFloat power = spectrogram.Clone();
  for (int64_t c = 0; c < power.NumCols(); ++c) {
    float* column = power.ColumnPtr(c);
    for (int f = 0; f < frames; ++f) column[f] *= column[f];
  }
  const LogFilterbankFrontEnd apply(0);
  if (!apply.Apply(power, bank_, output_)) return;
  // Frames without energy stay 0 rather than being divided by it.
  for (int f = 0; f < frames; ++f) {
    float m = -1e8f;
    for (int c = 0; c < n_chroma_; ++c) m = std::max(m, output_.At(f, c));
    // The floor is a denormal, which a flush-to-zero mode reads as 0.
    if (!(m >= kNormFloor) || m <= 0.0f) m = 1.0f;
    for (int c = 0; c < n_chroma_; ++c) output_.At(f, c) /= m;
  }
  num_frames_ = frames;
}

float Chroma::EstimateTuning(const MatrixFloat& power, int sample_rate, int bins_per_octave,
                             float resolution, float fmin, float fmax) const {
  std::vector<std::pair<float, float>> peaks;
  AddTuningPeaks(power, sample_rate, fmin, fmax, &peaks);
  return TuningOfPeaks(std::move(peaks), resolution, bins_per_octave);
}

void Chroma::AddTuningPeaks(const MatrixFloat& power, int sample_rate, float fmin, float fmax,
                            std::vector<std::pair<float, float>>* peaks) const {
  MatrixFloat magnitudes, pitches;
  PitchTrack(power, magnitudes, pitches, sample_rate, fmin, fmax);
  for (int64_t f = 0; f < pitches.NumRows(); ++f) {
    for (int64_t k = 0; k < pitches.NumCols(); ++k) {
      if (pitches.At(f, k) > 0.0f) peaks->emplace_back(magnitudes.At(f, k), pitches.At(f, k));
    }
  }
}

float Chroma::TuningOfPeaks(std::vector<std::pair<float, float>> peaks, float resolution,
                            int bins_per_octave) {
  // The stronger half of the peaks, by magnitude; equal ones in frame order.
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<float> strong;
  for (size_t i = peaks.size() / 2; i < peaks.size(); ++i) strong.push_back(peaks[i].second);
  return PitchTuning(strong, resolution, bins_per_octave);
}

void Chroma::PitchTrack(const MatrixFloat& power, MatrixFloat& magnitudes, MatrixFloat& pitches,
                        int sample_rate, float fmin, float fmax) const {
  const int frames = static_cast<int>(power.NumRows());
  const int bins = static_cast<int>(power.NumCols());
  magnitudes.Resize(frames, bins);
  pitches.Resize(frames, bins);
  if (frames == 0 || bins < 3 || fft_len_ < 1) return;
  fmin = std::max(fmin, 0.0f);
  fmax = std::min(fmax, static_cast<float>(sample_rate / 2));
  std::vector<char> eligible(static_cast<size_t>(bins));
  for (int k = 0; k < bins; ++k) {
    const float f = static_cast<float>(static_cast<double>(k) * (sample_rate / 2) / (bins - 1));
    eligible[static_cast<size_t>(k)] = fmin <= f && f < fmax;
  }
  std::vector<float> kept(static_cast<size_t>(bins));
  for (int t = 0; t < frames; ++t) {
    float ref = -1e-8f;
    for (int k = 0; k < bins; ++k) ref = std::max(ref, power.At(t, k));
    ref *= kPeakThreshold;
    for (int k = 0; k < bins; ++k) {
      const float s = power.At(t, k);
      kept[static_cast<size_t>(k)] = s <= ref ? 0.0f : s;
    }
    for (int k = 1; k < bins - 1; ++k) {
      if (!eligible[static_cast<size_t>(k)]) continue;
      const float here = kept[static_cast<size_t>(k)];
      if (!(here > kept[static_cast<size_t>(k) - 1] && here >= kept[static_cast<size_t>(k) + 1])) {
        continue;
      }
      const float below = power.At(t, k - 1);
      const float centre = power.At(t, k);
      const float above = power.At(t, k + 1);
      const float avg = 0.5f * (above - below);
      float shift = 2.0f * centre - above - below;
      if (std::fabs(static_cast<double>(shift)) < 2.2250738585072014e-308) shift += 1.0f;
      shift = avg / shift;
      const float dskew = 0.5f * avg * shift;
      pitches.At(t, k) = (static_cast<float>(k) + shift) * static_cast<float>(sample_rate) /
                         static_cast<float>(fft_len_);
      magnitudes.At(t, k) = centre + dskew;
    }
  }
}

float Chroma::PitchTuning(const std::vector<float>& frequencies, float resolution,
                          int bins_per_octave) {
  if (frequencies.empty() || !(resolution > 0.0f) || resolution > 1.0f) return kNoPeak;
  const int edges = static_cast<int>(std::ceil(1.0 / static_cast<double>(resolution))) + 1;
  std::vector<float> edge(static_cast<size_t>(edges));
  for (int i = 0; i < edges; ++i) edge[static_cast<size_t>(i)] = i * resolution - 0.5f;
  std::vector<int> counts(static_cast<size_t>(edges - 1), 0);
  for (const float f : frequencies) {
    const float octaves = std::log2(f / (kA440 / 16.0f));
    const float position = static_cast<float>(bins_per_octave) * octaves;
    float residual = position - std::trunc(position);
    if (residual >= 0.5f) residual -= 1.0f;
    for (int j = 1; j < edges; ++j) {
      if (residual < edge[static_cast<size_t>(j)]) {
        ++counts[static_cast<size_t>(j) - 1];
        break;
      }
    }
  }
  const size_t best =
      static_cast<size_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
  return edge[best];
}

void Chroma::BuildFilterbank(MatrixFloat& out, int sample_rate, int fft_len, int n_chroma,
                             float a440) {
  out.Release();
  if (sample_rate < 1 || fft_len < 2 || n_chroma < 1 || !(a440 > 0.0f)) return;
  const int n = fft_len;
  const double classes = n_chroma;
  std::vector<double> frq(static_cast<size_t>(n));
  for (int i = 1; i < n; ++i) {
    const double f = static_cast<double>(sample_rate) / n * i;
    frq[static_cast<size_t>(i)] = classes * std::log2(f / (a440 / 16.0));
  }
  // The 0 Hz bin sits 1.5 octaves below bin 1.
  frq[0] = frq[1] - 1.5 * classes;
  std::vector<double> width(static_cast<size_t>(n), 1.0);
  for (int i = 0; i + 1 < n; ++i) {
    width[static_cast<size_t>(i)] =
        std::max(frq[static_cast<size_t>(i) + 1] - frq[static_cast<size_t>(i)], 1.0);
  }
  const int rows = n / 2 + 1;
  out.Resize(rows, n_chroma);
  const int half = n_chroma / 2;
  std::vector<double> weights(static_cast<size_t>(n_chroma));
  for (int i = 0; i < rows; ++i) {
    const double position = frq[static_cast<size_t>(i)];
    double norm = 0.0;
    for (int c = 0; c < n_chroma; ++c) {
      const double e = position - c + half + 10.0 * classes;
      const double d = e - classes * std::trunc(e / classes) - half;
      const double x = 2.0 * d / width[static_cast<size_t>(i)];
      weights[static_cast<size_t>(c)] = std::exp(-0.5 * x * x);
      norm += weights[static_cast<size_t>(c)] * weights[static_cast<size_t>(c)];
    }
    norm = std::sqrt(norm);
    if (!(norm >= kNormFloor)) norm = 1.0;
    const double octave = (position / classes - kOctaveCentre) / kOctaveWidth;
    const double octave_weight = std::exp(-0.5 * octave * octave);
    for (int c = 0; c < n_chroma; ++c) {
      const int column = ((c - 3) % n_chroma + n_chroma) % n_chroma;
      out.At(i, column) =
          static_cast<float>(weights[static_cast<size_t>(c)] / norm * octave_weight);
    }
  }
}

}  // namespace kivo
