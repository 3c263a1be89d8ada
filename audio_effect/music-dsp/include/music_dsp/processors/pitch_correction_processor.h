// Corrects a mono or stereo voice towards the notes of a scale or towards
// held MIDI notes ("PitchCorrection"), with a retune speed, a root note and a
// mode: a shell over a correction engine that forwards audio, notes and
// parameter changes to it and keeps the parameters and the state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/instruments/pitch/pitch_detector_config.h"
#include "music_dsp/processors/i_processor.h"
#include "music_dsp/processors/pitch_correction_engine.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class PitchCorrectionProcessor : public IProcessor {
 public:
  static constexpr std::int32_t kRetuneSpeed = 0;
  static constexpr std::int32_t kRoot = 1;
  static constexpr std::int32_t kScale = 2;
  static constexpr std::int32_t kMode = 3;

  // "Retune Speed" in [0, 1] as frames of retune window: speed 0 gives
  // maximum, speed 1 gives minimum.
  struct RetuneRange {
    std::int32_t minimum = 1;
    std::int32_t maximum = 1;
    std::int32_t toFrames(float speed) const;
    float toSpeed(std::int32_t frames) const;
  };

  // "Retune Speed"'s unit text: how long each end of the range takes to
  // land a step of the sung pitch on its note.
  static std::string retuneSpeedUnit(int maxRetuneFrames);

  // The mono engine for one channel, the stereo engine for any other count
  // (channels 0 and 1 are processed). The engine starts at its own settings;
  // the parameters reach it through parameter changes and states. Throws the
  // engine's exceptions for sizes or a configuration it refuses.
  PitchCorrectionProcessor(int maxRetuneFrames, int numChannels, int frameSize, int hopSize,
                           const MusicDSP::Pitch::PitchDetectorConfig& config);

  // Prepares and resets the engine. A rate the pitch detector does not allow
  // throws its std::logic_error.
  void prepare(const PreparationSettings& settings) override;
  void reset() override;
  // Note-offs and note-ons of any channel and velocity reach the engine
  // first, then the audio, then the block's parameter changes, which take
  // effect from the next block. Blocks with fewer channels than the engine
  // uses produce silence.
  void process(const Core::Block& input, Core::Block& output) override;
  // (maxRetuneFrames + history frames) * hop + frame size: one sample more
  // than the engine's delay, which tune-to-target aligns on.
  int getLatencySamples() override;
  int getTailSamples() override { return getLatencySamples(); }
  int getNumInputChannels() override { return numChannels; }
  int getNumOutputChannels() override { return engine->getNumOutputChannels(); }
  std::string getName() override { return "PitchCorrection"; }
  Parameters& getParameters() override { return parameters; }
  // {"num_input_channels":n,"parameters":{...},"version":"12.2.2"}.
  std::vector<std::uint8_t> getState() override;
  // Another "num_input_channels" swaps the engine kind; the new engine is
  // prepared as the last prepare asked. False, changing nothing, for a state
  // that is not JSON, lacks an integer channel count within 1 .. 32, or
  // holds parameters that cannot be applied. The engine then follows the
  // parameter values.
  bool setState(std::vector<std::uint8_t> state) override;
  // Names "num_input_channels" when the state lacked it or held no usable
  // count.
  std::string stateRefusal() const override { return refusal; }
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  // Hands the processor another engine (not prepared here).
  void replaceEngine(std::unique_ptr<PitchCorrectionProcessorCommon> replacement);
  PitchCorrectionProcessorCommon& getEngine() { return *engine; }
  const RetuneRange& getRetuneRange() const { return retuneRange; }

 private:
  void applyParameter(std::int32_t index);

  std::unique_ptr<PitchCorrectionProcessorCommon> engine;
  RetuneRange retuneRange;
  const MusicDSP::Pitch::PitchDetectorConfig config;
  Parameters parameters;
  const std::int32_t maxRetuneFrames;
  std::int32_t numChannels;
  std::string refusal;
  const std::int32_t frameSize;
  const std::int32_t hopSize;
  bool prepared = false;
  PreparationSettings lastPreparation;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
