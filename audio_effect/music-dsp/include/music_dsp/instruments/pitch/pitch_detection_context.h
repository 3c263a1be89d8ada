// Turns analysis frames of a voice into decided notes: a pitch tracker, the
// note decision model behind it, and a guard that reports no note for a
// frame whose level jumps up (an onset). Each frame is handed in whole;
// the context keeps no samples. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "common_util/span.h"
#include "music_dsp/instruments/pitch/note_decision_model.h"
#include "music_dsp/instruments/pitch/pitch_detector_config.h"
#include "music_dsp/instruments/pitch/pitch_tracker_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {

struct PitchDetectionContext {
  std::unique_ptr<NoteDecisionModel> model;
  std::unique_ptr<PitchTrackerState> tracker;
  float previousRms = -1.0f;
  float onsetRatio = 1.0f;
  float lastNote = 0.0f;
  int lastKind = 2;
};

// Builds a ready context: a note model deciding lag frames late and a
// tracker for frames of frameSize samples at sampleRate, both written into
// trackerConfig (the caller's record changes). Throws the tracker's
// exceptions (a rate it does not allow, a frame it cannot analyse) and the
// model's (a lag it does not keep).
void initPitchDetection(PitchDetectionContext& context, uint64_t frameSize, float onsetRatio,
                        int32_t sampleRate, int32_t lag, const NoteDecisionConfig& noteConfig,
                        PitchDetectorConfig& trackerConfig);

// Analyses one frame of the tracker's frame size and advances the note
// model by it. Answers the note decided at the previous call, or NaN when
// that decision was silence or this frame is an onset (its RMS above
// onsetRatio times the previous frame's); NaN at the first call.
float detectPitchOfFrame(PitchDetectionContext& context, kivocore::span<const float> frame);

}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
