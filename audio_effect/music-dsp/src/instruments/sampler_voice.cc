/*
 * Turns a sample clip into a stereo note, one sample at a time: the player reads the clip at a
 * fractional position, the subtractive stage applies the amplitude envelope and the filter, and
 * the voice adds a fade once it has been stolen. The voice state drives this. Playing holds the
 * gate open, Released lets the amplitude envelope end the note, Stolen lets the short fade end it,
 * and Free is silent. The sample rates must be set through prepare before rendering, and startNote
 * clears what the previous note left behind.
 */
#include "music_dsp/instruments/sampler_voice.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "music_dsp/dsp/future.h"
#include "music_dsp/dsp/pan_law.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {
namespace {

// No attack, no decay and full sustain: until other times are set, an envelope built from this has
// only its release to shape.
EnvelopeGeneratorSettings envelopeSettings(float releaseMs, std::int32_t curve, float attackCurve,
                                           float decayCurve, float releaseCurve) {
  EnvelopeGeneratorSettings s;
  s.attackMs = 0.0f;
  s.decayMs = 0.0f;
  s.sustainLevel = 1.0f;
  s.releaseDelayMs = 0.0f;
  s.releaseMs = releaseMs;
  s.curve = curve;
  s.attackCurvature = attackCurve;
  s.decayCurvature = decayCurve;
  s.releaseCurvature = releaseCurve;
  return s;
}

}  // namespace

// Sample player.

void SamplePlayer::start(int note, const SamplerSampleSettings* sample) {
  if (sample == nullptr) return;
  currentSample = sample;
  inverseBaseFrequency = static_cast<float>(1.0 / midiNoteFrequencyFromTable(sample->baseMidiNote));
  // A clip that carries no sample rate is read as 44100 Hz.
  sampleRateOfSample = static_cast<float>(sample->clip.getSampleRate().value_or(44100.0));
  // A new sample may have another base note or rate: recompute whatever the
  // last frequency was.
  lastFrequency = static_cast<float>(midiNoteFrequencyFromTable(note));
  updateIncrement();
  position = static_cast<float>(sample->clip.getClipStart());
  // firstPass is handed to the clip's interpolation and stays true until the first loop wrap;
  // insideLoop must be cleared because the new clip may loop elsewhere or not at all.
  firstPass = true;
  insideLoop = false;
}

void SamplePlayer::setFrequency(float hz) {
  if (hz == lastFrequency) return;
  lastFrequency = hz;
  updateIncrement();
}

void SamplePlayer::updateIncrement() {
  // A frequency that is not a number stops the position like one of 0.
  const float hz = lastFrequency > 0.0f ? std::min(lastFrequency, kMaxFrequency) : 0.0f;
  // Clip frames to move per output sample. A clip at 44100 Hz with a 440 Hz base note, played at
  // 880 Hz on a 44100 Hz host, gives 880 / 440 * 44100 / 44100 = 2, one octave up.
  increment = static_cast<float>(static_cast<double>(hz) * inverseBaseFrequency *
                                 sampleRateOfSample * inverseHostSampleRate);
}

StereoSample SamplePlayer::renderNextSample(bool noteHeld) {
  if (currentSample == nullptr) return {};
  const SamplerClip& clip = currentSample->clip;
  const float left = clip.readInterpolatedSample(0, position, firstPass);
  // A mono clip is read once and feeds both sides; the pan gains still apply to each.
  const float right = clip.getNumChannels() == 1 ? left : clip.readInterpolatedSample(1, position, firstPass);
  const StereoSample result{left * gain * leftGain, right * gain * rightGain};
  // The position moves after the read, so the clip's start frame is heard before any step or wrap.
  position += increment;
  updateLoop(noteHeld);
  return result;
}

