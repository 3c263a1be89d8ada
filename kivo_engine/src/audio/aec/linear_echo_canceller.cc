/*
 * Cancels echo one block at a time, overlap-save style: the render spectrum goes into a ring, both
 * filters predict the echo from it, and the prediction is subtracted from the notched,
 * pre-emphasised capture. The background filter is corrected with the error spectrum and step
 * sizes left by the previous block, so the end of Process prepares the next call. Both filters
 * share the render history, whose write and read indices must step together. Block energies decide
 * which filter's weights survive, when to start over and how fast to adapt.
 */
#include "kivo_engine/src/audio/aec/linear_echo_canceller.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kivo_engine/src/audio/aec/scale_int16_range.h"

namespace kivo {
namespace {

constexpr float kPreemphasis = 0.9f;

size_t CheckedFftLength(size_t fft_length, size_t partitions) {
  if (fft_length < 2 || fft_length % 2 != 0 || partitions == 0) {
    throw std::invalid_argument(
        "the linear echo canceller needs an even FFT length and partitions");
  }
  return fft_length;
}

float Energy(kivocore::span<const float> x) {
  float s = 0.f;
  for (float v : x) s += v * v;
  return s;
}

float Dot(kivocore::span<const float> a, kivocore::span<const float> b) {
  float s = 0.f;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

}  // namespace

LinearEchoCanceller::AdaptiveFilter::AdaptiveFilter(size_t partitions, size_t bins)
    : weights(partitions, FftData(bins)), proportional(partitions) {
  // Decaying start weights: the echo path's energy sits mostly in its first
  // partitions.
  const float decay = std::exp(-2.4f / static_cast<float>(partitions));
  proportional[0] = 0.7f;
  for (size_t i = 1; i < partitions; ++i) proportional[i] = proportional[i - 1] * decay;
  float sum = 0.f;
  for (float p : proportional) sum += p;
  // Scales the shares to a total of 0.8, so the 0.7 above cancels out and only the decay shapes
  // them. With 12 partitions the decay is exp(-0.2), about 0.82, and the last share is about 0.11
  // of the first.
  for (float& p : proportional) p = 0.8f * p / sum;
}

LinearEchoCanceller::LinearEchoCanceller(const AecConfig& config, int sample_rate,
                                         size_t fft_length, size_t partitions)
    : config_(config),
      n_(CheckedFftLength(fft_length, partitions)),
      block_(fft_length / 2),
      bins_(block_ + 1),
      partitions_(partitions),
      sample_rate_(sample_rate),
      ss_(0.35f / static_cast<float>(partitions)),
      ss_1_(1.f - ss_),
      spec_average_(static_cast<float>(block_) / static_cast<float>(sample_rate)),
      beta0_(2.f * static_cast<float>(block_) / static_cast<float>(sample_rate)),
      beta_max_(0.5f * static_cast<float>(block_) / static_cast<float>(sample_rate)),
      notch_(sample_rate),
      x_ring_(partitions + 1, FftData(bins_)),
      power_ring_(partitions + 1, std::vector<float>(bins_, 0.f)),
      previous_far_(block_, 0.f),
      foreground_(partitions, bins_),
      background_(partitions, bins_),
      error_spectrum_(bins_),
      power_(bins_, 0.f),
      rate_(bins_, 0.f),
      eh_(bins_, 0.f),
      yh_(bins_, 0.f),
      window_(n_),
      near_out_(block_, 0.f),
      error_out_(block_, 0.f),
      echo_out_(block_, 0.f),
      fft_(n_),
      spectrum_(bins_),
      x_(block_),
      t_(block_),
      y_fg_(block_),
      e_fg_(block_),
      y_bg_(block_),
      e_bg_(block_),
      out_(block_),
      time_(n_),
      rf_(bins_),
      yf_(bins_) {
  if (sample_rate <= 0) throw std::invalid_argument("the sample rate must be positive");
  // A periodic Hann window: window_[i] and window_[block_ + i] add up to 1, so the crossfade in
  // Process keeps the level where both estimates agree.
  for (size_t i = 0; i < n_; ++i) {
    window_[i] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n_)));
  }
}

