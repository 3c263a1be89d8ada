// The DDSP timbre-transfer effect at the host's sample rate: it measures
// pitch and level sample by sample, and at the first sample of every decoder
// frame (sample rate / frames per second samples, counted across blocks)
// runs the decoder on that sample's features and synthesises the frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "music_dsp/instruments/ddsp_display_data_holder.h"
#include "music_dsp/instruments/ddsp_effect_config.h"
#include "music_dsp/instruments/ddsp_features_detector.h"
#include "music_dsp/instruments/ddsp_model_processor.h"
#include "music_dsp/instruments/ddsp_synth_params.h"
#include "music_dsp/instruments/ddsp_synthesis_processor.h"
#include "music_dsp/instruments/i_ddsp_effect.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

class DDSPEffect final : public IDDSPEffect {
 public:
  // Longer frames would only exhaust memory: over a second at 48 kHz.
  static constexpr int kMaxFrameLength = 1 << 16;

  // Throws std::invalid_argument for a missing part or for frames per
  // second that are not positive and finite.
  DDSPEffect(std::unique_ptr<IDDSPFeaturesDetector> featuresDetector,
             std::unique_ptr<IDDSPModelProcessor> modelProcessor,
             std::unique_ptr<IDDSPSynthesisProcessor> synthesisProcessor,
             const DDSPEffectConfig& config);

  // Allocates. Throws std::invalid_argument for a rate that leaves a frame
  // of no sample (or of more than kMaxFrameLength), and passes the parts'
  // refusals; the effect then renders silence until a prepare succeeds. A
  // read position beyond a shorter frame is brought inside it.
  void prepare(double sampleRate, int maxBlockSize) override;
  // Framing restarts: the next block runs a frame at its first sample.
  void reset() override;
  int getLatencySamples() override;
  // Silence for a block longer than prepared. Allocates, locks and logs
  // nothing.
  void process(const float* input, int numSamples, float* output) override;
  // Transposition and drive take effect at the next frame; a value that is
  // not a number is ignored, so it never reaches the synthesizers' state.
  void setTranspose(float semitones) override;
  void setDrive(float decibels) override;
  void setHarmonicMixLevel(float gain) override;
  void setNoiseMixLevel(float gain) override;
  // Any thread.
  void getDisplayData(DDSPDisplayData& out) override { display->read(out); }
  // {"ddsp_decoder": ..., "ddsp_effect_config": ...}, compact.
  std::string getState() override;

  int getFrameLength() const { return frameLength; }
  int getReadPosition() const { return readPosition; }

 private:
  void runFrame(float voicing, float pitch, float level);

  const std::unique_ptr<IDDSPFeaturesDetector> featuresDetector;
  const std::unique_ptr<IDDSPModelProcessor> modelProcessor;
  const std::unique_ptr<IDDSPSynthesisProcessor> synthesisProcessor;
  const DDSPEffectConfig config;
  std::vector<float> voicingBuffer;
  std::vector<float> pitchBuffer;
  std::vector<float> levelBuffer;
  DDSPSynthParams synthParams;
  std::vector<float> frameBuffer;
  int readPosition = 0;
  int frameLength = 0;
  float transposeSemitones = 0.0f;
  float driveDb = 0.0f;
  double sampleRate = 0.0;
  int preparedBlockSize = 0;  // 0 until a prepare succeeds
  const std::unique_ptr<DDSPDisplayDataHolder> display;
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
