#include "kivo_engine/src/audio/chroma.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

#include "common_util/cpu_features.h"
#include "kivo_engine/src/audio/log_filterbank_front_end.h"
#include "kivo_engine/src/audio/real_fft.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/common/log_message.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
  SpectrumProcessor processor(fft_len_, frame_shift_, window_len_, pad_type_, window_type_);
  if (pad_type_ < kPadCenterZeros || pad_type_ > kPadTail) {
    // The whole-signal transform says what is wrong with the pad type.
    processor.Process(samples, num_samples);
    Compute(processor.Output());
    return;
  }
  Reset();
  num_frames_ = 0;
  feature_dim_ = n_chroma_;
  Spectrum& spectrum = processor.spectrum();
  const int frames = spectrum.NumFrames(num_samples);
  const int bins = spectrum.NumBins();
  if (frames <= 0 || n_chroma_ < 1 || sample_rate_ < 1 || fft_len_ < 2 ||
      bins != fft_len_ / 2 + 1) {
    return;
  }
  // Each frame's bins are read where the transform left them: first for
  // the tuning's peaks, which every frame adds to, then for the classes.
  // The frames' powers are kept for the second pass while they take no more
  // than three times the input (a frame hop of a quarter frame takes two);
  // otherwise the frames are transformed again, so that no call holds more.
  // They are taken kLanes frames a block, each bin's values of the block's
  // frames side by side, so that a block's peaks are searched and its
  // classes summed at once.
  const int64_t blocks = (static_cast<int64_t>(frames) + kLanes - 1) / kLanes;
  const size_t block_size = static_cast<size_t>(kLanes) * bins;
  const bool keep = blocks * kLanes * bins <= 3 * static_cast<int64_t>(num_samples);
  std::vector<float> kept(keep ? static_cast<size_t>(blocks) * block_size : block_size);
  // The block's frames a row each, as their powers come.
  std::vector<float> rows(block_size);
  std::vector<std::pair<float, float>> peaks;
  const PeakBins eligible = EligibleBins(bins, sample_rate_, kPeakFmin, kPeakFmax);
  std::vector<unsigned char> hits(static_cast<size_t>(bins));
  // Frame f's power into its row; the block, when f ends it, into its
  // lanes, and its first `lanes` frames then handed to done(block, at,
  // lanes).
  const auto add = [&](int f, const float* b, auto&& done) {
    const int lane = f % kLanes;
    PowerOfBins(b, bins, rows.data() + static_cast<size_t>(lane) * bins);
    if (lane != kLanes - 1 && f != frames - 1) return;
    const int at = f - lane;
    float* block = kept.data() + (keep ? static_cast<size_t>(at / kLanes) * block_size : 0);
    Interleave(rows.data(), bins, block);
    done(block, at, lane + 1);
  };
  bool fine = true;
  const std::clock_t start = std::clock();
  for (int first = 0; fine && first < frames; first += kStretchFrames) {
    const int count = std::min(kStretchFrames, frames - first);
    fine = spectrum.VisitFrames(samples, num_samples, first, count, [&](int k, const float* b) {
      add(first + k, b, [&](const float* block, int, int lanes) {
        if (bins >= 3) BlockPeaks(block, bins, lanes, sample_rate_, eligible, hits.data(), &peaks);
      });
    });
  }
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  KIVO_LOG(kLogInfo) << "  stft: " << seconds << "\n";
  KIVO_LOG(kLogInfo) << "chroma stft result: " << "\n";
  if (!fine || !StartStretches(peaks)) {
    output_.Release();
    return;
  }
  MatrixFloat whole(frames, n_chroma_);
  const auto classes = [&](const float* block, int at, int lanes) {
    ClassesOfBlock(block, lanes, whole.ElementPtr(at, 0), whole.Stride());
  };
  if (keep) {
    for (int f = 0; f < frames; f += kLanes) {
      classes(kept.data() + static_cast<size_t>(f / kLanes) * block_size, f,
              std::min(kLanes, frames - f));
    }
  } else {
    for (int first = 0; first < frames; first += kStretchFrames) {
      const int count = std::min(kStretchFrames, frames - first);
      spectrum.VisitFrames(samples, num_samples, first, count,
                           [&](int k, const float* b) { add(first + k, b, classes); });
    }
  }
  output_ = whole;
  num_frames_ = frames;
}

