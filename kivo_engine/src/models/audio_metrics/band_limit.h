// The frequency above which a signal holds no energy: the highest STFT bin
// whose average power over the whole signal exceeds a threshold.
#pragma once

#include <cstdint>

namespace kivo {
namespace AudioMetrics {

struct BandLimitSettings {
  int fft_len = 1024;
  int frame_shift = 512;
  int window_len = 1024;
  int pad_type = 3;     // 0 centred zeros, 1 centred mirror, 2 none, 3 zeros behind
  int window_type = 2;  // 0 Hann, 1 periodic Hann, 2 Hamming, 3 sqrt Hann, 4 Hann^0.85, 5 rect
  float power_threshold_db = -85.0f;
};

// Whether the settings can frame a signal: fft_len even and positive, a
// positive hop, a known pad type and window code, and a window that fits
// the frame.
bool BandLimitSettingsUsable(const BandLimitSettings& settings);

// The cutoff in Hz of m samples at sample_rate, or -1 when no bin above 0
// exceeds the threshold (silence, too short a signal, unusable settings).
float CutoffFrequency(const float* samples, int64_t m, float sample_rate,
                      const BandLimitSettings& settings);

}  // namespace AudioMetrics
}  // namespace kivo
