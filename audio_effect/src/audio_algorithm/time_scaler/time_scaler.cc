#include "audio_effect/src/audio_algorithm/time_scaler/time_scaler.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "audio_effect/src/dsplib/fft/ae_fft.h"

namespace ostrel {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707963f;
constexpr float kTwoPi = 6.2831855f;
// Hops above the frame length could not be read from the accumulators.
constexpr float kMaxAlpha = 4.0f;

// The values written one after another, as the error text.
template <typename... Values>
std::string describe(const Values&... values) {
  std::ostringstream text;
  (text << ... << values);
  text << '\n';
  return text.str();
}

uint64_t hopFor(uint64_t analysis_hop, float alpha) {
  return static_cast<uint64_t>(std::roundf(static_cast<float>(analysis_hop) * alpha));
}

}  // namespace

float fastAtan2(float y, float x) {
  if (x == 0.0f) {
    if (y > 0.0f) return kHalfPi;
    if (y < 0.0f) return -kHalfPi;
    return 0.0f;
  }
  const float z = y / x;
  float r;
  if (std::fabs(z) < 1.0f) {
    r = z / (1.0f + 0.28f * z * z);
    if (x < 0.0f) r += y < 0.0f ? -kPi : kPi;
  } else {
    r = kHalfPi - z / (z * z + 0.28f);
    if (y < 0.0f) r -= kPi;
  }
  return r;
}

float princarg(float x) { return x - std::roundf(x / kTwoPi) * kTwoPi; }

TimeScaler::TimeScaler() { init(); }

void TimeScaler::init() {
  Ra_ = kAnalysisHop;
  F_ = kFrameLength;
  Rs_ = hopFor(Ra_, alpha_);
  window_.resize(F_);
  for (uint64_t i = 0; i < F_; ++i) {
    window_[i] = 0.5f - std::cos(kTwoPi * static_cast<float>(i) / static_cast<float>(F_)) / 2.0f;
  }
  buff_in_.assign(F_, 0.0f);
  out_acc_.assign(F_, 0.0f);
  win_acc_.assign(F_, 0.0f);
  buff_in_len_ = 0;
  windowed_.resize(F_);
  synth_frame_.resize(F_);
  prev_peaks_.clear();
  peaks_.clear();
  const uint64_t bins = F_ / 2 + 1;
  spectrum_.resize(bins);
  for (auto* bin_vector :
       {&prev_mag_, &mag_, &prev_phase_, &phase_, &prev_synth_phase_, &synth_phase_}) {
    bin_vector->resize(bins);
  }
  fft_ = std::make_shared<FFT>(static_cast<int>(F_));
}

bool TimeScaler::isValidAlpha(float alpha) {
  return std::isfinite(alpha) && alpha > 0.0f && alpha <= kMaxAlpha &&
         hopFor(kAnalysisHop, alpha) >= 1;
}

bool TimeScaler::setAlpha(float alpha) {
  if (!isValidAlpha(alpha)) return false;
  alpha_ = alpha;
  Rs_ = hopFor(Ra_, alpha);
  return true;
}

uint64_t TimeScaler::process(kivocore::span<const float> in, kivocore::span<float> out) {
  const uint64_t in_size = in.size();
  if (in_size != Ra_) throw std::invalid_argument(describe("inSize=", in_size, "!=Ra_=", Ra_));
  if (buff_in_len_ >= F_) {
    // A frame was analysed at the last call: drop its oldest hop.
    buff_in_len_ -= in_size;
    std::copy(buff_in_.begin() + in_size, buff_in_.begin() + in_size + buff_in_len_,
              buff_in_.begin());
  } else if (buff_in_len_ + in_size > F_) {
    throw std::invalid_argument(describe("buff_in_len_=", buff_in_len_, ", F_=", F_,
                                         ", inSize=", in_size, " -> buff_in_len_ + inSize > F_"));
  }
  std::copy(in.begin(), in.end(), buff_in_.begin() + buff_in_len_);
  buff_in_len_ += in_size;
  if (buff_in_len_ < F_) return 0;

  for (uint64_t i = 0; i < F_; ++i) windowed_[i] = buff_in_[i] * window_[i];
  fft_->forward(windowed_.data(), spectrum_.data());
  if (!first_frame_done_) {
    analyseFirstFrame();
  } else {
    synthesiseFrame();
  }

  if (out.size() < Rs_)
    throw std::invalid_argument(describe("outSize=", out.size(), " < ", "Rs=", Rs_));
  for (uint64_t n = 0; n < Rs_; ++n) {
    // Where no window has contributed yet (the very first sample of a
    // stream) there is nothing to normalise: the sample is silence.
    const float value = win_acc_[n] == 0.0f ? 0.0f : out_acc_[n] / win_acc_[n];
    // Phase changes can push a loud signal past full scale, on either side.
    out[n] = std::clamp(value, -1.0f, 1.0f);
  }
  std::copy(out_acc_.begin() + Rs_, out_acc_.end(), out_acc_.begin());
  std::fill(out_acc_.end() - Rs_, out_acc_.end(), 0.0f);
  std::copy(win_acc_.begin() + Rs_, win_acc_.end(), win_acc_.begin());
  std::fill(win_acc_.end() - Rs_, win_acc_.end(), 0.0f);
  return Rs_;
}

