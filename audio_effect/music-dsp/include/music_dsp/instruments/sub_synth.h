// Produces the stereo sound of a polyphonic subtractive synthesizer played
// by MIDI events: a fixed set of voices allocated by a polyphony manager,
// two LFOs routed to fifteen per-voice destinations, and one settings record
// that holds the whole sound.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "music_dsp/core/midi_event.h"
#include "music_dsp/instruments/midi_keyboard_state.h"
#include "music_dsp/instruments/sub_synth_modulation_generators.h"
#include "music_dsp/instruments/sub_synth_voice.h"
#include "music_dsp/instruments/voice_polyphony_manager.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace SubSynth {

class ISubSynth {
 public:
  virtual ~ISubSynth() = default;
  // Adds every sounding voice into the output; numSamples at most the
  // prepared maximum.
  virtual void render(const SubSynthRenderContext& context) = 0;
  // Note on and off, sustain pedal (64), all sound off (120) and all notes
  // off (123); the channel is not looked at, everything else is ignored.
  virtual void handleMidiEvent(const Core::MidiEvent& event) = 0;
  // Throws std::runtime_error "Sample rate must be > 0" for a rate <= 0 (or
  // NaN), changing nothing.
  virtual void prepare(double sampleRate, std::int32_t maximumBlockSize) = 0;
  // Every voice free at once, held notes and LFO phases forgotten.
  virtual void reset() = 0;
  // Playing voices glide to the new levels, pans, cutoff and amounts and
  // switch waveforms and times at their next render.
  virtual void setSettings(const SubSynthSettings& settings) = 0;
};

class SubSynth : public ISubSynth {
 public:
  SubSynth(std::vector<std::unique_ptr<ISubSynthVoice>> voices,
           std::unique_ptr<ISubSynthModulationGenerators> modulationGenerators,
           std::unique_ptr<IVoicePolyphonyManager> polyphonyManager,
           std::unique_ptr<IMidiKeyboardState> keyboardState);
  SubSynth(const SubSynth&) = delete;
  SubSynth& operator=(const SubSynth&) = delete;

  void render(const SubSynthRenderContext& context) override;
  void handleMidiEvent(const Core::MidiEvent& event) override;
  void prepare(double sampleRate, std::int32_t maximumBlockSize) override;
  void reset() override;
  void setSettings(const SubSynthSettings& settings) override;

  const ISubSynthVoice& getVoice(std::size_t index) const { return *voices[index]; }
  std::size_t getNumVoices() const { return voices.size(); }
  const ISubSynthModulationGenerators& getModulationGenerators() const {
    return *modulationGenerators;
  }
  const SubSynthModulationValues& getModulationValues() const { return modulationValues; }

 private:
  std::vector<std::unique_ptr<ISubSynthVoice>> voices;
  std::unique_ptr<ISubSynthModulationGenerators> modulationGenerators;
  std::unique_ptr<IVoicePolyphonyManager> polyphonyManager;
  std::unique_ptr<IMidiKeyboardState> keyboardState;
  VoiceList voicePointers;
  SubSynthModulationValues modulationValues;
};

// The synth as the processor plays it: numVoices voices on the collection,
// two LFOs with 2048-entry tables, a polyphony manager and a keyboard state.
std::unique_ptr<SubSynth> makeSubSynth(const std::shared_ptr<const DSP::WavetableCollection>& collection,
                                       int numVoices);

}  // namespace SubSynth
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
