/*
 * Rejects settings that cannot frame a signal, then turns the samples into STFT magnitudes through
 * Spectrum and averages each bin's power over the frames. The bins are tried from the highest
 * down, so the first one over the threshold is the answer. Each failure on the way gives -1.
 */
#include "kivo_engine/src/models/audio_metrics/band_limit.h"

#include <cmath>
#include <limits>

#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/matrix/matrix_float.h"

namespace kivo {
namespace AudioMetrics {
namespace {

// Codes whose window spans window_len; the others span the whole frame.
bool SpansWindowLen(int code) { return code == 0 || code == 1 || code == 3 || code == 5; }

}  // namespace

bool BandLimitSettingsUsable(const BandLimitSettings& s) {
  if (s.fft_len <= 0 || s.fft_len % 2 != 0 || s.frame_shift <= 0) return false;
  if (s.pad_type < 0 || s.pad_type > 3 || s.window_type < 0 || s.window_type > 5) return false;
  // A window_len of 2048 with fft_len 1024 fails for code 0 but passes for code 2, which does not
  // use the length.
  if (SpansWindowLen(s.window_type) && (s.window_len <= 0 || s.window_len > s.fft_len)) {
    return false;
  }
  return true;
}

float CutoffFrequency(const float* samples, int64_t m, float sample_rate,
                      const BandLimitSettings& s) {
  // The negated comparison also turns away a NaN rate, and the bound on m keeps the cast to int
  // exact.
  if (!BandLimitSettingsUsable(s) || m <= 0 || m > std::numeric_limits<int>::max() / 2 ||
      !(sample_rate > 0.0f)) {
    return -1.0f;
  }
  Spectrum spectrum(s.fft_len, s.frame_shift, s.window_len, s.pad_type, s.window_type);
  const int samples_in = static_cast<int>(m);
  const int frames = spectrum.NumFrames(samples_in);
  const int bins = spectrum.NumBins();
  if (!spectrum.valid() || frames <= 0) return -1.0f;
  MatrixFloat magnitude(frames, bins), unused_real, unused_imag;
  if (!spectrum.Forward(samples, samples_in, magnitude, unused_real, unused_imag, frames, bins)) {
    return -1.0f;
  }
  const float count = static_cast<float>(frames);
  const int half = s.fft_len / 2;
  for (int k = half; k >= 1; --k) {
    const float* column = magnitude.ColumnPtr(k);
    float sum = 0.0f;
    for (int t = 0; t < frames; ++t) sum += column[t] * column[t];
    // An all-zero bin gives log10(0), minus infinity, which exceeds no finite threshold.
    const float power_db = 10.0f * std::log10(sum / count / sample_rate / 2.0f);
    if (power_db > s.power_threshold_db) {
      return static_cast<float>(k) * ((sample_rate / 2.0f) / static_cast<float>(half));
    }
  }
  return -1.0f;
}

}  // namespace AudioMetrics
}  // namespace kivo
