// Applies a fade-in / hold / fade-out gain envelope, defined in milliseconds
// over a total duration, to a stream of audio frames. A frame counter and a
// seek position place each frame on the envelope's time line; the gain
// changes in whole milliseconds and is shared by all channels of a frame.
// Driven through the AudioFading_ functions; a null handle is ignored.
#pragma once

#include <cstdint>

// Shapes a fade: position 0..1 to gain.
typedef float (*AudioFadingCurve)(float position);

// log10(1 + 9x), the default of both fades.
float fadeCurveLogarithmic(float position);
// x.
float fadeCurveLinear(float position);
// 10^x / 10, which starts at 0.1.
float fadeCurveExponential(float position);

struct AudioFading {
  virtual ~AudioFading() = default;

  int32_t sampleRate = 0;
  int32_t numChannels = 0;
  uint64_t duration_ = 0;  // ms
  uint64_t duration_fadein_ = 0;
  uint64_t duration_fadeout_ = 0;
  AudioFadingCurve fadeInCurve = fadeCurveLogarithmic;
  AudioFadingCurve fadeOutCurve = fadeCurveLogarithmic;
  uint64_t positionMs = 0;       // time of the first frame after the last seek
  uint64_t processedFrames = 0;  // since creation or the last seek
  uint64_t fadeout_start_ = 0;   // ms
};

// Null (with an error line) for a sample rate below 1, which the frame time
// would divide by.
AudioFading* AudioFading_create(int32_t sampleRate, int32_t numChannels);
void AudioFading_destroy(AudioFading* fading);

// Each stores its length and re-derives the envelope; a duration shorter than
// both fades is raised to their sum.
void AudioFading_setDuration(AudioFading* fading, uint64_t ms);
void AudioFading_setFadeInDuration(AudioFading* fading, uint64_t ms);
void AudioFading_setFadeOutDuration(AudioFading* fading, uint64_t ms);
// A null curve keeps the previous one.
void AudioFading_setFadeInCurve(AudioFading* fading, AudioFadingCurve curve);
void AudioFading_setFadeOutCurve(AudioFading* fading, AudioFadingCurve curve);

// Places the next frame at position_in_ms and restarts the frame counter.
void AudioFading_seek(AudioFading* fading, uint64_t position_in_ms);

// output = gain * input per frame of numChannels interleaved samples; input
// and output may be the same array.
void AudioFading_processInterleaved(AudioFading* fading, const float* input, float* output,
                                    int32_t frames);
// The same over numChannels channel pointers; nothing is processed when any
// pointer is null.
void AudioFading_processPlanar(AudioFading* fading, const float* const* input,
                               float* const* output, int32_t frames);