void SamplePlayer::updateLoop(bool noteHeld) {
  const SamplerClip& clip = currentSample->clip;
  if (!clip.isLooping()) return;
  const double x = position;
  // Wrapping needs the position to have been inside the loop first, so a note that starts past the
  // loop end plays straight on.
  if (!insideLoop && clip.getLoopStart() <= x && x < clip.getLoopEnd()) insideLoop = true;
  if (insideLoop && x >= clip.getLoopEnd()) {
    // With the key up, such a clip leaves the loop and runs on to its tail. Clearing insideLoop
    // keeps later calls from wrapping, as the position is already past the loop end.
    if (clip.releasePlaysBeyondLoopEnd() && !noteHeld) {
      insideLoop = false;
    } else {
      // Subtracting the length keeps the fraction, so the pitch stays steady over the seam: with a
      // loop length of 100 and an end of 200, 203.5 becomes 103.5.
      position = static_cast<float>(x - clip.getLoopLength());
      firstPass = false;
    }
  }
}

void SamplePlayer::setPan(float pan_) {
  if (pan_ == pan) return;
  pan = pan_;
  std::tie(leftGain, rightGain) = DSP::panToGains(pan);
}

bool SamplePlayer::isFinished() const {
  // Written as a negated comparison so that a position that is not a number also counts as
  // finished.
  return currentSample == nullptr ||
         !(position < static_cast<float>(currentSample->clip.getClipEnd()));
}

// Subtractive stage.

SamplerVoiceSubtractiveStage::SamplerVoiceSubtractiveStage()
    : filters{DSP::StateVariableFilter(DSP::FilterType::LowPass, true),
              DSP::StateVariableFilter(DSP::FilterType::LowPass, true)},
      ampEnvelope(envelopeSettings(0.0f, 1, 0.31536f, 0.75f, 0.75f)),
      filterEnvelope(envelopeSettings(0.0f, 1, 0.0f, 0.0f, 0.0f)) {}

void SamplerVoiceSubtractiveStage::prepare(double rate) {
  sampleRate = rate;
  ampEnvelope.setSampleRate(rate);
  filterEnvelope.setSampleRate(rate);
  for (auto& filter : filters) filter.setSampleRate(rate);
  reset();
}

void SamplerVoiceSubtractiveStage::reset() {
  ampEnvelope.reset();
  filterEnvelope.reset();
  for (auto& filter : filters) filter.reset();
}

StereoSample SamplerVoiceSubtractiveStage::process(StereoSample sample, float gate) {
  const float a = ampEnvelope.process(gate) * amplitude;
  StereoSample out{sample.left * a, sample.right * a};
  // Bypass returns early, so the filter envelope and the filters stand still while it is on; the
  // amplitude envelope has already stepped.
  if (filterBypass != 0) return out;
  const float e = filterEnvelope.process(gate);
  // An envelope value of 1 with an amount of 0.25 raises the cutoff by 1 * 0.25 * 8 = 2 octaves,
  // so 500 Hz becomes 2000 Hz. The next line holds the result below half the sample rate.
  const float swept = cutoff * std::exp2(e * filterEnvelopeAmount * 8.0f);
  const float c = std::min(swept, static_cast<float>(0.48 * sampleRate));
  for (auto& filter : filters) filter.setCutoffFrequency(c);
  out.left = filters[0].processSample(out.left);
  out.right = filters[1].processSample(out.right);
  return out;
}

void SamplerVoiceSubtractiveStage::setResonance(float q) {
  // The filter takes damping rather than Q: a q of 0.5 gives 1, and higher values give less
  // damping. q must not be 0.
  for (auto& filter : filters) filter.setResonance(1.0f / (2.0f * q));
}

void SamplerVoiceSubtractiveStage::setFilterMode(int mode) {
  // Indices past the filter's types fall back to the nearest one.
  const auto type = static_cast<DSP::FilterType>(clampValue(mode, 0, 9));
  for (auto& filter : filters) {
    if (filter.getType() != type) filter.setType(type);
  }
}

void SamplerVoiceSubtractiveStage::setSustainPedal(float value) {
  ampEnvelope.setReleaseHold(value >= 0.5f);
  filterEnvelope.setReleaseHold(value >= 0.5f);
}

// Voice.