void Chroma::PowerOfBins(const float* bins, int count, float* power) {
  RealFft::MagnitudesOfBins(bins, count, power, true);
}

namespace {

#if defined(__x86_64__)
// Whether the AVX2 loops may run: chosen once.
bool WideLoops() {
  static const bool wide = kivocore::cpuFeatures().avx2;
  return wide;
}

// Eight rows of `bins` values into the lanes of block, eight bins at a
// time through an 8 x 8 transpose in registers; returns the bins done.
__attribute__((target("avx2"))) int InterleaveAvx2(const float* rows, int bins, float* block) {
  int k = 0;
  for (; k + 8 <= bins; k += 8) {
    __m256 r[8];
    for (int l = 0; l < 8; ++l) r[l] = _mm256_loadu_ps(rows + static_cast<size_t>(l) * bins + k);
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
    const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
    const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    float* out = block + static_cast<size_t>(k) * 8;
    _mm256_storeu_ps(out + 0, _mm256_permute2f128_ps(u0, u4, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(u1, u5, 0x20));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(u2, u6, 0x20));
    _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(u3, u7, 0x20));
    _mm256_storeu_ps(out + 32, _mm256_permute2f128_ps(u0, u4, 0x31));
    _mm256_storeu_ps(out + 40, _mm256_permute2f128_ps(u1, u5, 0x31));
    _mm256_storeu_ps(out + 48, _mm256_permute2f128_ps(u2, u6, 0x31));
    _mm256_storeu_ps(out + 56, _mm256_permute2f128_ps(u3, u7, 0x31));
  }
  return k;
}

// A bin's eight lanes, those at or under ref read as 0.
__attribute__((target("avx2"), always_inline)) inline __m256 KeptAvx2(const float* lanes,
                                                                      __m256 ref) {
  const __m256 p = _mm256_loadu_ps(lanes);
  return _mm256_andnot_ps(_mm256_cmp_ps(p, ref, _CMP_LE_OQ), p);
}

// Each lane's largest value over the bins (-1e-8 at least; a value that is
// not a number is passed over, as std::max passes it), times the peaks'
// threshold, to refs; then hits[k] for the bins from first to end: bit l
// set where lane l's bin k is a peak (above the threshold, above the bin
// below and not below the bin above, those at or under the threshold read
// as 0).
__attribute__((target("avx2"))) void BlockHitsAvx2(const float* block, int bins, int first,
                                                   int end, float threshold, float* refs,
                                                   unsigned char* hits) {
  __m256 top[4];
  for (__m256& t : top) t = _mm256_set1_ps(-1e-8f);
  int k = 0;
  for (; k + 4 <= bins; k += 4) {
    for (int j = 0; j < 4; ++j) {
      // maxps keeps its second operand when the first is not a number.
      top[j] = _mm256_max_ps(_mm256_loadu_ps(block + static_cast<size_t>(k + j) * 8), top[j]);
    }
  }
  for (; k < bins; ++k) {
    top[0] = _mm256_max_ps(_mm256_loadu_ps(block + static_cast<size_t>(k) * 8), top[0]);
  }
  // The running maxima are never not a number, so their order is free.
  const __m256 ref = _mm256_mul_ps(
      _mm256_max_ps(_mm256_max_ps(top[0], top[1]), _mm256_max_ps(top[2], top[3])),
      _mm256_set1_ps(threshold));
  _mm256_storeu_ps(refs, ref);
  for (k = first; k < end; ++k) {
    const __m256 here = KeptAvx2(block + static_cast<size_t>(k) * 8, ref);
    const __m256 peak =
        _mm256_and_ps(_mm256_cmp_ps(here, KeptAvx2(block + static_cast<size_t>(k - 1) * 8, ref),
                                    _CMP_GT_OQ),
                      _mm256_cmp_ps(here, KeptAvx2(block + static_cast<size_t>(k + 1) * 8, ref),
                                    _CMP_GE_OQ));
    hits[k] = static_cast<unsigned char>(_mm256_movemask_ps(peak));
  }
}
#endif

}  // namespace

