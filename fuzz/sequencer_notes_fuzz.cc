// Feeds arbitrary bytes to the note sequencer's JSON reader, to the MIDI
// sequencer processor's state reader and to the sampler clip reader (texts
// that name no audio file only, so no file is opened). Each must answer
// false or a documented exception, never crash, and an applied state must
// play and write a state that reads back.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "music_dsp/instruments/midi_sequencer.h"
#include "music_dsp/instruments/sampler_clip.h"
#include "music_dsp/processors/midi_sequencer_processor.h"

namespace {

using namespace Quillmar::MusicDSP;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  try {
    const auto notes = Instruments::MidiSequencer::midiNotesFromJson(text);
    if (notes->size() > Instruments::MidiSequencer::kNoteCapacity) __builtin_trap();
  } catch (const nlohmann::json::exception&) {
  } catch (const std::invalid_argument&) {
  }

  Processors::MidiSequencerProcessor processor(4.0);
  if (processor.setState(std::vector<std::uint8_t>(data, data + size))) {
    processor.play();
    Core::Block input(0), output(0);
    output.setNumSamples(480);
    output.context.is_playing = true;
    output.context.sample_rate = 48000.0;
    output.context.tempo = 120.0;
    for (int k = 0; k < 4; ++k) {
      output.context.beat_position = 3.98 + 0.02 * k;
      processor.process(input, output);
    }
    if (!processor.setState(processor.getState())) __builtin_trap();
  }

  if (text.find("audio_file") == std::string::npos) {
    try {
      const auto clip = Instruments::Sampler::readSamplerClip(text, nullptr);
      for (const double x : {-1.0, 0.0, clip.getLoopStart(), clip.getLoopEnd(), 1e12}) {
        (void)clip.readInterpolatedSample(0, x, false);
      }
    } catch (const nlohmann::json::exception&) {
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
