// Tune to target, offline: analyses a recorded voice into sung notes, lifts
// the target melody by whole octaves into the singer's register, aligns the
// sung notes with it, and renders the recording through the pitch corrector
// holding the aligned notes, block by block, into the output. The
// corrector's delay is taken out and its end flushed with silence: output
// sample k is the corrected input sample k, for every sample of the input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common_util/span.h"
#include "kivo_interface/src/capi/tune_to_target/tune_to_target_notes.h"
#include "music_dsp/core/midi_event_buffer.h"
#include "music_dsp/instruments/pitch/pitch_detector_config.h"

namespace kivocore {
namespace capi {
namespace TuneToTarget {

constexpr int kFrameSize = 2048;
constexpr int kHop = 256;
constexpr float kOutputGain = 0.85f;
// The longest corrector lag a run takes, in hops.
constexpr int32_t kMaxLag = 1024;

// The analysis frames of an input: (count - 2048) / 256 + 1, 0 below 2048.
std::size_t analysisFrameCount(std::size_t inputCount);

// The pitch tracker's settings of the run at this rate; minRms 0 for the
// tracker and the corrector, 0.05 for the note detector.
Quillmar::MusicDSP::Pitch::PitchDetectorConfig trackerConfig(int32_t sampleRate, float minRms);

// The sung notes of a voice (none under 2048 samples): a pitch track, a
// note decision and rising-energy flags per frame of 2048 samples every 256
// (each frame that starts inside the voice, silence past its end), joined
// into runs longer than 20 ms and split where the pitch leaves a note for
// the next. Throws the pitch detector's std::logic_error for a rate it does
// not allow.
std::vector<NoteEvent> analyseSungNotes(kivocore::span<const float> input, double sampleRate);
// The same, each sung note split where the target melody (notes in
// seconds) changes under it and the sung pitch steps towards the new
// target (splitAtTargetChanges).
std::vector<NoteEvent> analyseSungNotes(kivocore::span<const float> input, double sampleRate,
                                        const std::vector<NoteEvent>& targetNotes);

// The note events the corrector is to hold, times in samples: the target
// melody (events in beats at tempo, shifted by timeShift seconds) moved by
// whole octaves to the sung notes, aligned with them, widened for the lag,
// then replaced as targetMode asks.
Quillmar::MusicDSP::Core::MidiEventBuffer planCorrection(
    const std::vector<NoteEvent>& sung, const Quillmar::MusicDSP::Core::MidiEventBuffer& target,
    double sampleRate, double tempo, int32_t lag, double timeShift, int32_t targetMode,
    std::size_t inputCount);

// Runs the first `blocks` blocks of 256 input samples (at most the input)
// through the corrector in its MIDI mode with the planned events, then
// silence until its delay is flushed, writing 0.85 x its output at the
// input sample it came from: output[k] for every k of those blocks that
// lies inside output. Throws the corrector's exceptions.
void renderCorrection(kivocore::span<const float> input, kivocore::span<float> output,
                      const Quillmar::MusicDSP::Core::MidiEventBuffer& events, double sampleRate,
                      int32_t lag, std::size_t blocks);

// The whole run. 0 at once, output untouched, for fewer than 2048 input
// samples; -1, with a line in the print-log, when the output holds fewer
// than 256 x the frame count, or for a rate, lag or tempo the run cannot
// use. Writes output[k] for every input sample k that output holds. The
// three texts are accepted and not used. shortRun renders at most 200
// blocks.
int tuneToTargetRun(kivocore::span<const float> input, kivocore::span<float> output,
                    const Quillmar::MusicDSP::Core::MidiEventBuffer& target, double sampleRate,
                    double tempo, int32_t lag, double timeShift, const std::string& text0,
                    const std::string& text1, const std::string& text2, bool shortRun,
                    int32_t targetMode);

// The run into as many zeros as the input has samples; empty when the run
// fails or the input is under 2048 samples.
std::vector<float> tuneToTargetRunToVector(kivocore::span<const float> input,
                                           const Quillmar::MusicDSP::Core::MidiEventBuffer& target,
                                           double sampleRate, double tempo, int32_t lag,
                                           double timeShift, const std::string& text0,
                                           const std::string& text1, const std::string& text2,
                                           bool shortRun, int32_t targetMode);

}  // namespace TuneToTarget
}  // namespace capi
}  // namespace kivocore
