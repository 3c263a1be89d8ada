/*
 * Works out a gain from the time of the next frame and multiplies every channel of that frame by
 * it. The setters store one length and rebuild the derived times through Recompute; the process
 * functions ask CurrentGain once per frame and then advance the frame counter, which a seek
 * resets. All state lives in the AudioFading object and nothing here locks it, so calls on one
 * handle from several threads must be serialized by the caller.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/fading/audio_fading.h"

#include <algorithm>
#include <cmath>

#include "audio_effect/src/utils/print_log/print_log.h"

namespace {

long long AsLog(uint64_t value) { return static_cast<long long>(value); }

// Keeps duration_ at least as long as both fades, without which the unsigned subtraction for
// fadeout_start_ would wrap. Fades of 20 and 30 with a duration of 10 give a duration of 50 and a
// fade-out start of 20. The raised value replaces the requested one, so shortening a fade later
// does not bring the old duration back.
void Recompute(AudioFading* fading) {
  const uint64_t fades = fading->duration_fadein_ + fading->duration_fadeout_;
  if (fading->duration_ < fades) {
    log_printf(OSTREL_LOG_WARNING, "AudioFading/duration_ < duration!!: %lld",
               AsLog(fading->duration_));
    fading->duration_ = fades;
  }
  fading->fadeout_start_ = fading->duration_ - fading->duration_fadeout_;
  log_printf(OSTREL_LOG_INFO, "AudioFading/duration_fadein_: %lld", AsLog(fading->duration_fadein_));
  log_printf(OSTREL_LOG_INFO, "AudioFading/duration_fadeout_: %lld",
             AsLog(fading->duration_fadeout_));
  log_printf(OSTREL_LOG_INFO, "AudioFading/duration_: %lld", AsLog(fading->duration_));
  log_printf(OSTREL_LOG_INFO, "AudioFading/fadeout_start_: %lld", AsLog(fading->fadeout_start_));
}

// The gain of the next frame; time advances in whole milliseconds.
float CurrentGain(const AudioFading& fading) {
  // Multiplying before the integer division keeps the milliseconds exact: at 48000 Hz frames 0 to
  // 47 fall on 0 ms and frame 48 on 1 ms.
  const uint64_t t = fading.processedFrames * 1000 / static_cast<uint64_t>(fading.sampleRate) +
                     fading.positionMs;
  // Never true for a fade-in of length 0, so the division below is not reached with a zero
  // divisor.
  if (t < fading.duration_fadein_) {
    return fading.fadeInCurve(static_cast<float>(t) / static_cast<float>(fading.duration_fadein_));
  }
  // Without a fade-out the gain stays 1 even past the duration.
  if (fading.duration_fadeout_ == 0 || t < fading.fadeout_start_) return 1.0f;
  // The position runs backwards from 1 to 0, so the fade-out mirrors its curve: with a start of 90
  // and a length of 10, time 95 gives 0.5.
  float x = 1.0f - static_cast<float>(t - fading.fadeout_start_) /
                       static_cast<float>(fading.duration_fadeout_);
  // Past the end x would go negative; held at 0, it leaves the curve's starting value as the
  // lasting gain, which is 0 for the linear curve and 0.1 for the exponential one.
  x = std::clamp(x, 0.0f, 1.0f);
  return fading.fadeOutCurve(x);
}

}  // namespace

float fadeCurveLogarithmic(float position) {
  return static_cast<float>(std::log10(1.0 + 9.0 * static_cast<double>(position)));
}

float fadeCurveLinear(float position) { return position; }

float fadeCurveExponential(float position) {
  return static_cast<float>(std::pow(10.0, static_cast<double>(position)) / 10.0);
}

// The caller owns the handle and releases it with AudioFading_destroy. Until a length is set there
// are no fades and the gain is 1 throughout.
AudioFading* AudioFading_create(int32_t sampleRate, int32_t numChannels) {
  if (sampleRate < 1) {
    log_printf(OSTREL_LOG_ERROR, "AudioFading/invalid sample rate: %d", sampleRate);
    return nullptr;
  }
  AudioFading* fading = new AudioFading();
  fading->sampleRate = sampleRate;
  fading->numChannels = numChannels;
  return fading;
}

void AudioFading_destroy(AudioFading* fading) { delete fading; }

void AudioFading_setDuration(AudioFading* fading, uint64_t ms) {
  if (fading == nullptr) return;
  fading->duration_ = ms;
  Recompute(fading);
}

void AudioFading_setFadeInDuration(AudioFading* fading, uint64_t ms) {
  if (fading == nullptr) return;
  fading->duration_fadein_ = ms;
  Recompute(fading);
}

void AudioFading_setFadeOutDuration(AudioFading* fading, uint64_t ms) {
  if (fading == nullptr) return;
  fading->duration_fadeout_ = ms;
  Recompute(fading);
}

void AudioFading_setFadeInCurve(AudioFading* fading, AudioFadingCurve curve) {
  if (fading == nullptr || curve == nullptr) return;
  fading->fadeInCurve = curve;
}

void AudioFading_setFadeOutCurve(AudioFading* fading, AudioFadingCurve curve) {
  if (fading == nullptr || curve == nullptr) return;
  fading->fadeOutCurve = curve;
}

void AudioFading_seek(AudioFading* fading, uint64_t position_in_ms) {
  if (fading == nullptr) return;
  // Both fields change together because the frame time is their sum; a counter left running would
  // add the old progress to the new position. A position past the duration is logged but still
  // used.
  fading->positionMs = position_in_ms;
  fading->processedFrames = 0;
  if (fading->duration_ < position_in_ms) {
    log_printf(OSTREL_LOG_ERROR, "AudioFading/seek position_in_ms: %lld", AsLog(position_in_ms));
  }
}

void AudioFading_processInterleaved(AudioFading* fading, const float* input, float* output,
                                    int32_t frames) {
  if (fading == nullptr) return;
  if (input == nullptr || output == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "AudioFading/interleaving NULL parameter! %p %p",
               static_cast<const void*>(input), static_cast<void*>(output));
    return;
  }
  // A negative channel count is treated as 0: no sample is touched, though the counter still
  // advances. The indices are 64-bit because frame * channels can exceed 32 bits.
  const int64_t channels = std::max(fading->numChannels, 0);
  for (int64_t frame = 0; frame < frames; ++frame) {
    const float gain = CurrentGain(*fading);
    for (int64_t c = 0; c < channels; ++c) {
      output[frame * channels + c] = gain * input[frame * channels + c];
    }
    ++fading->processedFrames;
  }
}

void AudioFading_processPlanar(AudioFading* fading, const float* const* input,
                               float* const* output, int32_t frames) {
  if (fading == nullptr) return;
  if (input == nullptr || output == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "AudioFading/plannar NULL parameter! %p %p",
               static_cast<const void*>(input), static_cast<const void*>(output));
    return;
  }
  // All channel pointers are checked before the first sample is written, so a refused call leaves
  // the output and the counter as they were.
  for (int32_t c = 0; c < fading->numChannels; ++c) {
    if (input[c] == nullptr || output[c] == nullptr) {
      log_printf(OSTREL_LOG_ERROR, "AudioFading/plannar NULL parameter! %p %p at channel %d",
                 static_cast<const void*>(input[c]), static_cast<void*>(output[c]), c);
      return;
    }
  }
  for (int32_t i = 0; i < frames; ++i) {
    // The gain is taken before the counter moves and frames form the outer loop, so all channels
    // of a frame get the same gain.
    const float gain = CurrentGain(*fading);
    for (int32_t c = 0; c < fading->numChannels; ++c) output[c][i] = gain * input[c][i];
    ++fading->processedFrames;
  }
}
