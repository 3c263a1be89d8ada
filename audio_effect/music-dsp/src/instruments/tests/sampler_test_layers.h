// Small sampler layers built in code for the sampler, description, parameter
// and processor tests: constant-level samples that make each voice's
// contribution easy to measure.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "music_dsp/instruments/midi_keyboard_state.h"
#include "music_dsp/instruments/sampler.h"
#include "music_dsp/instruments/sampler_description.h"
#include "music_dsp/instruments/sampler_layer.h"
#include "music_dsp/instruments/voice_polyphony_manager.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {
namespace TestLayers {

// Clips carry this rate, so a voice prepared at 48000 Hz that plays note 60 steps one sample at a
// time.
constexpr double kTestRate = 48000.0;

// n samples of one level, recorded at the test rate at base note 60.
inline SamplerSampleSettings constantSample(float level, int n, SamplerZone zone = {}) {
  // The buffer has one channel; with n of 0 the loop writes nothing and the clip is empty.
  Core::AudioBuffer audio(1, n);
  for (int i = 0; i < n; ++i) audio.getWritePointer(0, i)[0] = level;
  SamplerSampleSettings sample;
  sample.clip = SamplerClip(std::move(audio), false, "", kTestRate);
  sample.baseMidiNote = 60;
  sample.zone = zone;
  return sample;
}

// The layer and its voices share one sample collection, and the layer takes ownership of the
// voices, polyphony manager and keyboard state made here.
inline std::unique_ptr<SamplerLayer> makeLayer(std::vector<SamplerSampleSettings> samples,
                                               int numVoices, MidiNoteRange range = {},
                                               SamplerLayerSettings layerSettings = {},
                                               const SamplerVoiceSettings& voice = {}) {
  // The voices must be built before the collection is moved into the layer below; after that move
  // this pointer is null.
  auto collection = std::make_shared<SampleCollection>(std::move(samples));
  auto voices = makeSamplerVoices(numVoices, collection, voice);
  return std::make_unique<SamplerLayer>(std::move(collection), std::move(voices),
                                        makeVoicePolyphonyManager(),
                                        std::make_unique<MidiKeyboardState>(), layerSettings, range,
                                        "test");
}

// Takes ownership of the layers: each one is moved into the slot the list hands out. The vector
// may hold at most kMaxLayers of them.
inline SamplerLayerList layerList(std::vector<std::unique_ptr<SamplerLayer>> layers) {
  SamplerLayerList list(Sampler::kMaxLayers);
  for (auto& layer : layers) list.takeNextFreeSlot() = std::move(layer);
  return list;
}

// Note and velocity are cut to eight bits, so 256 would turn into 0. A velocity of 0 gives a
// message that MIDI reads as a note off.
inline Core::MidiEvent noteOn(int note, int velocity, double time = 0.0) {
  return {time, 0x90, 0, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)};
}
inline Core::MidiEvent noteOff(int note, double time = 0.0) {
  return {time, 0x80, 0, static_cast<std::uint8_t>(note), 0};
}
// 0xB0 is a control change: controller(64, 127) presses the sustain pedal and controller(64, 0)
// lifts it.
inline Core::MidiEvent controller(int number, int value, double time = 0.0) {
  return {time, 0xB0, 0, static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(value)};
}

}  // namespace TestLayers
}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
