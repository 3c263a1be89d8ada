/*
 * Wraps one libebur128 state: interleaved float frames go in, loudness values come out. The
 * readings share one helper that turns a state that was not created, or an error from the library,
 * into minus infinity. Callers therefore get no separate error and see such a failure as silence.
 */
#include "audio_effect/src/audio_algorithm/online_loudnorm/ebur128_meter.h"

#include <limits>

namespace ostrel {
namespace new_loudnorm {

namespace {
constexpr double kNothing = -std::numeric_limits<double>::infinity();

template <typename Read>
double Reading(ebur128_state* state, Read read) {
  if (state == nullptr) return kNothing;
  double value = kNothing;
  if (read(state, &value) != EBUR128_SUCCESS) return kNothing;
  return value;
}
}  // namespace

Ebur128Meter::Ebur128Meter(unsigned int channels, unsigned long sampleRate, int mode)
    : state_(ebur128_init(channels, sampleRate, mode)), channels_(channels) {}

Ebur128Meter::~Ebur128Meter() {
  if (state_ != nullptr) ebur128_destroy(&state_);
}

void Ebur128Meter::addFrames(kivocore::span<const float> interleaved) {
  if (state_ == nullptr || channels_ == 0) return;
  // Integer division drops an incomplete last frame: five stereo samples count as two frames.
  const size_t frames = interleaved.size() / channels_;
  if (frames > 0) ebur128_add_frames_float(state_, interleaved.data(), frames);
}

double Ebur128Meter::momentary() const { return Reading(state_, ebur128_loudness_momentary); }
double Ebur128Meter::shortTerm() const { return Reading(state_, ebur128_loudness_shortterm); }
double Ebur128Meter::global() const { return Reading(state_, ebur128_loudness_global); }
double Ebur128Meter::relativeThreshold() const {
  return Reading(state_, ebur128_relative_threshold);
}

}  // namespace new_loudnorm
}  // namespace ostrel