void Chroma::Interleave(const float* rows, int bins, float* block) {
  int k = 0;
#if defined(__x86_64__)
  if (kLanes == 8 && WideLoops()) k = InterleaveAvx2(rows, bins, block);
#endif
  for (; k < bins; ++k) {
    for (int l = 0; l < kLanes; ++l) {
      block[static_cast<size_t>(k) * kLanes + l] = rows[static_cast<size_t>(l) * bins + k];
    }
  }
}

void Chroma::BlockPeaks(const float* block, int bins, int lanes, int sample_rate,
                        const PeakBins& eligible, unsigned char* hits,
                        std::vector<std::pair<float, float>>* peaks) const {
  const int first = std::max(eligible.first, 1);
  const int end = std::min(eligible.end, bins - 1);
  float refs[kLanes];
#if defined(__x86_64__)
  if (kLanes == 8 && WideLoops()) {
    BlockHitsAvx2(block, bins, first, end, kPeakThreshold, refs, hits);
  } else
#endif
  {
    // As FramePeaks finds them, every lane at once.
    std::fill_n(refs, kLanes, -1e-8f);
    for (int k = 0; k < bins; ++k) {
      const float* p = block + static_cast<size_t>(k) * kLanes;
      for (int l = 0; l < kLanes; ++l) refs[l] = std::max(refs[l], p[l]);
    }
    for (float& ref : refs) ref *= kPeakThreshold;
    float below[kLanes], here[kLanes], above[kLanes];
    const auto kept = [&](int bin, float* out) {
      const float* p = block + static_cast<size_t>(bin) * kLanes;
      for (int l = 0; l < kLanes; ++l) out[l] = p[l] <= refs[l] ? 0.0f : p[l];
    };
    if (first < end) {
      kept(first - 1, below);
      kept(first, here);
    }
    for (int k = first; k < end; ++k) {
      kept(k + 1, above);
      unsigned bits = 0;
      for (int l = 0; l < kLanes; ++l) {
        bits |= static_cast<unsigned>(here[l] > below[l] && here[l] >= above[l]) << l;
      }
      hits[k] = static_cast<unsigned char>(bits);
      std::copy_n(here, kLanes, below);
      std::copy_n(above, kLanes, here);
    }
  }
  // Frame by frame, each frame's peaks in bin order, as FramePeaks gives
  // them.
  for (int l = 0; l < lanes; ++l) {
    for (int k = first; k < end; ++k) {
      if (!((hits[k] >> l) & 1u) || !eligible.mask[static_cast<size_t>(k)]) continue;
      const auto [magnitude, pitch] =
          Interpolated(block[static_cast<size_t>(k - 1) * kLanes + l],
                       block[static_cast<size_t>(k) * kLanes + l],
                       block[static_cast<size_t>(k + 1) * kLanes + l], k, sample_rate);
      peaks->emplace_back(magnitude, pitch);
    }
  }
}

std::pair<float, float> Chroma::Interpolated(float below, float centre, float above, int k,
                                             int sample_rate) const {
  const float avg = 0.5f * (above - below);
  float shift = 2.0f * centre - above - below;
  if (std::fabs(static_cast<double>(shift)) < 2.2250738585072014e-308) shift += 1.0f;
  shift = avg / shift;
  const float dskew = 0.5f * avg * shift;
  return {centre + dskew, (static_cast<float>(k) + shift) * static_cast<float>(sample_rate) /
                              static_cast<float>(fft_len_)};
}