void TimeScaler::analyseFirstFrame() {
  for (size_t k = 0; k < spectrum_.size(); ++k) {
    const FFT::Complex& c = spectrum_[k];
    prev_mag_[k] = std::sqrt(c.im * c.im + c.re * c.re);
    prev_phase_[k] = prev_synth_phase_[k] = fastAtan2(c.im, c.re);
  }
  if (phaseLock_) findPeaks(prev_mag_, prev_peaks_);
  out_acc_ = windowed_;
  win_acc_ = window_;
  first_frame_done_ = true;
}

void TimeScaler::synthesiseFrame() {
  for (size_t k = 0; k < spectrum_.size(); ++k) {
    const FFT::Complex& c = spectrum_[k];
    mag_[k] = std::sqrt(c.im * c.im + c.re * c.re);
    phase_[k] = fastAtan2(c.im, c.re);
  }
  propagatePhases();
  ifftFromMagPhase(*fft_, mag_.data(), synth_phase_.data(), synth_frame_.data());
  const float scale = static_cast<float>(F_);
  for (uint64_t m = 0; m < F_; ++m) {
    out_acc_[m] += synth_frame_[m] / scale;
    win_acc_[m] += window_[m];
  }
  std::swap(prev_phase_, phase_);
  std::swap(prev_mag_, mag_);
  std::swap(prev_synth_phase_, synth_phase_);
  std::swap(prev_peaks_, peaks_);
}

void TimeScaler::propagatePhases() {
  const float ra = static_cast<float>(Ra_);
  const float rs = static_cast<float>(Rs_);
  const float frame = static_cast<float>(F_);
  if (phaseLock_) findPeaks(mag_, peaks_);
  if (phaseLock_ && !peaks_.empty() && !prev_peaks_.empty()) {
    // Each region of bins keeps the phase relations of the analysis spectrum
    // around its peak, rotated so that the peak advances by its own
    // frequency over the synthesis hop.
    const size_t count = peaks_.size();
    const int32_t last_bin = static_cast<int32_t>(F_ / 2);
    size_t j = 0;
    for (size_t k = 0; k < count; ++k) {
      const int32_t p = peaks_[k];
      while (j + 1 < prev_peaks_.size() &&
             std::abs(p - prev_peaks_[j + 1]) < std::abs(p - prev_peaks_[j])) {
        ++j;
      }
      const int32_t q = prev_peaks_[j];
      float omega = static_cast<float>(p + q) * kPi * ra / frame;
      omega += princarg(phase_[p] - prev_phase_[q] - omega);
      const float theta = princarg(prev_synth_phase_[q] + omega * rs / ra);
      const float rotation = princarg(theta - phase_[p]);
      const int32_t first = k == 0 ? 0 : (peaks_[k - 1] + p) / 2 + 1;
      const int32_t end = k + 1 == count ? last_bin : (p + peaks_[k + 1]) / 2;
      for (int32_t b = first; b <= end; ++b) synth_phase_[b] = princarg(phase_[b] + rotation);
    }
    return;
  }
  for (uint64_t i = 0; i <= F_ / 2; ++i) {
    float omega = kTwoPi * ra * static_cast<float>(i) / frame;
    omega += princarg(phase_[i] - prev_phase_[i] - omega);
    synth_phase_[i] = princarg(prev_synth_phase_[i] + omega * rs / ra);
  }
}

void TimeScaler::findPeaks(const std::vector<float>& mag, std::vector<int32_t>& peaks) const {
  peaks.clear();
  const size_t bins = mag.size();
  for (size_t k = 2; k + 2 < bins; ++k) {
    const float m = mag[k];
    if (m > mag[k - 2] && m > mag[k - 1] && m > mag[k + 1] && m > mag[k + 2]) {
      peaks.push_back(static_cast<int32_t>(k));
    }
  }
}

}  // namespace ostrel
