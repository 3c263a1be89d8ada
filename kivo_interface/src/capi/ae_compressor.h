// A stereo dynamics compressor as a music-DSP processor: sixteen parameters
// mapped one to one onto the dynamics compressor core's setup.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/dsplib/dynamics_compressor/dynamics_compressor_core.h"
#include "music_dsp/processors/i_processor.h"

class AECompressor : public Quillmar::MusicDSP::Processors::IProcessor {
 public:
  // The parameter indices, in list order.
  enum ParameterIndex : std::int32_t {
    kBypass = 0,
    kPreGainDb,
    kThreshold,
    kKnee,
    kRatio,
    kAttack,
    kRelease,
    kPreDelay,
    kReleaseZone1,
    kReleaseZone2,
    kReleaseZone3,
    kReleaseZone4,
    kPostGainDb,
    kWet,
    kAttenuationDbThreshold,
    kDetectorAvgThreshold,
    kNumParameters
  };

  AECompressor();
  AECompressor(const AECompressor&) = delete;
  AECompressor& operator=(const AECompressor&) = delete;

  void prepare(const Quillmar::MusicDSP::Processors::PreparationSettings& settings) override;
  // Configures the core from the current parameter values; parameter changes
  // of the blocks reach the core only here. Before prepare there is no rate
  // to configure it for, and it is left as it is.
  void reset() override;
  // Applies the block's parameter changes, then copies ("Bypass") or
  // compresses the block's samples, at most as many as both blocks hold.
  void process(const Quillmar::MusicDSP::Core::Block& input,
               Quillmar::MusicDSP::Core::Block& output) override;
  // The lag the core's look-ahead applies: 0 before prepare.
  int getLatencySamples() override;
  int getTailSamples() override { return 0; }
  int getNumInputChannels() override { return 2; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "AECompressor"; }
  Quillmar::MusicDSP::Processors::Parameters& getParameters() override { return parameters; }
  std::vector<std::uint8_t> getState() override;
  // A state set after prepare reaches the core at the next reset.
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

 private:
  float plain(ParameterIndex index) const;

  Quillmar::MusicDSP::Processors::Parameters parameters;
  float sampleRate = 0.0f;
  std::unique_ptr<DynamicsCompressorCore> core;
};
