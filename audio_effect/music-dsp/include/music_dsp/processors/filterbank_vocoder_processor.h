// Produces a stereo carrier shaped by the spectral envelope of a modulator
// ("NonInteractive::FilterbankVocoder"): input channels 0 and 1 are the
// modulator, mixed to mono, channels 2 and 3 the carrier; the two outputs
// are the vocoded carrier of a 48-band filter bank, 40 times as loud.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/core/audio_buffer.h"
#include "music_dsp/dsp/filter_bank_vocoder.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace NonInteractive {

class FilterbankVocoderProcessor : public IProcessor {
 public:
  static constexpr int kBands = 48;
  static constexpr int kFiltersPerBand = 3;
  static constexpr int kCarrierChannels = 2;
  static constexpr float kReactionTimeSeconds = 0.01f;
  static constexpr float kOutputGain = 40.0f;

  FilterbankVocoderProcessor();

  // Designs the bank for the rate and sizes the scratch buffers for the
  // block length; a rate the vocoder refuses leaves every block silent.
  void prepare(const PreparationSettings& settings) override;
  void reset() override;
  // Silent unless the input has four channels and fits the prepared length.
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override { return 0; }
  int getTailSamples() override { return 0; }
  int getNumInputChannels() override { return 4; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "NonInteractive::FilterbankVocoder"; }
  Parameters& getParameters() override { return parameters; }
  std::vector<std::uint8_t> getState() override;
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

 private:
  Parameters parameters;
  std::unique_ptr<DSP::FilterBankVocoder> vocoder;
  Core::AudioBuffer carrier;
  Core::AudioBuffer modulator;
  Core::AudioBuffer vocoded;
};

}  // namespace NonInteractive
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
