// Generated test signals for the onset tests: click tracks and a drum loop
// of decaying tones and noise bursts, with the times their events begin.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace onset_test {

struct Signal {
  std::vector<float> samples;
  std::vector<double> eventTimes;  // seconds
};

// A click (a 2 ms decaying noise burst) every period seconds from first on,
// over seconds of silence.
inline Signal ClickTrack(int rate, double seconds, double first, double period) {
  Signal signal;
  signal.samples.assign(static_cast<size_t>(seconds * rate), 0.0f);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  const size_t clickLength = static_cast<size_t>(0.002 * rate);
  for (double t = first; t + 0.01 < seconds; t += period) {
    const size_t start = static_cast<size_t>(t * rate);
    for (size_t i = 0; i < clickLength; ++i) {
      signal.samples[start + i] = 0.9f * noise(random) * std::exp(-5.0f * i / clickLength);
    }
    signal.eventTimes.push_back(t);
  }
  return signal;
}

// Eight bars of a 110 bpm eighth-note pattern: kick (a falling sine), snare
// (tone plus noise) and hi-hat (short bright noise), each decaying, over a
// little room noise.
inline Signal DrumLoop(int rate) {
  const double eighth = 60.0 / 110.0 / 2.0;
  //                     kick snare hat, per eighth note of one bar
  const int kPattern[8] = {1, 4, 2, 4, 1, 1, 2, 4};
  const int bars = 8;
  Signal signal;
  signal.samples.assign(static_cast<size_t>((bars * 8 * eighth + 0.5) * rate), 0.0f);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (float& s : signal.samples) s = 0.002f * noise(random);
  float hatState = 0.0f;
  for (int step = 0; step < bars * 8; ++step) {
    const double t = 0.25 + step * eighth;
    const size_t start = static_cast<size_t>(t * rate);
    const int kind = kPattern[step % 8];
    const size_t length = static_cast<size_t>((kind == 4 ? 0.06 : 0.25) * rate);
    double phase = 0.0;
    for (size_t i = 0; i < length && start + i < signal.samples.size(); ++i) {
      const double time = static_cast<double>(i) / rate;
      float value = 0.0f;
      if (kind == 1) {
        phase += 2.0 * M_PI * (50.0 + 100.0 * std::exp(-time * 30.0)) / rate;
        value = 0.8f * static_cast<float>(std::sin(phase) * std::exp(-time * 12.0));
      } else if (kind == 2) {
        phase += 2.0 * M_PI * 190.0 / rate;
        value = static_cast<float>((0.3 * std::sin(phase) + 0.5 * noise(random)) *
                                   std::exp(-time * 25.0));
      } else {
        const float white = noise(random);
        const float bright = white - hatState;  // first difference: mostly high frequencies
        hatState = white;
        value = 0.3f * bright * static_cast<float>(std::exp(-time * 60.0));
      }
      signal.samples[start + i] += value;
    }
    signal.eventTimes.push_back(t);
  }
  return signal;
}

}  // namespace onset_test
