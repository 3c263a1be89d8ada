#include "kivo_engine/src/models/audio_metrics/band_limit.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "kivo_engine/src/common/audio_helpers.h"
#include "kivo_engine/src/common/window_functions.h"

namespace kivo {
namespace AudioMetrics {
namespace {

// Codes whose window spans window_len; the others span the whole frame.
bool SpansWindowLen(int code) { return code == 0 || code == 1 || code == 3 || code == 5; }

int64_t NumFrames(const BandLimitSettings& s, int64_t m) {
  switch (s.pad_type) {
    case 0:
    case 1: return m / s.frame_shift + 1;
    case 2: return m < s.fft_len ? 0 : (m - s.fft_len) / s.frame_shift + 1;
    default: return (m + s.frame_shift - 1) / s.frame_shift;
  }
}

struct FftDeleter {
  void operator()(kiss_fftr_state* state) const { kiss_fftr_free(state); }
};

}  // namespace

bool BandLimitSettingsUsable(const BandLimitSettings& s) {
  if (s.fft_len <= 0 || s.fft_len % 2 != 0 || s.frame_shift <= 0) return false;
  if (s.pad_type < 0 || s.pad_type > 3 || s.window_type < 0 || s.window_type > 5) return false;
  if (SpansWindowLen(s.window_type) && (s.window_len <= 0 || s.window_len > s.fft_len)) {
    return false;
  }
  return true;
}

float CutoffFrequency(const float* samples, int64_t m, float sample_rate,
                      const BandLimitSettings& s) {
  if (!BandLimitSettingsUsable(s) || m <= 0 || !(sample_rate > 0.0f)) return -1.0f;
  const int64_t frames = NumFrames(s, m);
  if (frames <= 0) return -1.0f;
  const int n = s.fft_len;
  const int bins = n / 2 + 1;

  std::vector<double> window(static_cast<size_t>(n), 0.0);
  double* w = window.data();
  switch (s.window_type) {
    case 0: CenteredHannWindow(w, n, s.window_len); break;
    case 1: CenteredPeriodicHannWindow(w, n, s.window_len); break;
    case 2: HammingWindow(w, n, n); break;
    case 3: CenteredSqrtHannWindow(w, n, s.window_len); break;
    case 4: PowHannWindow(w, n, n); break;
    default: CenteredRectWindow(w, n, s.window_len); break;
  }

  // The padded signal: centred modes put fft_len / 2 samples each side, the
  // tail mode zeros behind up to the last frame's end.
  const int64_t total = s.pad_type <= 1
                            ? m + n
                            : std::max<int64_t>(m, (frames - 1) * s.frame_shift + n);
  std::vector<float> padded(static_cast<size_t>(total), 0.0f);
  if (s.pad_type == 1) {
    ReflectPad(samples, padded.data(), static_cast<int>(m), static_cast<int>(total));
  } else if (s.pad_type == 0) {
    CenterPad(samples, padded.data(), static_cast<int>(m), static_cast<int>(total));
  } else {
    std::copy(samples, samples + m, padded.begin());
  }

  std::unique_ptr<kiss_fftr_state, FftDeleter> fft(kiss_fftr_alloc(n, 0, nullptr, nullptr));
  if (!fft) return -1.0f;
  std::vector<float> frame(static_cast<size_t>(n));
  std::vector<kiss_fft_cpx> spectrum(static_cast<size_t>(bins));
  std::vector<float> power_sum(static_cast<size_t>(bins), 0.0f);
  for (int64_t t = 0; t < frames; ++t) {
    const float* start = padded.data() + t * s.frame_shift;
    for (int i = 0; i < n; ++i) frame[i] = static_cast<float>(start[i] * w[i]);
    kiss_fftr(fft.get(), frame.data(), spectrum.data());
    for (int k = 0; k < bins; ++k) {
      const float re = spectrum[k].r;
      const float im = spectrum[k].i;
      const float magnitude = std::sqrt(re * re + im * im);
      power_sum[k] += magnitude * magnitude;
    }
  }

  const float count = static_cast<float>(frames);
  for (int k = bins - 1; k >= 1; --k) {
    const float power_db = 10.0f * std::log10(power_sum[k] / count / sample_rate / 2.0f);
    if (power_db > s.power_threshold_db) {
      return static_cast<float>(k) * ((sample_rate / 2.0f) / static_cast<float>(n / 2));
    }
  }
  return -1.0f;
}

}  // namespace AudioMetrics
}  // namespace kivo
