// Produces a multi-layer sampler instrument: up to 64 layers, each taking the
// MIDI events it answers and adding its voices into a stereo output.
#pragma once

#include <memory>

#include "music_dsp/core/fixed_capacity_vector.h"
#include "music_dsp/core/midi_event.h"
#include "music_dsp/instruments/channel_pointers.h"
#include "music_dsp/instruments/sampler_layer.h"
#include "music_dsp/instruments/sampler_settings.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {

using SamplerLayerList = Core::FixedCapacityVector<std::unique_ptr<ISamplerLayer>>;
using SamplerLayerSettingsList = Core::FixedCapacityVector<SamplerLayerSettings*>;

class ISampler {
 public:
  virtual ~ISampler() = default;
  virtual void prepare(double sampleRate) = 0;
  // Adds into the buffers; they are not cleared first.
  virtual void render(ChannelPointers channels, int numSamples) = 0;
  virtual void reset() = 0;
  // Every layer sees every event.
  virtual void processMidiEvent(const Core::MidiEvent& event) = 0;
  virtual const SamplerLayerList& getLayers() const = 0;
  // One pointer per layer, in layer order.
  virtual SamplerLayerSettingsList& getLayerSettings() = 0;
  virtual const SamplerLayerSettingsList& getLayerSettings() const = 0;
};

class Sampler : public ISampler {
 public:
  static constexpr std::size_t kMaxLayers = 64;

  // Throws std::invalid_argument for more than 64 layers.
  explicit Sampler(SamplerLayerList layers);
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  void prepare(double sampleRate) override;
  void render(ChannelPointers channels, int numSamples) override;
  void reset() override;
  void processMidiEvent(const Core::MidiEvent& event) override;
  const SamplerLayerList& getLayers() const override { return layers; }
  SamplerLayerSettingsList& getLayerSettings() override { return layerSettings; }
  const SamplerLayerSettingsList& getLayerSettings() const override { return layerSettings; }

 private:
  SamplerLayerList layers;
  SamplerLayerSettingsList layerSettings;
};

std::unique_ptr<ISampler> makeSampler(SamplerLayerList layers);

}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
