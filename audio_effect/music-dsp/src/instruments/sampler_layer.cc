/*
 * Plays one sample collection with the set of voices it is given. Events that pass the note-range
 * and collection checks go to the polyphony manager, which receives voiceList, raw pointers to the
 * voices that voices owns. Rendering then lets each voice add its output to the channels. The
 * keyboard state is passed along with the note calls, so the manager and this layer work on the
 * same record of held keys.
 */
#include "music_dsp/instruments/sampler_layer.h"

#include <stdexcept>
#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {

SamplerLayer::SamplerLayer(std::shared_ptr<const SampleCollection> samples_,
                           SamplerVoiceList voices_,
                           std::unique_ptr<IVoicePolyphonyManager> voiceAllocator_,
                           std::unique_ptr<IMidiKeyboardState> keyboardState_,
                           const SamplerLayerSettings& layerSettings_, MidiNoteRange noteRange_,
                           std::string name_)
    : samples(std::move(samples_)),
      voices(std::move(voices_)),
      voiceAllocator(std::move(voiceAllocator_)),
      keyboardState(std::move(keyboardState_)),
      voiceList(voices.capacity()),
      layerSettings(layerSettings_),
      noteRange(noteRange_),
      name(std::move(name_)) {
  // Later calls dereference these three without a check, so a missing one is refused here.
  if (samples == nullptr || voiceAllocator == nullptr || keyboardState == nullptr) {
    throw std::runtime_error("SamplerLayer: was constructed with a nullptr!");
  }
  for (auto& voice : voices) voiceList.push_back(voice.get());
  applyVoicing();
  // Voices past the list's capacity are not listed, so parameters written
  // through it do not reach them.
  layerSettings.voices.clear();
  // Rebuilds the settings list from this layer's own voices, in voice order, in place of whatever
  // entries the caller's settings carried.
  for (auto& voice : voices) {
    if (!layerSettings.voices.push_back(voice->getVoiceSettings())) break;
  }
}

void SamplerLayer::applyVoicing() {
  voiceAllocator->setPolyphony(layerSettings.polyphony);
  voiceAllocator->setVoicingMode(layerSettings.voicingMode);
}

void SamplerLayer::prepare(double sampleRate) {
  for (auto& voice : voices) voice->prepare(sampleRate);
}

void SamplerLayer::render(ChannelPointers channels, int numSamples) {
  for (auto& voice : voices) voice->renderAdd(channels, numSamples);
}

// The held keys are cleared along with the voices; otherwise the keyboard state would still report
// notes that no voice is playing.
void SamplerLayer::reset() {
  keyboardState->allNotesOff();
  for (auto& voice : voices) voice->reset();
}

void SamplerLayer::processMidiEvent(const Core::MidiEvent& event) {
  // Runs before the two filters, so a polyphony or mode changed in layerSettings reaches the
  // manager even when the event itself is rejected.
  applyVoicing();
  if (!layerAcceptsEvent(event, noteRange)) return;
  if (!sampleCollectionAcceptsEvent(event, *samples)) return;

  switch (event.type) {
    case 0x90:
      // MIDI velocity 0 to 127 becomes 0 to 1: 100 gives about 0.787.
      voiceAllocator->noteOn(voiceList, *keyboardState, event.data1,
                             static_cast<float>(event.data2) / 127.0f);
      break;
    case 0x80:
      voiceAllocator->noteOff(voiceList, *keyboardState, event.data1);
      break;
    case 0xB0:
      if (event.data1 == 64) {
        voiceAllocator->setSustainPedal(voiceList, static_cast<float>(event.data2) / 127.0f);
      } else if (event.data1 == 123) {
        // The last argument separates the two controllers: false for 123, all notes off, and true
        // for 120, all sound off.
        voiceAllocator->allNotesOff(voiceList, *keyboardState, false);
      } else if (event.data1 == 120) {
        voiceAllocator->allNotesOff(voiceList, *keyboardState, true);
      }
      break;
    default:
      break;
  }
}

}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
