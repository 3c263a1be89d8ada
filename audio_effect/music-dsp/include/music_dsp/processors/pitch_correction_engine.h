// Corrects the pitch of a voice, one channel or two, towards the notes of a
// scale or towards held MIDI notes: frames every hop are tracked for pitch,
// turned into a smoothed transposition ratio, and a delayed copy of the audio
// is re-synthesised at that ratio. The audio leaves N - 1 + D * H samples
// after it entered (D = maxRetuneFrames + the tracker's history frames),
// whatever the retune window: the longest window needs that much look-ahead,
// and a shorter one's ratio waits the frames it has to spare, so every ratio
// meets the frame its window is centred on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "music_dsp/dsp/stereo_sample.h"
#include "music_dsp/instruments/pitch/correction/correction_target.h"
#include "music_dsp/instruments/pitch/correction/held_note_list.h"
#include "music_dsp/instruments/pitch/correction/overlap_add_framer.h"
#include "music_dsp/instruments/pitch/correction/pitch_corrector_engine.h"
#include "music_dsp/instruments/pitch/correction/retune_smoother.h"
#include "music_dsp/instruments/pitch/correction/stereo_pitch_corrector_engine.h"
#include "music_dsp/instruments/pitch/pitch_detector_config.h"
#include "music_dsp/instruments/pitch/pitch_tracker_state.h"
#include "music_dsp/processors/preparation_settings.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class PitchCorrectionProcessorCommon {
 public:
  // The deepest retune window a correction engine offers.
  static constexpr std::int32_t kMaxRetuneFrames = 1024;

  // Throws std::invalid_argument for maxRetuneFrames outside 0 ..
  // kMaxRetuneFrames (and, through the framer and corrector, for a frame or
  // hop they cannot use), and the pitch detector's std::logic_error for a
  // configuration rate it does not allow.
  PitchCorrectionProcessorCommon(const MusicDSP::Pitch::PitchDetectorConfig& config,
                                 std::int32_t maxRetuneFrames, std::int32_t frameSize,
                                 std::int32_t hop);
  PitchCorrectionProcessorCommon(const PitchCorrectionProcessorCommon&) = delete;
  PitchCorrectionProcessorCommon& operator=(const PitchCorrectionProcessorCommon&) = delete;
  virtual ~PitchCorrectionProcessorCommon() = default;

  // Rebuilds the tracker for the context's sample rate; nothing else is
  // reset. A rate the pitch detector refuses throws its std::logic_error and
  // keeps the previous tracker.
  virtual void prepare(const PreparationSettings& context);
  // Retune window of 2a + 1 frames; an a above maxRetuneFrames is ignored.
  virtual void setRetuneFrames(std::int32_t a);
  virtual void setScaleMask(std::int32_t mask) { settings.scaleMask = mask; }
  virtual bool noteOn(std::int32_t note) { return heldNotes.noteOn(note); }
  virtual std::int32_t getNumOutputChannels() const { return 0; }
  virtual bool noteOff(std::int32_t note) { return heldNotes.noteOff(note); }
  virtual void setRoot(std::int32_t root) { settings.root = root; }
  virtual void setMode(std::int32_t mode) { settings.mode = mode; }
  // Pushes 12 N silent samples through, so the pipeline holds the results
  // of silence; answers that count.
  virtual std::int32_t reset() = 0;
  // n samples, each pushed in and the next output popped; the right-channel
  // pointers serve the stereo engine only. Input and output may be the same
  // buffer. Allocates nothing.
  virtual void process(const float* inLeft, float* outLeft, const float* inRight, float* outRight,
                       std::int32_t n) = 0;

  // The true delay of the audio, N - 1 + D * H samples.
  std::int32_t delaySamples() const { return frameSize - 1 + historyDelay * hop; }
  std::int32_t historyFrames() const { return historyDelay; }
  std::int32_t retuneLength() const { return smoother.length(); }
  const Instruments::Pitch::Correction::CorrectionSettings& correctionSettings() const {
    return settings;
  }
  // The ratio the corrector applies to the frame in work.
  virtual float currentRatio() const = 0;

 protected:
  // Tracks the frame's pitch and answers the smoothed ratio for it; the
  // tracked fundamental of the frame about to be corrected, in cycles a
  // sample (NaN where unvoiced), goes into *fundamental.
  float nextRatio(const float* frame, float* fundamental);

  Instruments::Pitch::Correction::HeldNoteList heldNotes;
  const std::int32_t frameSize;
  const std::int32_t hop;
  Instruments::Pitch::Correction::CorrectionSettings settings;
  const std::int32_t historyDelay;
  const std::int32_t maxRetuneFrames;
  MusicDSP::Pitch::Detection::RingIndex historyIndex;
  const MusicDSP::Pitch::PitchDetectorConfig config;
  std::unique_ptr<MusicDSP::Pitch::PitchTrackerState> tracker;
  Instruments::Pitch::Correction::RetuneSmoother smoother;
  // The half window a of the smoother's 2a + 1 frames.
  std::int32_t retuneFrames;
  // The last maxRetuneFrames + 1 smoothed ratios, newest first: the one
  // applied is maxRetuneFrames - retuneFrames old.
  std::vector<float> ratios;
  // The tracked fundamentals beside them, in cycles a sample.
  std::vector<float> fundamentals;
  MusicDSP::Pitch::Detection::RingIndex ratioIndex;
  double sampleRate;
};

