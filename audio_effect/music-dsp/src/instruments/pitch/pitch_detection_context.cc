/*
 * Joins the pitch tracker and the note decision model so that each frame of audio yields a note or
 * NaN. After initPitchDetection has built both, detectPitchOfFrame returns the decision stored by
 * the previous call and then computes the next, adding one frame of delay to the model's own.
 */
#include "music_dsp/instruments/pitch/pitch_detection_context.h"

#include <cmath>
#include <limits>

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {

void initPitchDetection(PitchDetectionContext& context, uint64_t frameSize, float onsetRatio,
                        int32_t sampleRate, int32_t lag, const NoteDecisionConfig& noteConfig,
                        PitchDetectorConfig& trackerConfig) {
  trackerConfig.frameSize = frameSize;
  trackerConfig.sampleRate = sampleRate;
  // Both parts are made before the context changes, so a refusal leaves it.
  auto model = std::make_unique<NoteDecisionModel>(lag, noteConfig);
  auto tracker = makePitchTrackerState(trackerConfig);
  context.model = std::move(model);
  context.tracker = std::move(tracker);
  context.previousRms = -1.0f;
  context.onsetRatio = onsetRatio;
  context.lastNote = 0.0f;
  // Kind 2 makes the first call return NaN.
  context.lastKind = 2;
}

float detectPitchOfFrame(PitchDetectionContext& context, kivocore::span<const float> frame) {
  constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
  float rms = 0.0f;
  float pitch = context.tracker->analyseFrame(frame, &rms);
  if (pitch < 0.0f) pitch = kNone;

  const float previous = context.previousRms;
  context.previousRms = rms;
  // The test on previous rules out the initial -1 and a silent predecessor, after which any sound
  // would exceed the ratio.
  const bool onset = previous > 0.0f && rms > context.onsetRatio * previous;

  const float result = onset || context.lastKind == 2 ? kNone : context.lastNote;
  const NoteDecisionModel::Decision decision = context.model->decideNote(pitch);
  context.lastNote = decision.note;
  context.lastKind = decision.kind;
  return result;
}

}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
