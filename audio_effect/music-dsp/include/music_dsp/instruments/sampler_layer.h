// Produces one independent instrument of a sampler: its own samples, a fixed
// pool of voices with their allocator and keyboard state, answering the MIDI
// events that fall into its note range and its samples' zones.
#pragma once

#include <memory>
#include <string>

#include "music_dsp/core/fixed_capacity_vector.h"
#include "music_dsp/core/midi_event.h"
#include "music_dsp/instruments/channel_pointers.h"
#include "music_dsp/instruments/midi_keyboard_state.h"
#include "music_dsp/instruments/sample_playback.h"
#include "music_dsp/instruments/sampler_settings.h"
#include "music_dsp/instruments/sampler_voice.h"
#include "music_dsp/instruments/voice_polyphony_manager.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {

using SamplerVoiceList = Core::FixedCapacityVector<std::unique_ptr<ISamplerVoice>>;

class ISamplerLayer {
 public:
  virtual ~ISamplerLayer() = default;
  virtual void prepare(double sampleRate) = 0;
  // Adds every voice's output into both channels.
  virtual void render(ChannelPointers channels, int numSamples) = 0;
  // Silences every voice and forgets every held key.
  virtual void reset() = 0;
  virtual void processMidiEvent(const Core::MidiEvent& event) = 0;
  virtual const MidiNoteRange& getMidiNoteRange() const = 0;
  virtual const SampleCollection* getSampleCollection() const = 0;
  virtual const std::string& getName() const = 0;
  virtual int getMaxVoices() const = 0;
  // Voicing written here takes effect at the next MIDI event; the voice
  // settings it lists are those of the first 32 voices.
  virtual SamplerLayerSettings& getLayerSettings() = 0;
  virtual const SamplerLayerSettings& getLayerSettings() const = 0;
};

class SamplerLayer : public ISamplerLayer {
 public:
  // Throws std::runtime_error "SamplerLayer: was constructed with a nullptr!"
  // when the collection, the allocator or the keyboard state is missing.
  SamplerLayer(std::shared_ptr<const SampleCollection> samples, SamplerVoiceList voices,
               std::unique_ptr<IVoicePolyphonyManager> voiceAllocator,
               std::unique_ptr<IMidiKeyboardState> keyboardState,
               const SamplerLayerSettings& layerSettings, MidiNoteRange noteRange,
               std::string name);
  SamplerLayer(const SamplerLayer&) = delete;
  SamplerLayer& operator=(const SamplerLayer&) = delete;

  void prepare(double sampleRate) override;
  void render(ChannelPointers channels, int numSamples) override;
  void reset() override;
  // Note on and off go to the allocator; controllers 64 (sustain pedal),
  // 120 (all sound off, fast fade) and 123 (all notes off, release) to every
  // voice. Other events are ignored.
  void processMidiEvent(const Core::MidiEvent& event) override;
  const MidiNoteRange& getMidiNoteRange() const override { return noteRange; }
  const SampleCollection* getSampleCollection() const override { return samples.get(); }
  const std::string& getName() const override { return name; }
  int getMaxVoices() const override { return static_cast<int>(voices.size()); }
  SamplerLayerSettings& getLayerSettings() override { return layerSettings; }
  const SamplerLayerSettings& getLayerSettings() const override { return layerSettings; }

  const IMidiKeyboardState& getKeyboardState() const { return *keyboardState; }
  ISamplerVoice& getVoice(std::size_t i) { return *voices.at(i); }

 private:
  void applyVoicing();

  std::shared_ptr<const SampleCollection> samples;
  SamplerVoiceList voices;
  std::unique_ptr<IVoicePolyphonyManager> voiceAllocator;
  std::unique_ptr<IMidiKeyboardState> keyboardState;
  VoiceList voiceList;
  SamplerLayerSettings layerSettings;
  MidiNoteRange noteRange;
  std::string name;
};

}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
