/*
 * Runs a polyphonic synthesizer whose voices share one set of LFO values. Settings are copied into
 * each voice as targets, MIDI events go through the polyphony manager to start and stop voices,
 * and each render first fills the LFO sequences and then lets the voices read them while adding to
 * the output. prepare has to come before render, because it sizes those sequences and the voices'
 * own buffers; with empty sequences render returns without output.
 */
#include "music_dsp/instruments/sub_synth.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace SubSynth {
namespace {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kSustainPedal = 64;
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kAllNotesOff = 123;

}  // namespace

SubSynth::SubSynth(std::vector<std::unique_ptr<ISubSynthVoice>> voices_,
                   std::unique_ptr<ISubSynthModulationGenerators> modulationGenerators_,
                   std::unique_ptr<IVoicePolyphonyManager> polyphonyManager_,
                   std::unique_ptr<IMidiKeyboardState> keyboardState_)
    : voices(std::move(voices_)),
      modulationGenerators(std::move(modulationGenerators_)),
      polyphonyManager(std::move(polyphonyManager_)),
      keyboardState(std::move(keyboardState_)),
      voicePointers(voices.size()) {
  // These pointers do not own anything: voices keeps the objects alive, and the manager is given
  // this list on each MIDI call.
  for (auto& voice : voices) voicePointers.push_back(voice.get());
}

void SubSynth::prepare(double sampleRate, std::int32_t maximumBlockSize) {
  // The envelopes' own refusal, before any part has taken the rate.
  if (!(sampleRate > 0.0)) throw std::runtime_error("Sample rate must be > 0");
  modulationGenerators->setSampleRate(sampleRate);
  for (auto& voice : voices) voice->prepare(sampleRate, maximumBlockSize);
  const auto frames = static_cast<std::size_t>(std::max<std::int32_t>(maximumBlockSize, 0));
  // The sequences get their size here, so render can fill them without allocating. A negative
  // block size counts as 0.
  for (auto& values : modulationValues.lfoValues) values.assign(frames, 0.0f);
}

void SubSynth::setSettings(const SubSynthSettings& settings) {
  polyphonyManager->setPolyphony(settings.polyphony);
  polyphonyManager->setVoicingMode(static_cast<VoicingMode>(settings.voicingMode));
  // Copies the whole routing table as one run of kNumLFOs * kNumModulationDestinations values,
  // which relies on both tables having the same shape. The voices see the new amounts at the next
  // render, without smoothing here.
  std::copy(&settings.modulation.routingAmounts[0][0],
            &settings.modulation.routingAmounts[0][0] + kNumLFOs * kNumModulationDestinations,
            &modulationValues.routingAmounts[0][0]);
  modulationGenerators->setSettings(settings.modulation);
  for (auto& voice : voices) {
    const SubSynthVoiceSettings target = voice->getSettings();
    // getSettings hands back pointers to the voice's parts, so writing through them changes the
    // live settings. Only targets are set for smoothed values, which lets sounding notes glide to
    // them.
    copySettingTargets(*target.oscillatorGroup, settings.oscillatorGroup);
    copySettingTargets(*target.subtractiveStage, settings.subtractiveStage);
  }
}

// Velocity and pedal values are divided by 127 to span 0 to 1, so a data byte of 127 gives exactly
// 1. Other event types and controllers are ignored.
void SubSynth::handleMidiEvent(const Core::MidiEvent& event) {
  switch (event.type) {
    case kNoteOn:
      polyphonyManager->noteOn(voicePointers, *keyboardState, event.data1,
                               static_cast<float>(event.data2 / 127.0));
      break;
    case kNoteOff:
      polyphonyManager->noteOff(voicePointers, *keyboardState, event.data1);
      break;
    case kControlChange:
      if (event.data1 == kSustainPedal) {
        polyphonyManager->setSustainPedal(voicePointers, static_cast<float>(event.data2 / 127.0));
      } else if (event.data1 == kAllNotesOff) {
        // False is passed for all notes off, true for all sound off; the keyboard state goes along
        // so that held keys are handled in the same call.
        polyphonyManager->allNotesOff(voicePointers, *keyboardState, false);
      } else if (event.data1 == kAllSoundOff) {
        polyphonyManager->allNotesOff(voicePointers, *keyboardState, true);
      }
      break;
    default:
      break;
  }
}

void SubSynth::render(const SubSynthRenderContext& context) {
  // Never past the LFO sequences sized at prepare.
  const std::int32_t n = std::min(
      context.numSamples, static_cast<std::int32_t>(modulationValues.lfoValues[0].size()));
  if (n <= 0) return;
  // The LFOs must run before the voices, which read this block's values by sample index. They run
  // once per block however many voices sound, so the voices stay in step with each other.
  modulationGenerators->process(modulationValues, n, context.tempo, context.beatPosition);
  for (auto& voice : voices) voice->render(modulationValues, context.output, n);
}

std::unique_ptr<SubSynth> makeSubSynth(const std::shared_ptr<const DSP::WavetableCollection>& collection,
                                       int numVoices) {
  std::vector<std::unique_ptr<ISubSynthVoice>> voices;
  // The voices hold the same wavetable collection through the shared pointer. A count of 0 or less
  // makes a synth without voices.
  for (int v = 0; v < numVoices; ++v) voices.push_back(makeSubSynthVoice(collection));
  const DSP::LFO lfo(2048, WaveformType::Sine);
  return std::make_unique<SubSynth>(std::move(voices),
                                    std::make_unique<SubSynthModulationGenerators>(lfo, lfo),
                                    makeVoicePolyphonyManager(), std::make_unique<MidiKeyboardState>());
}

// Returns LFOs, held keys and voices to their start together; settings and buffer sizes are kept.
void SubSynth::reset() {
  modulationGenerators->reset();
  keyboardState->allNotesOff();
  for (auto& voice : voices) voice->reset();
}

}  // namespace SubSynth
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
