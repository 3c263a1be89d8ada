/*
 * Measures a model's settings against fixed cost limits and turns those beyond them into one
 * status and one log line. The check methods share a list of findings: a failed check appends its
 * text through Beyond, and the methods return the object so that calls can be chained. Status ends
 * the chain by reading the list, so findings appear in the order of the calls. Product and
 * TransformWork are plain arithmetic with no shared state, for deriving values to check.
 */
#include "kivo_engine/src/models/settings_bounds.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {

using model_bounds::kMaxBands;
using model_bounds::kMaxBandsPerSample;
using model_bounds::kMaxBankCellsPerSample;
using model_bounds::kMaxFrameLen;
using model_bounds::kMaxFrameOverlap;
using model_bounds::kMaxNetworkValues;
using model_bounds::kMaxNetworkValuesPerSample;
using model_bounds::kMaxSampleRate;
using model_bounds::kMaxTransformWorkPerSample;
using model_bounds::kMinSampleRate;
using model_bounds::kMinSamplesPerRun;

// Divides before it multiplies, so an overflow is seen without happening: 2^31 x 2^31 gives 2^62,
// and a third 2^31 then exceeds max / 2^31 and returns INT64_MAX. An empty list gives 1.
int64_t model_bounds::Product(std::initializer_list<int64_t> factors) {
  int64_t product = 1;
  for (int64_t f : factors) {
    if (f <= 0) return 0;
    if (product > std::numeric_limits<int64_t>::max() / f) {
      return std::numeric_limits<int64_t>::max();
    }
    product *= f;
  }
  return product;
}

// Trial division takes the primes out in rising order, and a rest above 1 after the loop is one
// last prime. For 2094 points the half is 1047 = 3 x 349, so the work is 1047 x 352 = 368544.
int64_t model_bounds::TransformWork(int64_t fft_len) {
  const int64_t half = fft_len / 2;
  if (half < 1) return 0;
  int64_t sum = 0;
  int64_t rest = half;
  for (int64_t p = 2; p * p <= rest; ++p) {
    while (rest % p == 0) {
      sum += p;
      rest /= p;
    }
  }
  if (rest > 1) sum += rest;
  // A half length of 1 has no prime factors; raising the sum to 1 makes the work of 2 points 1
  // instead of 0.
  return half * std::max<int64_t>(sum, 1);
}

void SettingsBounds::Beyond(const std::string& setting, int64_t value, const char* relation,
                            int64_t bound) {
  std::ostringstream text;
  text << setting << " " << value << " (" << relation << " " << bound << ")";
  beyond_.push_back(text.str());
}

SettingsBounds& SettingsBounds::AtMost(const std::string& setting, int64_t value, int64_t bound) {
  if (value > bound) Beyond(setting, value, "at most", bound);
  return *this;
}

SettingsBounds& SettingsBounds::AtLeast(const std::string& setting, int64_t value, int64_t bound) {
  if (value >= 1 && value < bound) Beyond(setting, value, "at least", bound);
  return *this;
}

SettingsBounds& SettingsBounds::SampleRate(int64_t sample_rate) {
  AtLeast("sample_rate", sample_rate, kMinSampleRate);
  return AtMost("sample_rate", sample_rate, kMaxSampleRate);
}

SettingsBounds& SettingsBounds::Frame(int64_t fft_len, int64_t window_len, int64_t frame_shift,
                                      int64_t bands) {
  AtMost("fft_len", fft_len, kMaxFrameLen);
  AtMost("window_len", window_len, kMaxFrameLen);
  AtMost("mel_dim", bands, kMaxBands);
  // The ratios below need a positive length and hop, and the hop is a divisor in their messages.
  // The absolute limits above have been applied by this point.
  if (fft_len < 1 || frame_shift < 1) return *this;
  // Ratios are compared as products, which stay far inside 64 bits for
  // any pair of 32-bit settings.
  const int64_t frame = std::max(fft_len, window_len);
  // A window_len of 0 loses to fft_len in the max. A fractional excess counts: 1025 over a hop of
  // 16 is beyond 64 x 16 = 1024, though the quotient in the message is rounded down.
  if (frame > kMaxFrameOverlap * frame_shift) {
    Beyond("frames over one sample (max(fft_len, window_len) / frame_shift)", frame / frame_shift,
           "at most", kMaxFrameOverlap);
  }
  // Factored only within the frame bound, where it is cheap to.
  const int64_t work = fft_len <= kMaxFrameLen ? model_bounds::TransformWork(fft_len) : 0;
  if (work > kMaxTransformWorkPerSample * frame_shift) {
    Beyond("transform work per sample ((fft_len / 2) x the sum of its prime factors / frame_shift)",
           work / frame_shift, "at most", kMaxTransformWorkPerSample);
  }
  if (bands < 1) return *this;
  if (bands > kMaxBandsPerSample * frame_shift) {
    Beyond("bands per sample of hop (mel_dim / frame_shift)", bands / frame_shift, "at most",
           kMaxBandsPerSample);
  }
  // The clamps hold the product to at most 8193 x 4096, however large the settings passed in are.
  const int64_t cells = (std::min(fft_len, kMaxFrameLen) / 2 + 1) * std::min(bands, kMaxBands);
  if (cells > kMaxBankCellsPerSample * frame_shift) {
    Beyond("mel bank products per sample ((fft_len / 2 + 1) x mel_dim / frame_shift)",
           cells / frame_shift, "at most", kMaxBankCellsPerSample);
  }
  return *this;
}

SettingsBounds& SettingsBounds::Runs(const std::string& values_setting, int64_t values,
                                     const std::string& stride_setting, int64_t stride) {
  AtMost(values_setting, values, kMaxNetworkValues);
  AtLeast(stride_setting, stride, kMinSamplesPerRun);
  // values > kMaxNetworkValuesPerSample x stride, without the product.
  const bool dense =
      values >= 1 && stride >= 1 &&
      (values / kMaxNetworkValuesPerSample > stride ||
       (values / kMaxNetworkValuesPerSample == stride && values % kMaxNetworkValuesPerSample != 0));
  // 25600 values at a stride of 100 divide to exactly 100 with no remainder and pass; 25700 leave
  // a remainder and are refused. Multiplying the stride by 256 instead would overflow for a stride
  // of 2^62.
  if (dense) {
    Beyond("network input values per sample (" + values_setting + " / " + stride_setting + ")",
           values / stride, "at most", kMaxNetworkValuesPerSample);
  }
  return *this;
}

int SettingsBounds::Status() const {
  // The list is not cleared, so a second call returns the same status and logs the line again.
  if (beyond_.empty()) return 0;
  std::ostringstream line;
  line << model_ << " settings beyond the bounds: ";
  for (size_t i = 0; i < beyond_.size(); ++i) line << (i == 0 ? "" : ", ") << beyond_[i];
  KIVO_LOG(kLogError) << line.str() << ".\n";
  return kSettingsBeyondBounds;
}

}  // namespace kivo
