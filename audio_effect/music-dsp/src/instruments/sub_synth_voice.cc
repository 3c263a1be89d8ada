/*
 * Renders one synth note block by block: the oscillator group fills oscillatorBuffer, the
 * subtractive stage filters and shapes it into stageBuffer, and the result is added to the output.
 * The gate is open only while the state is Playing. A released voice becomes Free when its
 * amplitude envelope has died away, a stolen one when its short fade has. Both buffers get their
 * size in prepare, which must therefore run before the first render.
 */
#include "music_dsp/instruments/sub_synth_voice.h"

#include <algorithm>
#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace SubSynth {
namespace {

// Attack and decay 0, sustain 1, the amplitude envelope's curvatures.
EnvelopeGeneratorSettings voiceEnvelopeSettings(float releaseMs, std::int32_t curve) {
  // Fields not set here keep the defaults of EnvelopeGeneratorSettings.
  EnvelopeGeneratorSettings s;
  s.releaseMs = releaseMs;
  s.curve = curve;
  s.attackCurvature = 0.31536f;
  s.decayCurvature = 0.75f;
  s.releaseCurvature = 0.75f;
  return s;
}

}  // namespace

std::unique_ptr<SubSynthVoice> makeSubSynthVoice(
    const std::shared_ptr<const DSP::WavetableCollection>& collection) {
  std::array<std::unique_ptr<DSP::WaveformOscillator>, 3> oscillators;
  // Each oscillator is a separate object, so the three keep their own phase, but they read the
  // same wavetable collection.
  for (auto& oscillator : oscillators) {
    oscillator = std::make_unique<DSP::WaveformOscillator>(collection, 0);
  }
  auto group = std::make_unique<SubSynthOscillatorGroup>(
      std::move(oscillators), DSP::makeNoiseOscillator(DSP::NoiseOscillator::White),
      std::make_unique<DSP::EnvelopeGenerator>(voiceEnvelopeSettings(0.0f, 1)));
  return std::make_unique<SubSynthVoice>(std::move(group),
                                         std::make_unique<SubSynthVoiceSubtractiveStage>());
}

SubSynthVoice::SubSynthVoice(std::unique_ptr<ISubSynthVoiceOscillatorGroup> oscillatorGroup_,
                             std::unique_ptr<ISubSynthVoiceSubtractiveStage> subtractiveStage_)
    : oscillatorGroup(std::move(oscillatorGroup_)),
      subtractiveStage(std::move(subtractiveStage_)),
      fadeEnvelope(voiceEnvelopeSettings(5.0f, 0)),
      settings{&oscillatorGroup->getSettings(), &subtractiveStage->getSettings()} {}

void SubSynthVoice::reset() {
  oscillatorGroup->reset();
  subtractiveStage->reset();
  state = VoiceState::Free;
  age = 0;
}

void SubSynthVoice::startNote(int note_, float velocity_) {
  // Must come first: reset() sets the state to Free and the age to 0, so calling it later would
  // cancel the new note.
  reset();
  state = VoiceState::Playing;
  note = note_;
  velocity = velocity_;
}

void SubSynthVoice::release() {
  // A key-up during the fade must not turn a stolen voice back into a released one, which could
  // ring on for its whole release time.
  if (state != VoiceState::Stolen) state = VoiceState::Released;
}

void SubSynthVoice::steal() {
  if (state == VoiceState::Stolen) return;
  state = VoiceState::Stolen;
  // Opens the gate so the fade has a level to fall from; render then closes it on each sample. The
  // release is set to 5 ms, or 240 samples at 48 kHz.
  fadeEnvelope.setGate(1.0f);
}

void SubSynthVoice::prepare(double sampleRate, std::int32_t maximumBlockSize) {
  oscillatorGroup->prepare(sampleRate);
  subtractiveStage->prepare(sampleRate);
  fadeEnvelope.setSampleRate(sampleRate);
  const auto frames = static_cast<std::size_t>(std::max<std::int32_t>(maximumBlockSize, 0));
  oscillatorBuffer.assign(frames, StereoSample{});
  stageBuffer.assign(frames, StereoSample{});
}

void SubSynthVoice::render(const SubSynthModulationValues& modulation, ChannelPointers output,
                           std::int32_t numSamples) {
  if (state == VoiceState::Free) return;
  // Longer requests are the caller's fault; never write past the buffers.
  const std::int32_t n = std::min(numSamples, static_cast<std::int32_t>(oscillatorBuffer.size()));
  if (n <= 0) return;
  // One gate value serves the whole block, so a key-up or a steal takes effect at the next block's
  // start.
  const float gate = state == VoiceState::Playing ? 1.0f : 0.0f;
  oscillatorGroup->render({modulation, oscillatorBuffer.data(), n, gate, note, velocity});
  subtractiveStage->render(
      {oscillatorBuffer.data(), stageBuffer.data(), modulation, n, gate, note, velocity});
  const bool stolen = state == VoiceState::Stolen;
  for (std::int32_t i = 0; i < n; ++i) {
    // The fade steps once per sample and only while stolen; other voices pass at full level.
    const float g = stolen ? fadeEnvelope.setGate(0.0f) : 1.0f;
    output.left[i] += g * stageBuffer[static_cast<std::size_t>(i)].left;
    output.right[i] += g * stageBuffer[static_cast<std::size_t>(i)].right;
  }
  // Tested once after the block, so a voice that falls silent midway stays busy until the block
  // ends. The amplitude envelope decides only for released voices, as it may also be at zero while
  // a note is held.
  if ((stolen && fadeEnvelope.getValue() <= kSilenceLevel) ||
      (state == VoiceState::Released &&
       subtractiveStage->getAmpEnvelope().getValue() <= kSilenceLevel)) {
    state = VoiceState::Free;
  }
  // Age counts rendered samples since the note began.
  age += n;
}

}  // namespace SubSynth
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