namespace {

// sums[c x kLanes + l] = the sum over bins k, in bin order, of
// rows[k x classes + c] x block[k x kLanes + l]: each class of each frame as
// a frame at a time sums it, a product then a sum per bin.
void SumBlock(const float* block, const float* rows, int bins, int classes, float* sums) {
  constexpr int kLanes = Chroma::kLanes;
  if (classes == 12) {
    // Four lanes at a time, their sums held in registers.
    typedef float Lanes4 __attribute__((vector_size(16)));
    for (int half = 0; half < kLanes; half += 4) {
      Lanes4 acc[12];
      for (Lanes4& a : acc) a = Lanes4{0.0f, 0.0f, 0.0f, 0.0f};
      for (int k = 0; k < bins; ++k) {
        Lanes4 p;
        std::memcpy(&p, block + static_cast<size_t>(k) * kLanes + half, sizeof(p));
        const float* weights = rows + static_cast<size_t>(k) * 12;
        for (int c = 0; c < 12; ++c) acc[c] += weights[c] * p;
      }
      for (int c = 0; c < 12; ++c) std::memcpy(sums + c * kLanes + half, &acc[c], sizeof(acc[c]));
    }
    return;
  }
  std::fill(sums, sums + static_cast<size_t>(classes) * kLanes, 0.0f);
  for (int k = 0; k < bins; ++k) {
    const float* p = block + static_cast<size_t>(k) * kLanes;
    const float* weights = rows + static_cast<size_t>(k) * classes;
    for (int c = 0; c < classes; ++c) {
      const float w = weights[c];
      float* s = sums + static_cast<size_t>(c) * kLanes;
      for (int l = 0; l < kLanes; ++l) s[l] += w * p[l];
    }
  }
}

#if defined(__x86_64__)
// The same for 12 classes, the block's eight frames a register: twelve
// independent sums, no fused products.
__attribute__((target("avx2"))) void SumBlock12Avx2(const float* block, const float* rows,
                                                    int bins, float* sums) {
  static_assert(Chroma::kLanes == 8, "a frame a lane of one register");
  __m256 acc[12];
  for (__m256& a : acc) a = _mm256_setzero_ps();
  for (int k = 0; k < bins; ++k) {
    const __m256 p = _mm256_loadu_ps(block + static_cast<size_t>(k) * 8);
    const float* w = rows + static_cast<size_t>(k) * 12;
    for (int c = 0; c < 12; ++c) {
      acc[c] = _mm256_add_ps(acc[c], _mm256_mul_ps(_mm256_broadcast_ss(w + c), p));
    }
  }
  for (int c = 0; c < 12; ++c) _mm256_storeu_ps(sums + c * 8, acc[c]);
}
#endif

}  // namespace

