// Runs a DDSP timbre-transfer effect on the mono mix of a stereo input
// ("DDSPEffect") and mixes its output with the dry input, delayed by the
// effect's latency, through 50 ms-smoothed wet gain, dry gain and wet mix.
// A control thread may replace the effect through setState while audio
// runs: the audio thread only try-locks the effect and renders a silent
// block when it cannot get it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "music_dsp/core/audio_buffer.h"
#include "music_dsp/dsp/audio_delay_line.h"
#include "music_dsp/dsp/exponential_smoothed_value.h"
#include "music_dsp/file/i_resource_loader.h"
#include "music_dsp/instruments/i_ddsp_effect.h"
#include "music_dsp/processors/ddsp_effect_processor_utilities.h"
#include "music_dsp/processors/i_processor.h"
#include "music_dsp/processors/spin_lock.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class DDSPEffectProcessor : public IProcessor {
 public:
  using Effect = Instruments::DDSPEffect::IDDSPEffect;
  using SmoothedValue = DSP::ExponentialSmoothedValue<float, 0>;

  // With the null effect (silence).
  explicit DDSPEffectProcessor(std::shared_ptr<File::IResourceLoader> resourceLoader);
  // Takes the effect; an empty pointer stands for the null effect.
  DDSPEffectProcessor(std::unique_ptr<Effect> effect,
                      std::shared_ptr<File::IResourceLoader> resourceLoader);

  // Pushes the parameters into the effect and sets the targets of the wet
  // gain, dry gain and wet mix.
  static void applyParameters(const DDSPEffectProcessorUtilities::DDSPParameterSet& set,
                              Effect& effect, SmoothedValue& wetGain, SmoothedValue& dryGain,
                              SmoothedValue& wetMix);

  // Reads the effect pointer without the lock: not to be called while a
  // control thread runs setState. The effect's refusal of the rate passes,
  // and blocks are silent until a prepare succeeds.
  void prepare(const PreparationSettings& settings) override;
  void reset() override;
  // Silent for an unprepared processor, a block longer than prepared, a
  // block in which the effect is being replaced, or a non-stereo block.
  void process(const Core::Block& input, Core::Block& output) override;
  // The current effect's; like prepare, not concurrent with setState.
  int getLatencySamples() override { return effect->getLatencySamples(); }
  int getTailSamples() override { return 0; }
  int getNumInputChannels() override { return 2; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "DDSPEffect"; }
  Parameters& getParameters() override { return parameterSet.parameters; }
  // The parameters plus "ddsp_effect_settings", the effect's own document.
  std::vector<std::uint8_t> getState() override;
  // Builds the effect of "ddsp_effect_settings" (the null effect when that
  // is absent or empty) before taking the lock, so the lock is held only
  // for the swap; a failing build keeps the current effect.
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

 private:
  struct Preparation {
    double sampleRate;
    int maximumBlockLength;
  };

  void render(const Core::Block& input, Core::Block& output, int n);

  SpinLock lock;
  std::unique_ptr<Effect> effect;
  DDSPEffectProcessorUtilities::DDSPParameterSet parameterSet;
  std::shared_ptr<File::IResourceLoader> resourceLoader;
  SmoothedValue wetGain{0.0f};
  SmoothedValue dryGain{0.0f};
  SmoothedValue wetMix{0.0f};
  std::array<DSP::AudioDelayLine, 2> dryDelays;
  Core::AudioBuffer delayedDry;
  std::optional<Preparation> preparation;
  std::vector<float> monoInput;
  std::vector<float> effectOutput;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