// Puts both indices back to slot 0 over a zeroed history, so writer and reader agree again. The
// memories of the capture's pre-emphasis and the output's de-emphasis stay, so both sample streams
// run on across the restart.
void LinearEchoCanceller::Reset() {
  for (AdaptiveFilter* f : {&foreground_, &background_}) {
    for (FftData& w : f->weights) w.Clear();
  }
  for (FftData& x : x_ring_) x.Clear();
  for (std::vector<float>& p : power_ring_) std::fill(p.begin(), p.end(), 0.f);
  write_index_ = read_index_ = 0;
  std::fill(previous_far_.begin(), previous_far_.end(), 0.f);
  for (std::vector<float>* v : {&power_, &rate_, &eh_, &yh_}) std::fill(v->begin(), v->end(), 0.f);
  davg1_ = davg2_ = dvar1_ = dvar2_ = 0.f;
  divergence_count_ = 0;
  adapt_sum_ = 0.f;
  saturation_count_ = 0;
  adapted_ = false;
  notch_.Reset();
  memory_x_ = 0.f;
  for (std::vector<float>* v : {&near_out_, &error_out_, &echo_out_}) {
    std::fill(v->begin(), v->end(), 0.f);
  }
  pey_ = pyy_ = 1.f;
  ++reset_count_;
}

void LinearEchoCanceller::RecoverFromNonFinite() {
  Reset();
  // What Reset keeps on purpose across an ordinary divergence would carry
  // the bad value on for good.
  memory_d_ = memory_e_ = 0.f;
  leak_ = rer_ = 0.f;
  // The zeroed history would not mask a bad spectrum: NaN times 0 is still NaN, and the next
  // background update would write it into the weights.
  error_spectrum_.Clear();
}

void LinearEchoCanceller::StoreRender(kivocore::span<const float> render) {
  for (size_t i = 0; i < block_; ++i) {
    const float far = render[i];
    x_[i] = far - kPreemphasis * memory_x_;
    memory_x_ = far;
  }
  // Each slot covers two blocks, the previous and the current one. Circular wrap then spoils only
  // the first half of a filter's output, and Filter keeps the second. previous_far_ must be
  // replaced after the transform, not before.
  fft_.PaddedFft(previous_far_, x_, &x_ring_[write_index_]);
  x_ring_[write_index_].Spectrum(power_ring_[write_index_]);
  std::copy(x_.begin(), x_.end(), previous_far_.begin());
  write_index_ = PreviousIndex(write_index_);
}

void LinearEchoCanceller::PrimeRender(kivocore::span<const float> render) {
  if (render.size() < block_) return;
  StoreRender(render);
  // Steps the reader along with the writer; otherwise the next Process would store in one slot and
  // filter from another.
  read_index_ = PreviousIndex(read_index_);
}

void LinearEchoCanceller::Filter(const AdaptiveFilter& filter, kivocore::span<float> y) {
  spectrum_.Clear();
  for (size_t j = 0; j < partitions_; ++j) {
    const FftData& x = x_ring_[RingIndex(read_index_, j)];
    const FftData& w = filter.weights[j];
    for (size_t k = 0; k < bins_; ++k) {
      spectrum_.re[k] += x.re[k] * w.re[k] - x.im[k] * w.im[k];
      spectrum_.im[k] += x.re[k] * w.im[k] + x.im[k] * w.re[k];
    }
  }
  fft_.Ifft(spectrum_, time_);
  std::copy(time_.begin() + static_cast<std::ptrdiff_t>(block_), time_.end(), y.begin());
}

void LinearEchoCanceller::AdjustProportional() {
  std::vector<float>& prop = background_.proportional;
  // Starting at 1, as tmp and prop_sum do, avoids a division by zero and gives zero weights equal
  // shares: with 4 partitions each entry is 1, becomes 1.1 and ends as 0.99 * 1.1 / 5.4, about
  // 0.20.
  float max_sum = 1.f;
  for (size_t j = 0; j < partitions_; ++j) {
    const FftData& w = background_.weights[j];
    float tmp = 1.f;
    for (size_t k = 0; k < bins_; ++k) tmp += w.re[k] * w.re[k] + w.im[k] * w.im[k];
    prop[j] = std::sqrt(tmp);
    max_sum = std::max(max_sum, prop[j]);
  }
  float prop_sum = 1.f;
  for (float& p : prop) {
    p += 0.1f * max_sum;
    prop_sum += p;
  }
  for (float& p : prop) p = 0.99f * p / prop_sum;
}

void LinearEchoCanceller::UpdateBackground() {
  const FftData& e = error_spectrum_;
  for (size_t j = 0; j < partitions_; ++j) {
    // The far end one block older than in filtering: the one the previous
    // block's error belongs to.
    const FftData& x = x_ring_[RingIndex(read_index_, j + 1)];
    FftData& w = background_.weights[j];
    const float factor = background_.proportional[j];
    for (size_t k = 0; k < bins_; ++k) {
      const float g = factor * rate_[k];
      w.re[k] += g * (x.re[k] * e.re[k] + x.im[k] * e.im[k]);
      w.im[k] += g * (x.re[k] * e.im[k] - x.im[k] * e.re[k]);
    }
    // Keep the partition a causal filter of one block.
    fft_.Ifft(w, time_);
    std::fill(time_.begin() + static_cast<std::ptrdiff_t>(block_), time_.end(), 0.f);
    fft_.Fft(time_, &w);
  }
}