class PitchCorrectionProcessorMonoImpl final : public PitchCorrectionProcessorCommon {
 public:
  PitchCorrectionProcessorMonoImpl(const MusicDSP::Pitch::PitchDetectorConfig& config,
                                   std::int32_t maxRetuneFrames, std::int32_t frameSize,
                                   std::int32_t hop);

  std::int32_t getNumOutputChannels() const override { return 1; }
  std::int32_t reset() override;
  // Reads inLeft and writes outLeft only.
  void process(const float* inLeft, float* outLeft, const float* inRight, float* outRight,
               std::int32_t n) override;
  float currentRatio() const override { return corrector.getRatio(); }
  void seedRandomPhases(std::uint32_t seed) { corrector.seedRandomPhases(seed); }

 private:
  void onFrame(const float* frame, float* out, int n);

  Instruments::Pitch::Correction::PitchCorrectorEngine corrector;
  Instruments::Pitch::Correction::OverlapAddFramer framer;
  std::vector<std::vector<float>> history;
};

class PitchCorrectionProcessorStereoImpl final : public PitchCorrectionProcessorCommon {
 public:
  PitchCorrectionProcessorStereoImpl(const MusicDSP::Pitch::PitchDetectorConfig& config,
                                     std::int32_t maxRetuneFrames, std::int32_t frameSize,
                                     std::int32_t hop);

  std::int32_t getNumOutputChannels() const override { return 2; }
  std::int32_t reset() override;
  // One pitch track, of (left + right) / 2, and one ratio for both channels.
  void process(const float* inLeft, float* outLeft, const float* inRight, float* outRight,
               std::int32_t n) override;
  float currentRatio() const override { return corrector.getRatio(); }
  void seedRandomPhases(std::uint32_t seed) { corrector.seedRandomPhases(seed); }

 private:
  void onFrame(const DSP::StereoSample* frame, DSP::StereoSample* out, int n);

  std::vector<float> mid;
  Instruments::Pitch::Correction::StereoPitchCorrectorEngine corrector;
  Instruments::Pitch::Correction::StereoOverlapAddFramer framer;
  std::vector<std::vector<DSP::StereoSample>> history;
};

// The mono engine for one channel, the stereo engine for any other count.
std::unique_ptr<PitchCorrectionProcessorCommon> makePitchCorrectionEngine(
    std::int32_t numChannels, const MusicDSP::Pitch::PitchDetectorConfig& config,
    std::int32_t maxRetuneFrames, std::int32_t frameSize, std::int32_t hop);

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
