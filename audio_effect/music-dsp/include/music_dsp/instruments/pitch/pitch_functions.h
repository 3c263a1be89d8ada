// The numeric helpers of pitch detection: half-band decimation, frame level
// and its weight, conversions between lags, frequencies and MIDI note numbers
// (69 is 440 Hz), the Beta distribution the candidate probabilities come
// from, and small helpers of the note decision and correction engines.
#pragma once

#include <cstdint>
#include <vector>

#include "common_util/span.h"

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {

// out[i] = 0.25 x[2i] + 0.5 x[2i+1] + 0.25 x[2i+2] while 2i + 2 lies inside
// the frame; the outputs beyond are 0 (so with a frame of twice out's length
// the last output is 0).
void decimateByTwo(kivocore::span<const float> frame, kivocore::span<float> out);

// Root mean square; 0 for no samples.
float computeRms(kivocore::span<const float> samples);
// 1 when minRms <= rms, else (rms + 0.01 minRms) / (1.01 minRms).
float rmsWeight(float minRms, float rms);

float frequencyToMidiNote(float hz);
// The note of the frequency sampleRate / lag.
float lagToMidiNote(float lag, float sampleRate);
float midiNoteToFrequency(float note);

// The regularised incomplete beta function I_x(a, b) by Lentz's continued
// fraction; NaN for x outside [0, 1] or without convergence in 201 terms.
float incompleteBeta(float a, float b, float x);
// The cumulative Beta(1, beta) distribution at x: 0 at or below 0, 1 at or
// above 1.
float betaCdf(float x, int beta);

// 0.5 (1 - cos(2 pi i / n)), the periodic Hann window's value i of n.
float hannWindowValue(int i, int n);
// The pitch class 0..11 of the nearest note; -1 for a non-finite note.
int pitchClassOfNote(float note);
// The largest value, NaN for none.
float maxOrNaN(const std::vector<float>& values);
// Sum over p[i] >= 0.001 of p[i] ln(p[i] / max(q[i], 0.001)), over the
// shorter of the two.
float klDivergence(kivocore::span<const float> p, kivocore::span<const float> q);

inline float int16ToFloat(int16_t sample) { return static_cast<float>(sample) / 32767.0f; }

}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