SamplerVoice::SamplerVoice(std::shared_ptr<const SampleCollection> samples_,
                           std::unique_ptr<ISamplePlayer> player_,
                           std::unique_ptr<ISamplerVoiceSubtractiveStage> stage_,
                           SamplerVoiceSettings settings_)
    : samples(std::move(samples_)),
      player(std::move(player_)),
      stage(std::move(stage_)),
      pitchEnvelope(envelopeSettings(0.0f, 1, 0.0f, 0.0f, 0.0f)),
      fadeEnvelope(envelopeSettings(5.0f, 0, 0.31536f, 0.75f, 0.75f)),
      settings(std::move(settings_)) {}

void SamplerVoice::prepare(double sampleRate) {
  player->prepare(sampleRate);
  stage->prepare(sampleRate);
  pitchEnvelope.setSampleRate(sampleRate);
  fadeEnvelope.setSampleRate(sampleRate);
  setVoiceSmootherSampleRate(settings, sampleRate);
}

void SamplerVoice::reset() {
  player->reset();
  stage->reset();
  pitchEnvelope.reset();
  state = VoiceState::Free;
  age = 0;
  // Smoothed settings jump to their targets, so a new note does not begin with a glide left from
  // the last one.
  skipVoiceSmoothers(settings);
}

void SamplerVoice::startNote(int note, float velocity) {
  reset();
  settings.note = note;
  settings.velocity = velocity;
  const SamplerSampleSettings* sample = samples ? samples->findSample(note, velocity) : nullptr;
  // Without a sample the player would replay the one it held before.
  if (sample == nullptr) return;
  state = VoiceState::Playing;
  player->start(note, sample);
}

void SamplerVoice::release() {
  // A stolen voice keeps its fade and a free one stays free; only a sounding voice moves to
  // Released.
  if (state != VoiceState::Stolen && state != VoiceState::Free) state = VoiceState::Released;
}

void SamplerVoice::steal() {
  if (state == VoiceState::Stolen) return;
  state = VoiceState::Stolen;
  // Opens the fade's gate once, so that the closed gate in renderSample has a level to release
  // from. A second steal returns earlier and does not restart the fade.
  fadeEnvelope.setGate(1.0f);
}

// The end of the clip ends the note in any state. Otherwise a stolen voice waits for its fade and
// a released one for the amplitude envelope.
bool SamplerVoice::isFinished() const {
  if (player->isFinished()) return true;
  if (state == VoiceState::Stolen) return fadeEnvelope.getValue() <= kSilenceLevel;
  if (state == VoiceState::Released) return stage->getAmpEnvelope().getValue() <= kSilenceLevel;
  return false;
}

StereoSample SamplerVoice::renderSample() {
  advanceVoiceSmoothers(settings);
  const bool playing = state == VoiceState::Playing;
  // A one-shot keeps its envelopes open after key-up or a steal until the clip runs out. The
  // player still gets the real key state below, so the clip's release behaviour at the loop end is
  // unaffected.
  const float gate = playing || (settings.oneShot && !player->isFinished()) ? 1.0f : 0.0f;
  const float fade = state == VoiceState::Stolen ? fadeEnvelope.setGate(0.0f) : 1.0f;
  updatePitchEnvelope(pitchEnvelope, settings);
  const float pitch = pitchEnvelope.setGate(gate);
  updateSamplePlayer(*player, settings, pitch);
  updateSubtractiveStage(*stage, settings);
  ++age;
  StereoSample s = player->renderNextSample(playing);
  s = stage->process(s, gate);
  s.left *= fade;
  s.right *= fade;
  // Checked after the envelopes and the position have stepped, so the sample just made is still
  // returned and the voice goes quiet from the next one.
  if (isFinished()) state = VoiceState::Free;
  return s;
}

StereoSample SamplerVoice::renderNextSample() {
  if (state == VoiceState::Free) return {};
  return renderSample();
}

void SamplerVoice::renderAdd(ChannelPointers channels, int numSamples) {
  // The state is tested for each sample, since a voice can become Free inside the block; the rest
  // of the buffer is then left as it was.
  for (int i = 0; i < numSamples && state != VoiceState::Free; ++i) {
    const StereoSample s = renderSample();
    channels.left[i] += s.left;
    channels.right[i] += s.right;
  }
}

}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