void Chroma::ClassesOfBlock(const float* block, int lanes, float* out, int64_t stride) const {
  const int bins = static_cast<int>(bank_.NumRows());
  const int classes = n_chroma_;
  // As the bank's product over a spectrogram (each class summed in bin
  // order), every class of the block's frames at once from the bank a bin
  // a row. A zero weight adds an exact 0 to a finite power.
  float* sums = class_sums_.data();
#if defined(__x86_64__)
  if (classes == 12 && WideLoops()) {
    SumBlock12Avx2(block, bank_rows_.data(), bins, sums);
  } else {
    SumBlock(block, bank_rows_.data(), bins, classes, sums);
  }
#else
  SumBlock(block, bank_rows_.data(), bins, classes, sums);
#endif
  for (int l = 0; l < lanes; ++l) {
    float m = -1e8f;
    for (int c = 0; c < classes; ++c) m = std::max(m, sums[c * kLanes + l]);
    // The floor is a denormal, which a flush-to-zero mode reads as 0; a
    // frame without energy stays 0 rather than being divided by it.
    if (!(m >= kNormFloor) || m <= 0.0f) m = 1.0f;
    for (int c = 0; c < classes; ++c) out[l + c * stride] = sums[c * kLanes + l] / m;
  }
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
  if (bank_.NumRows() == 0) return false;
  bank_rows_.resize(static_cast<size_t>(bank_.NumRows()) * n_chroma_);
  for (int64_t k = 0; k < bank_.NumRows(); ++k) {
    for (int c = 0; c < n_chroma_; ++c) {
      bank_rows_[static_cast<size_t>(k) * n_chroma_ + c] = bank_.At(k, c);
    }
  }
  class_sums_.assign(static_cast<size_t>(n_chroma_) * kLanes, 0.0f);
  return true;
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
  const int frames = static_cast<int>(power.NumRows());
  const int bins = static_cast<int>(power.NumCols());
  if (frames == 0 || bins < 3 || fft_len_ < 1) return;
  const PeakBins eligible = EligibleBins(bins, sample_rate, fmin, fmax);
  // A frame at a time, its bins gathered from the columns into one row.
  std::vector<float> row(static_cast<size_t>(bins));
  for (int t = 0; t < frames; ++t) {
    for (int k = 0; k < bins; ++k) row[static_cast<size_t>(k)] = power.At(t, k);
    FramePeaks(row.data(), bins, sample_rate, eligible,
               [&](int, float magnitude, float pitch) { peaks->emplace_back(magnitude, pitch); });
  }
}

float Chroma::TuningOfPeaks(std::vector<std::pair<float, float>> peaks, float resolution,
                            int bins_per_octave) {
  // The stronger half of the peaks, by magnitude: those from position
  // size / 2 on when they are sorted stably, so that equal ones keep their
  // frame order.
  const size_t half = peaks.size() / 2;
  std::vector<float> strong;
  const bool ordered = std::none_of(peaks.begin(), peaks.end(),
                                    [](const auto& p) { return std::isnan(p.first); });
  if (!ordered || peaks.empty()) {
    // A magnitude that is not a number has no place in the order; the sort
    // places it as it may.
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = half; i < peaks.size(); ++i) strong.push_back(peaks[i].second);
    return PitchTuning(strong, resolution, bins_per_octave);
  }
  // The histogram counts the same whatever their order, so the half is
  // chosen without the sort: every peak above the magnitude at position
  // half, and of those equal to it the ones the stable order puts from
  // half on, the last in frame order.
  std::vector<float> magnitudes(peaks.size());
  for (size_t i = 0; i < peaks.size(); ++i) magnitudes[i] = peaks[i].first;
  std::nth_element(magnitudes.begin(), magnitudes.begin() + static_cast<std::ptrdiff_t>(half),
                   magnitudes.end());
  const float middle = magnitudes[half];
  size_t below = 0;
  for (const auto& p : peaks) below += p.first < middle;
  size_t skipped = half - below;
  strong.reserve(peaks.size() - half);
  for (const auto& p : peaks) {
    if (p.first > middle) {
      strong.push_back(p.second);
    } else if (p.first == middle) {
      if (skipped > 0) {
        --skipped;
      } else {
        strong.push_back(p.second);
      }
    }
  }
  return PitchTuning(strong, resolution, bins_per_octave);
}

Chroma::PeakBins Chroma::EligibleBins(int bins, int sample_rate, float fmin, float fmax) {
  fmin = std::max(fmin, 0.0f);
  fmax = std::min(fmax, static_cast<float>(sample_rate / 2));
  PeakBins eligible;
  eligible.mask.assign(static_cast<size_t>(std::max(bins, 0)), 0);
  for (int k = 0; k < bins; ++k) {
    const float f = static_cast<float>(static_cast<double>(k) * (sample_rate / 2) / (bins - 1));
    eligible.mask[static_cast<size_t>(k)] = fmin <= f && f < fmax;
    if (eligible.mask[static_cast<size_t>(k)]) {
      if (eligible.end == 0) eligible.first = k;
      eligible.end = k + 1;
    }
  }
  return eligible;
}