void LinearEchoCanceller::Process(kivocore::span<const float> render, kivocore::span<float> capture,
                                  bool saturated) {
  if (render.size() < block_ || capture.size() < block_) return;
  const float n = static_cast<float>(n_);

  StoreRender(render);
  notch_.Process(capture.first(block_), t_);
  for (size_t i = 0; i < block_; ++i) {
    const float d = t_[i];
    t_[i] = d - kPreemphasis * memory_d_;
    memory_d_ = d;
  }
  float sxx = Energy(x_);

  Filter(foreground_, y_fg_);
  for (size_t i = 0; i < block_; ++i) e_fg_[i] = t_[i] - y_fg_[i];
  const float sff = Energy(e_fg_);

  if (adapted_) AdjustProportional();
  // An update uses the error of the block before, so a clipped block is kept out by skipping the
  // update one call later.
  if (saturation_count_ > 0) {
    --saturation_count_;
  } else {
    UpdateBackground();
  }

  Filter(background_, y_bg_);
  float dbf = 0.f;
  for (size_t i = 0; i < block_; ++i) {
    e_bg_[i] = t_[i] - y_bg_[i];
    const float diff = y_bg_[i] - y_fg_[i];
    dbf += diff * diff;
  }
  float see = Energy(e_bg_);

  const float delta = sff - see;
  davg1_ = 0.6f * davg1_ + 0.4f * delta;
  davg2_ = 0.85f * davg2_ + 0.15f * delta;
  dvar1_ = 0.36f * dvar1_ + 0.16f * sff * dbf;
  dvar2_ = 0.7225f * dvar2_ + 0.0225f * sff * dbf;

  // Multiplying delta by its magnitude squares it but keeps the sign, so a background with the
  // larger error cannot pass the first test. With sff 100, see 60 and dbf 10, delta is 40 and 1600
  // > 1000 passes.
  if (delta * std::fabs(delta) > sff * dbf || davg1_ * std::fabs(davg1_) > 0.5f * dvar1_ ||
      davg2_ * std::fabs(davg2_) > 0.25f * dvar2_) {
    // The background proved better: it takes over, with a crossfade of the
    // two echo estimates over this block.
    davg1_ = davg2_ = dvar1_ = dvar2_ = 0.f;
    for (size_t j = 0; j < partitions_; ++j)
      foreground_.weights[j].CopyFrom(background_.weights[j]);
    for (size_t i = 0; i < block_; ++i) {
      y_fg_[i] = window_[i] * y_bg_[i] + window_[block_ + i] * y_fg_[i];
    }
  } else {
    if (-delta * std::fabs(delta) > 4.f * sff * dbf || -davg1_ * std::fabs(davg1_) > 4.f * dvar1_ ||
        -davg2_ * std::fabs(davg2_) > 4.f * dvar2_) {
      // The background went astray: back to the foreground's weights.
      for (size_t j = 0; j < partitions_; ++j)
        background_.weights[j].CopyFrom(foreground_.weights[j]);
      // The error spectrum and statistics below read the background's vectors. They must belong to
      // the restored weights, or the next update would apply the discarded filter's error to them.
      std::copy(y_fg_.begin(), y_fg_.end(), y_bg_.begin());
      std::copy(e_fg_.begin(), e_fg_.end(), e_bg_.begin());
    }
    see = sff;
    davg1_ = davg2_ = dvar1_ = dvar2_ = 0.f;
  }

  // De-emphasis undoes the pre-emphasis: 100, 10 becomes 100, 10 + 0.9 * 100 = 100. Each output
  // feeds the next through memory_e_, so a NaN would never fade out.
  for (size_t i = 0; i < block_; ++i) {
    float v = t_[i] - y_fg_[i];
    v += kPreemphasis * memory_e_;
    memory_e_ = v;
    out_[i] = v;
  }

  ScaleInt16Range(capture.first(block_), near_out_, Int16Scaling::kBack);
  ScaleInt16Range(out_, error_out_, Int16Scaling::kBack);
  ScaleInt16Range(y_fg_, echo_out_, Int16Scaling::kBack);

  saturation_count_ = saturated ? 1 : 0;

  fft_.ZeroPaddedFft(e_bg_, &error_spectrum_);
  const float sey = Dot(e_bg_, y_bg_);
  const float syy = Energy(y_bg_);
  const float sdd = Energy(t_);
  fft_.ZeroPaddedFft(y_bg_, &spectrum_);
  spectrum_.Spectrum(yf_);
  error_spectrum_.Spectrum(rf_);

  // A non-finite energy means a non-finite sample reached the filters or
  // their memories: nothing of this state can be used again.
  if (!std::isfinite(sff) || !std::isfinite(see) || !std::isfinite(syy) || !std::isfinite(sxx) ||
      !std::isfinite(sdd) || !std::isfinite(sey) || !std::isfinite(memory_e_)) {
    RecoverFromNonFinite();
    std::fill(capture.begin(), capture.begin() + static_cast<std::ptrdiff_t>(block_), 0.f);
    return;
  }

  bool reset = false;
  // A residual well above the capture's energy counts 1 and must last 51 blocks in a row to force
  // a reset. Energies out of range count 50 and mute the block: from a count of 0 the first does
  // not reset, but a second in a row does, at 100.
  if (syy >= 0.f && sxx >= 0.f && see >= 0.f && sff < n * 1e9f && syy < n * 1e9f &&
      sxx < n * 1e9f) {
    divergence_count_ = sff > sdd + n * 10000.f ? divergence_count_ + 1 : 0;
  } else {
    divergence_count_ += 50;
    std::fill(out_.begin(), out_.end(), 0.f);
    std::fill(error_out_.begin(), error_out_.end(), 0.f);
    std::fill(echo_out_.begin(), echo_out_.end(), 0.f);
  }
  if (divergence_count_ > 50) {
    Reset();
    reset = true;
  }

  see = std::max(see, n * 100.f);
  sxx = 2.f * sxx;

  const std::vector<float>& xf = power_ring_[read_index_];
  float pey = 1.f, pyy = 1.f;
  for (size_t j = 0; j < bins_; ++j) {
    power_[j] = ss_1_ * power_[j] + 1.f + ss_ * xf[j];
    // a and b are departures from the running means, which are therefore updated only after use.
    // pey over pyy becomes a regression slope: if the error power moves by a tenth of the echo
    // power in every bin, it comes out near 0.1.
    const float a = rf_[j] - eh_[j];
    const float b = yf_[j] - yh_[j];
    pey += a * b;
    pyy += b * b;
    eh_[j] = (1.f - spec_average_) * eh_[j] + spec_average_ * rf_[j];
    yh_[j] = (1.f - spec_average_) * yh_[j] + spec_average_ * yf_[j];
  }
  pyy = std::sqrt(pyy);
  pey = pey / pyy;

  // A silent echo estimate gives alpha 0 and leaves the averages as they are. With blocks of 160
  // at 16000 Hz, beta0_ is 0.02 and beta_max_ 0.005, so the cap applies once syy reaches a quarter
  // of see.
  const float alpha = std::min(beta_max_ * see, beta0_ * syy) / see;
  pey_ = (1.f - alpha) * pey_ + alpha * pey;
  pyy_ = (1.f - alpha) * pyy_ + alpha * pyy;
  pyy_ = std::max(pyy_, 1.f);
  pey_ = std::min(pyy_, std::max(pey_, 0.005f * pyy_));
  leak_ = std::min(pey_ / pyy_, 1.f);

  rer_ = (0.0001f * sxx + 3.f * leak_ * syy) / see;
  rer_ = std::max(rer_, sey * sey / (1.f + see * syy));
  rer_ = std::min(rer_, 0.5f);

  // A start-up block adds at most 0.25 to adapt_sum_, so this takes more than 4 blocks per
  // partition.
  if (!adapted_ && leak_ > 0.03f && adapt_sum_ > static_cast<float>(partitions_)) adapted_ = true;

  if (adapted_) {
    for (size_t j = 0; j < bins_; ++j) {
      const float e = rf_[j] + 1.f;
      float r = std::min(leak_ * yf_[j], 0.5f * e);
      // Blends the bin's own estimate with the broadband ratio. Both are capped at half of e, so
      // the step before the division by power cannot exceed 0.5.
      r = 0.7f * r + 0.3f * rer_ * e;
      rate_[j] = r / (e * (10.f + power_[j]));
    }
  } else {
    float g = 0.f;
    if (sxx > n * 1000.f) g = std::min(0.25f * sxx, 0.25f * see) / see;
    for (size_t j = 0; j < bins_; ++j) rate_[j] = g / (power_[j] + 10.f);
    adapt_sum_ += g;
  }

  // After a reset the history indices are at their start, where the next
  // block's render is stored and read; stepping them here would leave the
  // reader one slot behind the writer for good.
  if (!reset) read_index_ = PreviousIndex(read_index_);

  for (size_t i = 0; i < block_; ++i) {
    const float v = out_[i];
    // The negated comparison sends NaN to -32768 instead of letting it through; 40000 becomes
    // 32767.
    capture[i] = !(v > -32768.f) ? -32768.f : std::min(v, 32767.f);
  }
}

}  // namespace kivo
