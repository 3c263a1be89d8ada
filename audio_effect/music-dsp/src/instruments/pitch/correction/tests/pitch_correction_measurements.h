// What the pitch-correction tests measure (test-only): the frequency of a
// tone from its spectral peak, its fundamental frame by frame from the phase
// advance at a reference frequency, and aubio's yin pitch track of a WAV
// file from the aubiopitch program.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "music_dsp/dsp/fft.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {
namespace Testing {

constexpr int kPeakFftSize = 4096;

struct SpectralPeak {
  int bin = 0;
  double hz = 0.0;  // parabolic interpolation of the log magnitude
};

// The strongest bin of the Hann-windowed kPeakFftSize-point spectrum,
// averaged over the frames of x[from, from + count).
inline SpectralPeak spectralPeak(const std::vector<float>& x, std::size_t from, std::size_t count,
                                 double rate) {
  constexpr int kN = kPeakFftSize;
  DSP::FFT<float> fft;
  fft.init(kN);
  std::vector<float> frame(kN);
  std::vector<std::complex<float>> spectrum(kN / 2 + 1);
  std::vector<double> power(kN / 2 + 1, 0.0);
  for (std::size_t start = from; start + kN <= std::min(x.size(), from + count); start += kN / 2) {
    for (int i = 0; i < kN; ++i) {
      frame[i] = static_cast<float>(x[start + i] * 0.5 * (1.0 - std::cos(2.0 * M_PI * i / kN)));
    }
    fft.forwardReal(frame.data(), spectrum.data());
    for (int k = 0; k <= kN / 2; ++k) power[k] += std::norm(spectrum[k]);
  }
  SpectralPeak peak;
  peak.bin = static_cast<int>(std::max_element(power.begin() + 1, power.end() - 1) - power.begin());
  const double a = std::log(power[peak.bin - 1] + 1e-30), b = std::log(power[peak.bin] + 1e-30),
               c = std::log(power[peak.bin + 1] + 1e-30);
  const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
  peak.hz = (peak.bin + offset) * rate / kN;
  return peak;
}

// The fundamental near refHz, in Hz, of each pair of Hann-windowed frames of
// `window` samples `hop` apart within x[from, to): the reference frequency
// plus the drift of the frames' phase at it. Exact for a steady tone to far
// below a cent, and within a few cents of a vibrato's instantaneous pitch;
// the fundamental must stay within rate / (2 hop) of refHz and be the
// partial nearest it.
inline std::vector<double> fundamentalTrack(const std::vector<float>& x, double rate, double refHz,
                                            int window, int hop, std::size_t from,
                                            std::size_t to) {
  std::vector<double> track;
  const double w = 2.0 * M_PI * refHz / rate;
  std::complex<double> previous;
  for (std::size_t start = from; start + window <= std::min(to, x.size()); start += hop) {
    std::complex<double> sum = 0.0;
    for (int i = 0; i < window; ++i) {
      const double hann = 0.5 * (1.0 - std::cos(2.0 * M_PI * i / window));
      sum += hann * x[start + i] * std::polar(1.0, -w * static_cast<double>(start + i));
    }
    if (start != from) {
      const double drift = std::arg(sum * std::conj(previous));
      track.push_back(refHz + drift * rate / (2.0 * M_PI * hop));
    }
    previous = sum;
  }
  return track;
}

inline double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

inline bool aubiopitchAvailable() {
  return std::system("command -v aubiopitch >/dev/null 2>&1") == 0;
}

struct PitchFrame {
  double seconds;
  double midi;  // 0 where yin found nothing
};

// aubiopitch -p yin over the file, in MIDI note numbers every hop samples.
inline std::vector<PitchFrame> aubioYinTrack(const std::string& path, int hop = 256,
                                             int window = 2048) {
  const std::string command = "aubiopitch -p yin -u midi -B " + std::to_string(window) + " -H " +
                              std::to_string(hop) + " -i '" + path + "' 2>/dev/null";
  std::vector<PitchFrame> track;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return track;
  double t = 0.0, m = 0.0;
  while (std::fscanf(pipe, "%lf %lf", &t, &m) == 2) track.push_back({t, m});
  pclose(pipe);
  return track;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace Testing
}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
