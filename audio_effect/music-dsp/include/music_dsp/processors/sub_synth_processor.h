// Produces the stereo sound of the SubSynth ("SubSynth"): the MIDI events of
// each input block play a 16-voice subtractive synthesizer whose whole sound
// is the processor's 94 parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/instruments/sub_synth.h"
#include "music_dsp/processors/i_processor.h"
#include "music_dsp/processors/sub_synth_processor_utilities.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class SubSynthProcessor : public IProcessor {
 public:
  static constexpr int kNumVoices = 16;

  // Builds the synth: one wavetable collection shared by 16 voices.
  SubSynthProcessor();
  SubSynthProcessor(std::unique_ptr<Instruments::SubSynth::ISubSynth> synth,
                    std::unique_ptr<SubSynthProcessorUtilities::ISubSynthProcessorUtilityMethods> utilities);

  // Prepares the synth, then resets.
  void prepare(const PreparationSettings& settings) override;
  // All parameters into the settings, the settings into the synth, the synth
  // silenced.
  void reset() override;
  // Blocks longer than prepared are left untouched; an output that is not
  // stereo is only cleared. Rendering is cut at each MIDI event's sample.
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override { return 0; }
  int getTailSamples() override { return 2147483647; }
  int getNumInputChannels() override { return 0; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "SubSynth"; }
  Parameters& getParameters() override { return parameters.parameters; }
  std::vector<std::uint8_t> getState() override;
  // Older states are migrated first; then reset as above.
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  const Instruments::SubSynth::SubSynthSettings& getSynthSettings() const { return synthSettings; }

 private:
  PreparationSettings preparation;
  SubSynthProcessorParameters parameters;
  Instruments::SubSynth::SubSynthSettings synthSettings;
  std::unique_ptr<Instruments::SubSynth::ISubSynth> synth;
  std::unique_ptr<SubSynthProcessorUtilities::ISubSynthProcessorUtilityMethods> utilities;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
