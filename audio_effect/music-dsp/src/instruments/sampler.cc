/*
 * Passes preparation, rendering, reset and MIDI events on to the layers in list order, leaving
 * note filtering and sound to them. The constructor refuses too many layers and gathers a pointer
 * to each layer's settings.
 */
#include "music_dsp/instruments/sampler.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {

Sampler::Sampler(SamplerLayerList layers_) : layers(std::move(layers_)), layerSettings(kMaxLayers) {
  if (layers.size() > kMaxLayers) {
    throw std::invalid_argument("Constructing a Sampler with more than " +
                                std::to_string(kMaxLayers) + " layers is not allowed.");
  }
  layerSettings.clear();
  // These pointers refer to settings held by the layers themselves, so they hold only while those
  // layers live; replacing a layer means gathering them again.
  for (auto& layer : layers) layerSettings.push_back(&layer->getLayerSettings());
}

void Sampler::prepare(double sampleRate) {
  for (auto& layer : layers) layer->prepare(sampleRate);
}

void Sampler::render(ChannelPointers channels, int numSamples) {
  for (auto& layer : layers) layer->render(channels, numSamples);
}

void Sampler::reset() {
  for (auto& layer : layers) layer->reset();
}

void Sampler::processMidiEvent(const Core::MidiEvent& event) {
  for (auto& layer : layers) layer->processMidiEvent(event);
}

std::unique_ptr<ISampler> makeSampler(SamplerLayerList layers) {
  return std::make_unique<Sampler>(std::move(layers));
}

}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