template <class Found>
void Chroma::FramePeaks(const float* power, int bins, int sample_rate, const PeakBins& eligible,
                        Found&& found) const {
  // The frame's largest value in eight running maxima, which a chain of
  // one would hold up; a value that is not a number is passed over either
  // way.
  float tops[8];
  std::fill_n(tops, 8, -1e-8f);
  int k = 0;
  for (; k + 8 <= bins; k += 8) {
    for (int j = 0; j < 8; ++j) tops[j] = std::max(tops[j], power[k + j]);
  }
  for (; k < bins; ++k) tops[0] = std::max(tops[0], power[k]);
  float ref = tops[0];
  for (int j = 1; j < 8; ++j) ref = std::max(ref, tops[j]);
  ref *= kPeakThreshold;
  // A bin at or below a tenth of the frame's largest counts as 0 when it is
  // compared with its neighbours.
  const auto kept = [&](int k) { return power[k] <= ref ? 0.0f : power[k]; };
  const int end = std::min(eligible.end, bins - 1);
  for (k = std::max(eligible.first, 1); k < end; ++k) {
    if (!eligible.mask[static_cast<size_t>(k)]) continue;
    const float here = kept(k);
    if (!(here > kept(k - 1) && here >= kept(k + 1))) continue;
    const auto [magnitude, pitch] =
        Interpolated(power[k - 1], power[k], power[k + 1], k, sample_rate);
    found(k, magnitude, pitch);
  }
}

void Chroma::PitchTrack(const MatrixFloat& power, MatrixFloat& magnitudes, MatrixFloat& pitches,
                        int sample_rate, float fmin, float fmax) const {
  const int frames = static_cast<int>(power.NumRows());
  const int bins = static_cast<int>(power.NumCols());
  magnitudes.Resize(frames, bins);
  pitches.Resize(frames, bins);
  if (frames == 0 || bins < 3 || fft_len_ < 1) return;
  const PeakBins eligible = EligibleBins(bins, sample_rate, fmin, fmax);
  std::vector<float> row(static_cast<size_t>(bins));
  for (int t = 0; t < frames; ++t) {
    for (int k = 0; k < bins; ++k) row[static_cast<size_t>(k)] = power.At(t, k);
    FramePeaks(row.data(), bins, sample_rate, eligible, [&](int k, float magnitude, float pitch) {
      magnitudes.At(t, k) = magnitude;
      pitches.At(t, k) = pitch;
    });
  }
}

float Chroma::PitchTuning(const std::vector<float>& frequencies, float resolution,
                          int bins_per_octave) {
  if (frequencies.empty() || !(resolution > 0.0f) || resolution > 1.0f) return kNoPeak;
  const int edges = static_cast<int>(std::ceil(1.0 / static_cast<double>(resolution))) + 1;
  std::vector<float> edge(static_cast<size_t>(edges));
  for (int i = 0; i < edges; ++i) edge[static_cast<size_t>(i)] = i * resolution - 0.5f;
  std::vector<int> counts(static_cast<size_t>(edges - 1), 0);
  const float last = edge[static_cast<size_t>(edges) - 1];
  for (const float f : frequencies) {
    const float octaves = std::log2(f / (kA440 / 16.0f));
    const float position = static_cast<float>(bins_per_octave) * octaves;
    float residual = position - std::trunc(position);
    if (residual >= 0.5f) residual -= 1.0f;
    // Counted in bin j - 1 for the first edge j from 1 on above it; none
    // is above a residual at or past the last edge, or not a number.
    if (!(residual < last)) continue;
    // The grid says where to look; the edges themselves decide.
    const float guess = std::floor((residual + 0.5f) / resolution);
    int j = guess < 0.0f ? 1 : guess >= static_cast<float>(edges - 2)
                                   ? edges - 1
                                   : static_cast<int>(guess) + 1;
    while (j > 1 && residual < edge[static_cast<size_t>(j) - 1]) --j;
    while (!(residual < edge[static_cast<size_t>(j)])) ++j;
    ++counts[static_cast<size_t>(j) - 1];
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
