/*
 * Turns a whole signal into smoothed, coarsely quantised pitch-class energies. Process drives the
 * chain: ChromaCqt cleans the samples, halves them octave by octave and calls Cqt, which runs one
 * small filter basis over all the copies; CqToChroma then folds the bins onto classes, and the
 * result is normalised, quantised, smoothed and normalised again. Those stages are static or const
 * and pass matrices by value or reference, so the state carried between calls is the sample rate,
 * the tuning and work_. Reset sets the rate to 0, so it has to be set again before the next
 * Process. Most failures travel upwards as an empty matrix or a length of 0, and end as an empty
 * output.
 */
#include "kivo_engine/src/audio/chroma_cens.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "common_util/finite_samples.h"
#include "kivo_engine/src/audio/chroma.h"
#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/time_profiler.h"
#include "kivo_engine/src/common/window_functions.h"

namespace kivo {
namespace {

// Quantisation steps of the normalised chroma, each worth a quarter.
constexpr float kSteps[] = {0.4f, 0.2f, 0.1f, 0.05f};
constexpr float kStepWeight = 0.25f;
constexpr float kFilterScale = 1.0f;
constexpr int kFilterNorm = 1;
constexpr float kSparsity = 0.01f;
constexpr int kCqtPad = kPadCenterReflect;
constexpr int kTuningFft = 2048;
constexpr float kTuningResolution = 0.01f;
constexpr float kTuningFmin = 150.0f;
constexpr float kTuningFmax = 4000.0f;
// Longest basis transform (a filter of 2^20 samples is far below any
// usable fmin).
constexpr int kMaxFft = 1 << 20;

// The remainder of a negative number is negative in C++, so the divisor is added and the remainder
// taken once more: -1 with b = 12 gives -1, then 11, then 11. b must be positive.
int NonNegativeMod(int64_t a, int b) { return static_cast<int>(((a % b) + b) % b); }

// The exact comparison works because the marker is a constant handed through unchanged. The
// constructor already resolves it; Cqt and CqToChroma do so again because they are public and can
// be called directly with the marker.
float EffectiveFmin(float fmin) {
  return fmin == ChromaCens::kDefaultFmin ? ChromaCens::kC1 : fmin;
}

// The tuning of y (a fraction of a bin) from the peaks of its 2048-point
// spectrogram; a signal without a usable peak is taken as in tune.
float EstimateTuning(const std::vector<float>& y, int sample_rate, int hop, int bins_per_octave) {
  // The spectrogram a stretch of frames at a time: the peaks are each
  // frame's own, only their tuning is the whole signal's.
  SpectrumProcessor spectrum(kTuningFft, hop, kTuningFft, kPadCenterReflect, kWindowPeriodicHann);
  const Chroma chroma(kTuningFft, hop, 0, 0, 0, sample_rate, 12);
  const int n = static_cast<int>(y.size());
  const int frames = spectrum.NumFrames(n);
  std::vector<std::pair<float, float>> peaks;
  for (int first = 0; first < frames; first += ChromaCens::kStretchFrames) {
    const int count = std::min(ChromaCens::kStretchFrames, frames - first);
    spectrum.ProcessFrameRange(y.data(), n, first, count);
    chroma.AddTuningPeaks(spectrum.Output(), sample_rate, kTuningFmin, kTuningFmax, &peaks);
  }
  const float tuning = Chroma::TuningOfPeaks(std::move(peaks), kTuningResolution, bins_per_octave);
  // No peak says nothing about the tuning; taking the "no peak" answer as
  // a tuning would shift every class by a whole bin.
  return tuning == Chroma::kNoPeak ? 0.0f : tuning;
}

}  // namespace

ChromaCens::ChromaCens(int hop_length, int n_chroma, int n_octaves, int bins_per_octave, int norm,
                       int win_len_smooth, float fmin)
    : FeatureExtractor(1024, 441, 0, 0, 0, 16000),
      hop_length_(hop_length),
      n_chroma_(n_chroma),
      n_octaves_(n_octaves),
      bins_per_octave_(bins_per_octave),
      norm_(norm),
      win_len_smooth_(win_len_smooth),
      fmin_(EffectiveFmin(fmin)),
      resampler_(std::make_shared<const Resampler>()) {
  sample_rate_ = 44100;
  // The order matters: n_octaves is bounded before it is used as a shift count, since a negative
  // or too large shift is undefined. The shift itself checks the hop of the lowest octave: 512
  // with 7 octaves leaves 4, while 64 would leave 0 and is refused. The finite check keeps an
  // infinite or NaN fmin out of the later logarithms.
  valid_ = n_chroma >= 1 && bins_per_octave >= 1 && n_octaves >= 1 && n_octaves <= 24 &&
           hop_length >= 1 && (hop_length >> n_octaves) >= 1 && norm >= 1 && win_len_smooth >= 0 &&
           win_len_smooth <= (1 << 20) && std::isfinite(fmin_) && fmin_ > 0.0f;
  if (!valid_) {
    KIVO_LOG(kLogError) << "ChromaCens: unusable settings (hop " << hop_length << ", n_chroma "
                        << n_chroma << ", n_octaves " << n_octaves << ", bins_per_octave "
                        << bins_per_octave << ", norm " << norm << ", win_len_smooth "
                        << win_len_smooth << ", fmin " << fmin << ").\n";
  }
}

void ChromaCens::Reset() {
  FeatureExtractor::Reset();
  sample_rate_ = 0;
  tuning_ = 0.0f;
  work_.Release();
}

// The extra 0.5 puts the limit half a bin above the centre of the highest bin, which is where that
// centre lands with a tuning of +0.5. With fmin 32.703, 7 octaves and 12 bins per octave the
// exponent is 83.5 / 12, giving about 4067 Hz.
double ChromaCens::TopBinHz() const {
  const int n_bins = n_octaves_ * bins_per_octave_;
  return fmin_ * std::pow(2.0, (n_bins - 1 + 0.5) / bins_per_octave_);
}

bool ChromaCens::SampleRateUsable(int sample_rate) const {
  // Cqt builds its filters for half the sample rate, whose own Nyquist limit is a quarter of the
  // full rate. A top bin at about 4067 Hz therefore needs a rate above roughly 16267 Hz: 22050
  // passes and 16000 does not.
  return sample_rate >= 1 && TopBinHz() < sample_rate / 4.0;
}

void ChromaCens::Process(const float* samples, int num_samples) {
  // The base class's Reset is called rather than this class's own, which would also set the sample
  // rate to 0 and make the check below refuse every signal.
  FeatureExtractor::Reset();
  work_.Release();
  if (!valid_ || samples == nullptr || num_samples < 1) return;
  if (!SampleRateUsable(sample_rate_)) {
    KIVO_LOG(kLogError) << "ChromaCens: sample rate " << sample_rate_
                        << " cannot hold the top CQT bin (" << TopBinHz()
                        << " Hz); set the rate before Process.\n";
    return;
  }
  // The threshold of 0 changes nothing here, since the chroma values are sums of magnitudes and
  // cannot be negative. The result has one row per class and one column per frame, and keeps that
  // layout until the final transpose.
  work_ = ChromaCqt(samples, num_samples, sample_rate_, hop_length_, n_octaves_, bins_per_octave_,
                    fmin_, tuning_, n_chroma_, 0.0f);
  MatrixFloat& c = work_;
  const int64_t frames = c.NumCols();
  if (frames == 0) return;
  // Dividing by the plain sum turns each frame into shares of its energy, so the fixed steps in
  // Quantize mean the same for loud and quiet frames. A class holding 0.3 of its frame exceeds
  // 0.2, 0.1 and 0.05 and becomes 0.75.
  Normalize(c, 0, 1);
  for (int64_t f = 0; f < frames; ++f) {
    float* column = c.ColumnPtr(f);
    for (int64_t k = 0; k < c.NumRows(); ++k) column[k] = Quantize(column[k]);
  }
  if (win_len_smooth_ > 0) {
    // The kernel is a single row, so the smoothing runs along the frames of each class and never
    // mixes classes. A length of 0 skips this step and leaves the quantised levels as they are.
    const std::vector<float> w = SmoothingKernel(win_len_smooth_);
    const int length = static_cast<int>(w.size());
    // Convolution over frames as a correlation with the reversed kernel
    // (the same kernel: it is symmetric).
    MatrixFloat kernel(1, length);
    for (int i = 0; i < length; ++i) kernel.At(0, length - 1 - i) = w[static_cast<size_t>(i)];
    MatrixFloat smoothed;
    smoothed.Convolve2D(c, kernel, 1, 0, 0.0f);
    // c is a reference to work_, which is why the convolution writes to a separate matrix and is
    // copied back only when it is complete.
    work_ = smoothed;
  }
  // Quantising and smoothing both change the size of a column, so the norm asked for by the caller
  // has to be applied last.
  Normalize(work_, 0, norm_);
  output_ = work_.Transpose();
}

MatrixFloat ChromaCens::ChromaCqt(const float* samples, int num_samples, int sample_rate, int hop,
                                  int n_octaves, int bins_per_octave, float fmin, float tuning,
                                  int n_chroma, float threshold) const {
  if (samples == nullptr || num_samples < 1 || n_octaves < 1 || bins_per_octave < 1 ||
      n_chroma < 1) {
    return MatrixFloat();
  }
  std::vector<std::vector<float>> y(static_cast<size_t>(n_octaves) + 1);
  // Samples that are not finite or absurdly large would spread over every
  // frame's spectrum; they count as silence.
  y[0].resize(static_cast<size_t>(num_samples));
  kivocore::copyFiniteSamples(kivocore::span<const float>(samples, y[0].size()), y[0]);
  TimeProfiler profiler;
  // The rate is kept as a float so that repeated halving loses no fraction: 44100 halved seven
  // times is 344.53125, which an integer would cut to 344.
  float rate = static_cast<float>(sample_rate);
  for (int i = 1; i <= n_octaves; ++i) {
    // Each copy is made from the one before it, not from the original, so each step is the same
    // two-to-one conversion on an ever shorter signal. The loop must run upwards for this reason.
    resampler_->ResampleWithTable(y[static_cast<size_t>(i) - 1], y[static_cast<size_t>(i)], rate,
                                  0.5f * rate, true, true);
    rate *= 0.5f;
  }
  profiler.AddAnchor("Resample n_octaves times");
  std::ostringstream durations;
  profiler.PrintDurations(durations);
  KIVO_LOG(kLogInfo) << durations.str();

  const int n_bins = n_octaves * bins_per_octave;
  const MatrixFloat q = Cqt(y, sample_rate, hop, n_bins, bins_per_octave, tuning, fmin, kCqtPad,
                            kFilterScale, kSparsity, true, kFilterNorm);
  if (q.NumRows() == 0) return MatrixFloat();
  const MatrixFloat map = CqToChroma(n_bins, bins_per_octave, n_chroma, fmin, true);
  // chroma (n_chroma x frames) = map x q^T, as (map^T)^T (q^T).
  MatrixFloat chroma(n_chroma, static_cast<int>(q.NumRows()));
  // Multiply transposes its left operand itself, so the map is passed already transposed to cancel
  // that. The shapes are then n_chroma x n_bins times n_bins x frames. Cqt returns frames x bins,
  // hence the transpose of q as well.
  chroma.Multiply(map.Transpose(), q.Transpose());
  for (int64_t f = 0; f < chroma.NumCols(); ++f) {
    float* column = chroma.ColumnPtr(f);
    for (int64_t k = 0; k < chroma.NumRows(); ++k) {
      if (column[k] < threshold) column[k] = 0.0f;
    }
  }
  return chroma;
}

MatrixFloat ChromaCens::Cqt(const std::vector<std::vector<float>>& y, int sample_rate, int hop,
                            int n_bins, int bins_per_octave, float tuning, float fmin, int pad_type,
                            float filter_scale, float sparsity, bool scale, int norm) {
  if (n_bins < 1 || bins_per_octave < 1 || sample_rate < 2 || hop < 1) return MatrixFloat();
  // Rounded up, so a partly filled octave still gets a full pass: 84 bins at 12 per octave need 7
  // octaves, and 30 bins need 3. The surplus rows of the second case are dropped in TrimStack.
  const int n_oct = (n_bins + bins_per_octave - 1) / bins_per_octave;
  const int n_filters = std::min(bins_per_octave, n_bins);
  fmin = EffectiveFmin(fmin);
  if (static_cast<int>(y.size()) < n_oct + 1 || y[0].empty()) return MatrixFloat();
  // An exact 0 is the request to estimate, and the estimate uses the full-rate signal. All octaves
  // then share the one value, since it enters the basis and the filter lengths alike.
  if (tuning == 0.0f) tuning = EstimateTuning(y[0], sample_rate, hop, bins_per_octave);

  // The lowest of the top n_filters frequencies.
  const int top_first = n_bins - n_filters;
  // One basis for the top octave serves all octaves: run on a signal at half the rate, the same
  // filter answers to half the frequency. With 84 bins and fmin 32.703 the basis starts at bin 72,
  // which is 64 times fmin or about 2093 Hz.
  const float fmin_top =
      fmin * std::pow(2.0f, static_cast<float>(top_first) / static_cast<float>(bins_per_octave));
  const int half_rate = sample_rate / 2;
  ComplexRows basis;
  const int n_fft = FilterFft(half_rate, fmin_top, n_filters, bins_per_octave, tuning, filter_scale,
                              norm, sparsity, -1, basis);
  if (n_fft == 0) return MatrixFloat();

  std::vector<ComplexRows> responses(static_cast<size_t>(n_oct));
  const float root2 = std::sqrt(2.0f);
  const std::vector<int> hops = OctaveHops(hop, n_oct);
  for (int j = 0; j < n_oct; ++j) {
    // The factor builds up in place, so octave j has been scaled by 2^(j/2), and the octaves must
    // be taken in this order. The division by the root of the filter length below offsets it: a
    // filter one octave lower is twice as long, so its root is also larger by root2.
    if (j > 0) {
      for (MatrixFloat* part : {&basis.re, &basis.im}) {
        for (int64_t c = 0; c < part->NumCols(); ++c) {
          float* column = part->ColumnPtr(c);
          for (int64_t r = 0; r < part->NumRows(); ++r) column[r] *= root2;
        }
      }
    }
    // Filled from the back, so the lowest octave ends up first and the stacked rows rise in
    // frequency. Halving the hop together with the rate keeps frame f at the same time in each
    // octave: 256 samples at 22050 Hz last as long as 512 at 44100 Hz.
    responses[static_cast<size_t>(n_oct - 1 - j)] = CqtResponse(
        y[static_cast<size_t>(j) + 1], n_fft, hops[static_cast<size_t>(j)], pad_type, basis);
  }
  MatrixFloat re, im;
  if (!TrimStack(responses, n_bins, re, im)) return MatrixFloat();
  if (scale) {
    ComplexRows unused;
    std::vector<float> lengths;
    // Called for the lengths alone, this time over all n_bins from fmin upwards, so that entry r
    // belongs to row r of the stack. They are counted in samples at half_rate even for octaves
    // that were analysed at a lower rate.
    ConstantQ(half_rate, fmin, n_bins, bins_per_octave, tuning, filter_scale, true, norm, unused,
              lengths);
    for (int64_t c = 0; c < re.NumCols(); ++c) {
      for (int64_t r = 0; r < re.NumRows(); ++r) {
        const float root = std::sqrt(lengths[static_cast<size_t>(r)]);
        re.At(r, c) /= root;
        im.At(r, c) /= root;
      }
    }
  }
  MatrixFloat magnitude(static_cast<int>(re.NumCols()), static_cast<int>(re.NumRows()));
  for (int64_t c = 0; c < re.NumCols(); ++c) {
    for (int64_t r = 0; r < re.NumRows(); ++r) {
      magnitude.At(c, r) = std::sqrt(re.At(r, c) * re.At(r, c) + im.At(r, c) * im.At(r, c));
    }
  }
  return magnitude;
}

// Each filter is a complex sinusoid under a Hann window whose length is inversely proportional to
// its frequency, so each spans the same number of periods. Unusable settings leave both the
// filters and lengths empty, and FilterFft recognises failure by the empty lengths.
void ChromaCens::ConstantQ(int sample_rate, float fmin, int n, int bins_per_octave, float tuning,
                           float filter_scale, bool pad_fft, int norm, ComplexRows& filters,
                           std::vector<float>& lengths) {
  filters.re.Release();
  filters.im.Release();
  lengths.clear();
  if (n < 1 || bins_per_octave < 1 || sample_rate < 1 || !(fmin > 0.0f) || norm < 1) return;
  const float b = static_cast<float>(bins_per_octave);
  const float fmin_tuned = fmin * std::pow(2.0f, tuning / b);
  // The number of periods per filter, chosen so that neighbouring bins are told apart: 12 bins per
  // octave give 1 / (2^(1/12) - 1), about 16.8. At 22050 Hz a filter for 2093 Hz is then about
  // 177.2 samples long.
  const float q = filter_scale / (std::pow(2.0f, 1.0f / b) - 1.0f);
  std::vector<double> freq(static_cast<size_t>(n));
  lengths.resize(static_cast<size_t>(n));
  float longest = 0.0f;
  for (int i = 0; i < n; ++i) {
    freq[static_cast<size_t>(i)] = fmin_tuned * std::pow(2.0, i / static_cast<double>(b));
    lengths[static_cast<size_t>(i)] =
        static_cast<float>(q * sample_rate / freq[static_cast<size_t>(i)]);
    longest = std::max(longest, lengths[static_cast<size_t>(i)]);
  }
  // The comparisons are negated so that a NaN is refused too. The upper bound also keeps the shift
  // below within range and limits the memory for the filters.
  if (!(longest >= 1.0f) || !(longest <= static_cast<float>(kMaxFft))) {
    lengths.clear();
    return;
  }
  // The longest filter sets the width for all: 177.2 samples become 256 with pad_fft, and 178
  // without it.
  const int w = pad_fft ? 1 << static_cast<int>(std::ceil(std::log2(longest)))
                        : static_cast<int>(std::ceil(longest));
  filters.re.Resize(n, w);
  filters.im.Resize(n, w);
  std::vector<double> hann(static_cast<size_t>(w) + 1);
  std::vector<double> re(static_cast<size_t>(w) + 1), im(static_cast<size_t>(w) + 1);
  for (int i = 0; i < n; ++i) {
    const double step = 2.0 * M_PI / sample_rate * freq[static_cast<size_t>(i)];
    const float length = lengths[static_cast<size_t>(i)];
    // Both ends are rounded down, so a length of 177.2 runs from -89 up to but not including 88,
    // which is 177 samples. Phase 0 falls on the sample at position 0. With the offset (256 - 177)
    // / 2 = 39 used below, that sample lands at index 39 + 89 = 128, the middle of the row, for
    // each filter.
    const int start = static_cast<int>(std::floor(-length / 2.0f));
    const int stop = static_cast<int>(std::floor(length / 2.0f));
    const int m = std::min(stop - start, w);
    PeriodicHannWindow(m, hann.data());
    double total = 0.0;
    for (int k = 0; k < m; ++k) {
      const double phase = static_cast<double>(start + k) * step;
      re[static_cast<size_t>(k)] = std::cos(phase) * hann[static_cast<size_t>(k)];
      im[static_cast<size_t>(k)] = std::sin(phase) * hann[static_cast<size_t>(k)];
      const double magnitude = std::hypot(re[static_cast<size_t>(k)], im[static_cast<size_t>(k)]);
      total += std::pow(magnitude, norm);
    }
    // The sinusoid has magnitude 1, so the sum is that of the window values raised to the norm. A
    // window summing to 0 would divide by zero; the divisor 1 leaves such a row at 0.
    const double divisor = total > 0.0 ? std::pow(total, 1.0 / norm) : 1.0;
    const int offset = (w - m) / 2;
    for (int k = 0; k < m; ++k) {
      filters.re.At(i, offset + k) = static_cast<float>(re[static_cast<size_t>(k)] / divisor);
      filters.im.At(i, offset + k) = static_cast<float>(im[static_cast<size_t>(k)] / divisor);
    }
  }
}

int ChromaCens::FilterFft(int sample_rate, float fmin, int n_filters, int bins_per_octave,
                          float tuning, float filter_scale, int norm, float sparsity, int hop,
                          ComplexRows& basis) {
  basis.re.Release();
  basis.im.Release();
  ComplexRows filters;
  std::vector<float> lengths;
  ConstantQ(sample_rate, fmin, n_filters, bins_per_octave, tuning, filter_scale, true, norm,
            filters, lengths);
  if (lengths.empty()) return 0;
  int n_fft = static_cast<int>(filters.re.NumCols());
  if (hop != -1 && hop > 0) {
    // Twice the hop rounded up to a power of two: a hop of 256 asks for at least 512 points. A
    // transform longer than the filters is filled with zeros behind them when the input is built.
    const int wanted = 1 << (1 + static_cast<int>(std::ceil(std::log2(static_cast<double>(hop)))));
    if (n_fft < wanted) n_fft = wanted;
  }
  if (n_fft > kMaxFft || n_fft < 2) return 0;
  // Allocated by the library because no memory is passed in, so it must be given back with
  // kiss_fft_free. The returns for unusable settings come before this line for that reason. The 0
  // selects the forward transform.
  kiss_fft_cfg cfg = kiss_fft_alloc(n_fft, 0, nullptr, nullptr);
  if (cfg == nullptr) return 0;
  const int bins = n_fft / 2 + 1;
  ComplexRows spectra{MatrixFloat(n_filters, bins), MatrixFloat(n_filters, bins)};
  std::vector<kiss_fft_cpx> in(static_cast<size_t>(n_fft)), out(static_cast<size_t>(n_fft));
  const int w = static_cast<int>(filters.re.NumCols());
  for (int i = 0; i < n_filters; ++i) {
    // The filters come with unit norm; this scales each by its own length relative to the
    // transform, for example 177.2 / 256, or about 0.69. Cqt later divides by the root of the
    // length when scaling is on.
    const float weight = lengths[static_cast<size_t>(i)] / static_cast<float>(n_fft);
    for (int k = 0; k < n_fft; ++k) {
      in[static_cast<size_t>(k)].r = k < w ? filters.re.At(i, k) * weight : 0.0f;
      in[static_cast<size_t>(k)].i = k < w ? filters.im.At(i, k) * weight : 0.0f;
    }
    kiss_fft(cfg, in.data(), out.data());
    // Bins 0 to n_fft / 2 are kept, 129 for 256 points, to line up with the one-sided spectra of
    // real signals. CqtResponse compares the two bin counts before multiplying.
    for (int k = 0; k < bins; ++k) {
      spectra.re.At(i, k) = out[static_cast<size_t>(k)].r;
      spectra.im.At(i, k) = out[static_cast<size_t>(k)].i;
    }
  }
  kiss_fft_free(cfg);
  // Sparsifying works on rows, so it must come before the transpose that turns each filter into a
  // column. The column layout is what Multiply needs for its transposed left operand.
  SparsifyRows(spectra, sparsity);
  basis.re = spectra.re.Transpose();
  basis.im = spectra.im.Transpose();
  return n_fft;
}

ChromaCens::ComplexRows ChromaCens::CqtResponse(const std::vector<float>& y, int n_fft, int hop,
                                                int pad_type, const ComplexRows& basis) {
  ComplexRows response;
  // The window is rectangular because the Hann window is already part of each filter; another one
  // here would taper the signal twice.
  SpectrumProcessor spectrum(n_fft, hop, n_fft, pad_type, kWindowRect);
  spectrum.SetRealMagNeeded();
  const int n = static_cast<int>(y.size());
  const int frames = spectrum.NumFrames(n);
  const int n_filters = static_cast<int>(basis.re.NumCols());
  // A response with no frames is still a valid shape. TrimStack cuts all octaves to the shortest,
  // so a single such octave empties the whole transform.
  if (frames == 0 || spectrum.NumBins() != basis.re.NumRows()) {
    response.re.Resize(n_filters, 0);
    response.im.Resize(n_filters, 0);
    return response;
  }
  // The filters' answers a stretch of frames at a time, so that the whole
  // signal's spectrum is never held: each frame's answer is its own.
  response.re.Resize(n_filters, frames);
  response.im.Resize(n_filters, frames);
  for (int first = 0; first < frames; first += kStretchFrames) {
    const int count = std::min(kStretchFrames, frames - first);
    spectrum.ProcessFrameRange(y.data(), n, first, count);
    if (spectrum.NumFrames() != count) {
      response.re.Resize(n_filters, 0);
      response.im.Resize(n_filters, 0);
      return response;
    }
    const MatrixFloat d_re = spectrum.Real().Transpose();  // bins x frames
    const MatrixFloat d_im = spectrum.Imag().Transpose();
    MatrixFloat re_re(n_filters, count), im_im(n_filters, count);
    MatrixFloat re_im(n_filters, count), im_re(n_filters, count);
    re_re.Multiply(basis.re, d_re);
    im_im.Multiply(basis.im, d_im);
    re_im.Multiply(basis.re, d_im);
    im_re.Multiply(basis.im, d_re);
    for (int f = 0; f < count; ++f) {
      for (int k = 0; k < n_filters; ++k) {
        // The complex product (a + ib)(c + id) = (ac - bd) + i(ad + bc), put together from four
        // real products because the matrices hold real values. The frame index is shifted by
        // first, as each stretch counts its own frames from 0.
        response.re.At(k, first + f) = re_re.At(k, f) - im_im.At(k, f);
        response.im.At(k, first + f) = re_im.At(k, f) + im_re.At(k, f);
      }
    }
  }
  return response;
}

bool ChromaCens::TrimStack(const std::vector<ComplexRows>& responses, int n_bins, MatrixFloat& re,
                           MatrixFloat& im) {
  if (responses.empty()) {
    KIVO_LOG(kLogError) << "Fatal: Input response vector empty!\n";
    return false;
  }
  const int64_t rows = responses.front().re.NumRows();
  int64_t frames = responses.front().re.NumCols();
  int64_t total = 0;
  // All shapes are checked before either output is resized, which is what keeps them untouched on
  // failure. Frame counts may differ between octaves and are reduced to the smallest.
  for (const ComplexRows& r : responses) {
    if (r.re.NumRows() != rows || r.im.NumRows() != rows || r.im.NumCols() != r.re.NumCols()) {
      KIVO_LOG(kLogError) << "Fatal: responses of unequal shapes.\n";
      return false;
    }
    frames = std::min(frames, r.re.NumCols());
    total += rows;
  }
  if (total < n_bins || n_bins < 1 || rows < 1) {
    KIVO_LOG(kLogError) << "Fatal: Number of total are less than target number of rows"
                        << " (" << total << ", " << n_bins << ").\n";
    return false;
  }
  re.Resize(n_bins, static_cast<int>(frames));
  im.Resize(n_bins, static_cast<int>(frames));
  for (int i = 0; i < n_bins; ++i) {
    // Counting from the end drops surplus rows at the start, which are the lowest bins of the
    // bottom octave. With 3 octaves of 12 and n_bins 30, output row 0 comes from row 6 of the
    // first response and output row 6 from row 0 of the second.
    const int64_t source = total - n_bins + i;
    const ComplexRows& r = responses[static_cast<size_t>(source / rows)];
    const int64_t row = source % rows;
    for (int64_t f = 0; f < frames; ++f) {
      re.At(i, f) = r.re.At(row, f);
      im.At(i, f) = r.im.At(row, f);
    }
  }
  return true;
}

void ChromaCens::SparsifyRows(ComplexRows& rows, float quantile) {
  const int64_t n = rows.re.NumCols();
  std::vector<float> magnitude(static_cast<size_t>(n)), sorted(static_cast<size_t>(n));
  for (int64_t r = 0; r < rows.re.NumRows(); ++r) {
    double total = 0.0;
    for (int64_t k = 0; k < n; ++k) {
      const float re = rows.re.At(r, k), im = rows.im.At(r, k);
      magnitude[static_cast<size_t>(k)] = std::sqrt(re * re + im * im);
      total += magnitude[static_cast<size_t>(k)];
    }
    // A row of zeros has no shares to compare and would divide by zero; a NaN total is skipped as
    // well.
    if (!(total > 0.0) || n == 0) continue;
    sorted = magnitude;
    std::sort(sorted.begin(), sorted.end());
    size_t t = 0;
    double cumulative = 0.0;
    for (size_t k = 0; k < sorted.size(); ++k) {
      cumulative += sorted[k];
      // Finds the first magnitude at which the running share reaches the quantile. For 1, 2, 97
      // and a quantile of 0.02 the shares are 0.01 and 0.03, so the floor is 2 and just the 1 is
      // cleared. Elements equal to the floor are kept.
      if (cumulative / total >= quantile) {
        t = k;
        break;
      }
    }
    const float floor = sorted[t];
    for (int64_t k = 0; k < n; ++k) {
      if (magnitude[static_cast<size_t>(k)] < floor) {
        rows.re.At(r, k) = 0.0f;
        rows.im.At(r, k) = 0.0f;
      }
    }
  }
}

MatrixFloat ChromaCens::CqToChroma(int n_input, int bins_per_octave, int n_chroma, float fmin,
                                   bool base_c) {
  if (n_input < 1 || bins_per_octave < 1 || n_chroma < 1) return MatrixFloat();
  fmin = EffectiveFmin(fmin);
  // How many bins share a class. At 36 bins and 12 classes this is 3 with a half of 1, so class 0
  // takes bins 35, 0 and 1 and class 1 takes bins 2 to 4. At 12 bins the block is the identity.
  const float n_merge = static_cast<float>(bins_per_octave) / static_cast<float>(n_chroma);
  const int half = static_cast<int>(n_merge / 2.0f);
  MatrixFloat block(n_chroma, bins_per_octave);
  for (int i = 0; i < n_chroma; ++i) {
    const int first = static_cast<int>(static_cast<float>(i) * n_merge) - half;
    for (int c = 0; static_cast<float>(c) < n_merge; ++c) {
      // Bins below the first class's centre wrap to the octave's top.
      block.At(i, NonNegativeMod(first + c, bins_per_octave)) = 1.0f;
    }
  }
  double midi = 12.0 * (std::log2(static_cast<double>(fmin)) - std::log2(440.0)) + 69.0;
  const double nearest = std::round(midi);
  // Brings the note number of fmin into one octave, taking the integer when it is within rounding
  // error of one. For 110 Hz the number is 45, giving 9, so the first class moves to row 9,
  // counted from C. Without base_c the 9 is subtracted and it lands on row 0.
  midi = std::fabs(midi - nearest) < 1e-8
             ? static_cast<double>(NonNegativeMod(static_cast<int64_t>(nearest), 12))
             : std::fmod(std::fmod(midi, 12.0) + 12.0, 12.0);
  if (!base_c) midi -= 9.0;
  const int64_t roll = std::llround(midi * n_chroma / 12.0);
  MatrixFloat out(n_chroma, n_input);
  for (int k = 0; k < n_chroma; ++k) {
    const int row = NonNegativeMod(roll + k, n_chroma);
    for (int c = 0; c < n_input; ++c) out.At(row, c) = block.At(k, c % bins_per_octave);
  }
  return out;
}

void ChromaCens::Normalize(MatrixFloat& m, int axis, int p) {
  if (p < 1) return;
  const bool columns = axis == 0;
  const int64_t lines = columns ? m.NumCols() : m.NumRows();
  const int64_t length = columns ? m.NumRows() : m.NumCols();
  for (int64_t l = 0; l < lines; ++l) {
    double sum = 0.0;
    for (int64_t i = 0; i < length; ++i) {
      const double v = columns ? m.At(i, l) : m.At(l, i);
      // Values are added without taking their absolute value, so this is a p-norm for non-negative
      // input, such as the magnitudes and levels Process passes.
      sum += p == 1 ? v : std::pow(v, p);
    }
    const double divisor = p == 1 ? sum : std::pow(sum, 1.0 / p);
    // A silent frame has nothing to normalise; it stays 0, not NaN.
    if (!(divisor > 0.0) || !std::isfinite(divisor)) continue;
    for (int64_t i = 0; i < length; ++i) {
      float& v = columns ? m.At(i, l) : m.At(l, i);
      v = static_cast<float>(v / divisor);
    }
  }
}

// The first entry is already halved because the top octave runs on the half-rate signal: 512 with
// 7 octaves gives 256, 128, 64, 32, 16, 8, 4.
std::vector<int> ChromaCens::OctaveHops(int hop, int n_octaves) {
  std::vector<int> hops;
  for (int j = 0; j < n_octaves; ++j) {
    hop /= 2;
    hops.push_back(hop);
  }
  return hops;
}

float ChromaCens::Quantize(float v) {
  int above = 0;
  for (const float step : kSteps) above += v > step ? 1 : 0;
  return kStepWeight * static_cast<float>(above);
}

std::vector<float> ChromaCens::SmoothingKernel(int win_len_smooth) {
  if (win_len_smooth < 1) return {};
  // Two points are added because the ends of the window are 0, so win_len_smooth frames really
  // count. A length of 2 gives 0, 0.75, 0.75, 0 and, after division by the sum, 0, 0.5, 0.5, 0.
  // The unit sum leaves a constant level unchanged.
  const int length = win_len_smooth + 2;
  std::vector<double> hann(static_cast<size_t>(length));
  HannWindow(length, hann.data());
  double sum = 0.0;
  for (const double w : hann) sum += w;
  std::vector<float> kernel(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    kernel[static_cast<size_t>(i)] = static_cast<float>(hann[static_cast<size_t>(i)] / sum);
  }
  return kernel;
}

}  // namespace kivo
