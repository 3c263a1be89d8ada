/*
 * Checks a single sampler voice, then its sample player and filter stage, mostly by counting
 * rendered samples. A constant clip at the host rate moves one clip sample per output sample, so
 * lengths and levels can be worked out by hand. The usual path is to prepare a voice, start note
 * 60, render, send a release, steal or pedal change, and count renders until the voice is free.
 * The voice owns its player and stage, while the sample collection is shared.
 */
#include "music_dsp/instruments/sampler_voice.h"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common_util/testing/allocation_counter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {
namespace {

constexpr double kRate = 48000.0;

// A constant 0.5 of n samples recorded at the host rate, answering note 60
// only, at base note 60: it plays one buffer sample per output sample.
std::shared_ptr<SampleCollection> constantSample(int n, bool looping, bool releaseBeyond,
                                                 double loopStart = 0, double loopEnd = 0) {
  Core::AudioBuffer audio(1, n);
  for (int i = 0; i < n; ++i) audio.getWritePointer(0, i)[0] = 0.5f;
  SamplerSampleSettings sample;
  // The looping form spells out the clip and loop bounds and uses no crossfade; loopStart and
  // loopEnd are ignored when looping is false.
  sample.clip = looping ? SamplerClip(audio, 0, n, loopStart, loopEnd, 0.0, releaseBeyond, true, "",
                                      kRate)
                        : SamplerClip(audio, false, "", kRate);
  sample.baseMidiNote = 60;
  sample.zone = {60, 60, 0.0f, 1.0f};
  auto samples = std::make_shared<SampleCollection>();
  samples->push_back(std::move(sample));
  return samples;
}

// The voice is prepared here, so a test can start a note at once.
std::unique_ptr<SamplerVoice> makeVoice(std::shared_ptr<SampleCollection> samples,
                                        SamplerVoiceSettings settings = {}) {
  auto voice = std::make_unique<SamplerVoice>(std::move(samples), std::make_unique<SamplePlayer>(),
                                              std::make_unique<SamplerVoiceSubtractiveStage>(),
                                              std::move(settings));
  voice->prepare(kRate);
  return voice;
}

// Samples rendered until the voice is free (or the limit).
int renderUntilFree(SamplerVoice& voice, int limit) {
  for (int i = 0; i < limit; ++i) {
    // Testing before rendering makes the result the exact number of samples produced: a voice that
    // is already free gives 0. A result equal to the limit means that it may still be sounding.
    if (voice.isFree()) return i;
    voice.renderNextSample();
  }
  return limit;
}

TEST(SamplerVoice, ANonLoopingSampleFreesItsVoiceAtTheClipEnd) {
  auto voice = makeVoice(constantSample(1000, false, false));
  voice->startNote(60, 1.0f);
  EXPECT_EQ(voice->getState(), VoiceState::Playing);
  const StereoSample first = voice->renderNextSample();
  EXPECT_NEAR(first.left, 0.5f, 1e-5);  // centre pan, unit gain
  // One of the 1000 samples was rendered above, which leaves 999.
  EXPECT_EQ(renderUntilFree(*voice, 5000), 999);
}

TEST(SamplerVoice, LoopsWhileHeldAndAfterRelease) {
  // With release beyond the loop: the next pass runs on to the clip end.
  auto beyond = makeVoice(constantSample(48000, true, true, 1000, 2000));
  beyond->startNote(60, 1.0f);
  for (int i = 0; i < 10000; ++i) beyond->renderNextSample();
  const auto* player = static_cast<const SamplePlayer*>(beyond->getSamplePlayer());
  // Without looping, 10000 samples would have put the position near 10000. A position below the
  // loop end, with the first pass over, shows that it jumped back.
  EXPECT_LT(player->getPosition(), 2000.0f);
  EXPECT_FALSE(player->isFirstPass());
  // The release is made long so that the clip end, not the envelope, frees the voice. From a
  // position within 1000 .. 2000, some 46000 to 47000 samples remain to the end at 48000.
  beyond->getVoiceSettings()->ampEnvelope.times.release = 10000.0f;
  beyond->release();
  const int left = renderUntilFree(*beyond, 100000);
  EXPECT_GT(left, 46000);  // to the end of the buffer
  EXPECT_LT(left, 48000);

  // Without it the loop goes on and the release (50 ms) ends the voice.
  auto looping = makeVoice(constantSample(48000, true, false, 1000, 2000));
  looping->startNote(60, 1.0f);
  for (int i = 0; i < 10000; ++i) looping->renderNextSample();
  looping->release();
  const int released = renderUntilFree(*looping, 100000);
  // More than 1000 samples is longer than one pass of the loop, so the voice did not stop at the
  // loop end; 0.2 s, or 9600 samples, leaves room for the 50 ms release.
  EXPECT_GT(released, 1000);
  EXPECT_LT(released, 0.2 * kRate);
}

TEST(SamplerVoice, AOneShotPlaysOutAfterRelease) {
  SamplerVoiceSettings settings;
  settings.oneShot = true;
  auto voice = makeVoice(constantSample(4800, false, false), settings);
  voice->startNote(60, 1.0f);
  voice->renderNextSample();
  voice->release();
  for (int i = 0; i < 4000; ++i) {
    const StereoSample s = voice->renderNextSample();
    ASSERT_NEAR(s.left, 0.5f, 1e-4) << i;  // the envelopes stay open
  }
  // Of the 4800 samples, 1 was rendered before the release and 4000 after it, so 799 are left: the
  // clip end frees a one-shot voice, not the release.
  EXPECT_EQ(renderUntilFree(*voice, 5000), 799);
}

TEST(SamplerVoice, AStolenVoiceFadesInAbout5MsEvenWithThePedalDown) {
  auto voice = makeVoice(constantSample(48000, false, false));
  voice->startNote(60, 1.0f);
  voice->setSustainPedal(1.0f);
  for (int i = 0; i < 100; ++i) voice->renderNextSample();
  voice->steal();
  EXPECT_EQ(voice->getState(), VoiceState::Stolen);
  const int samples = renderUntilFree(*voice, 48000);
  // The tolerance allows 216 to 264 samples around the expected 240. A pedal that held the fade
  // would run to the clip end instead.
  EXPECT_NEAR(samples / kRate * 1000.0, 5.0, 0.5);
  // A free voice may still be rendered and gives exact silence.
  EXPECT_EQ(voice->renderNextSample().left, 0.0f);
}

TEST(SamplerVoice, ThePedalHoldsAReleaseUntilLifted) {
  auto voice = makeVoice(constantSample(48000, false, false));
  voice->startNote(60, 1.0f);
  voice->setSustainPedal(1.0f);
  for (int i = 0; i < 100; ++i) voice->renderNextSample();
  voice->release();
  float level = 0.0f;
  // 4800 samples are 100 ms, twice the release time, so a release that had begun to fade would be
  // silent by now.
  for (int i = 0; i < 4800; ++i) level = voice->renderNextSample().left;
  EXPECT_NEAR(level, 0.5f, 0.01f);
  EXPECT_EQ(voice->getState(), VoiceState::Released);
  voice->setSustainPedal(0.0f);
  const int samples = renderUntilFree(*voice, 48000);
  EXPECT_LT(samples, 0.2 * kRate);  // the 50 ms release runs out
}

TEST(SamplerVoice, ANoteWithoutASamplePlaysSilence) {
  auto voice = makeVoice(constantSample(48000, false, false));
  voice->startNote(60, 1.0f);
  for (int i = 0; i < 100; ++i) voice->renderNextSample();
  voice->startNote(72, 1.0f);  // no zone holds 72
  // Starting a note that has no sample also ends the one that was sounding, yet the voice still
  // takes the new note number.
  EXPECT_TRUE(voice->isFree());
  EXPECT_EQ(voice->getNote(), 72);
  EXPECT_EQ(voice->renderNextSample().left, 0.0f);

  std::vector<float> left(256, 0.0f), right(256, 0.0f);
  voice->startNote(60, 1.0f);
  // Created after the buffers, so that their allocations are not counted.
  kivo_test::AllocationCounter counter;
  for (int block = 0; block < 10; ++block) voice->renderAdd({left.data(), right.data()}, 256);
  EXPECT_EQ(counter.count(), 0u);
  // renderAdd sums into the buffer, which is not cleared between blocks: ten passes of 0.5 come to
  // about 5.0. More than 4.0 proves the adding and leaves room for the attack in the first block.
  EXPECT_GT(left[255], 4.0f);
}

TEST(SamplePlayer, FrequencySetsTheIncrement) {
  const auto samples = constantSample(48000, false, false);
  SamplePlayer player;
  player.prepare(kRate);
  player.start(72, &samples->at(0));
  // Note 72 is an octave above base note 60 and both rates are equal, so the increment is 2 to the
  // power 12/12.
  EXPECT_FLOAT_EQ(player.getIncrement(), 2.0f);
  // NaN fails every ordered comparison, so a plain test for hz <= 0 would let it through; all
  // three inputs must stop the player.
  for (const float hz : {0.0f, -5.0f, std::nanf("")}) {
    player.setFrequency(hz);
    EXPECT_EQ(player.getIncrement(), 0.0f) << hz;
  }
  // Two different frequencies with the same increment show an upper limit at or below 20000 Hz.
  player.setFrequency(30000.0f);
  const float capped = player.getIncrement();
  player.setFrequency(20000.0f);
  EXPECT_EQ(player.getIncrement(), capped);

  // The same frequency again does not recompute, even after a rate change.
  player.prepare(kRate / 2.0);
  player.setFrequency(20000.0f);
  EXPECT_EQ(player.getIncrement(), capped);
  // A start always recomputes for its sample.
  player.start(60, &samples->at(0));
  // Base note 60 has ratio 1, but the 48000 Hz clip now plays at 24000 Hz, which gives 2.
  EXPECT_FLOAT_EQ(player.getIncrement(), 2.0f);
}

TEST(SamplerVoiceSubtractiveStage, LimitsTheCutoffAndMapsResonance) {
  SamplerVoiceSubtractiveStage stage;
  stage.prepare(32000.0);
  stage.setFilterBypass(false);
  // 20000 Hz is above half of the 32000 Hz rate, and the stage holds it at 0.48 of the rate, 15360
  // Hz. The stage and its filter use different resonance scales: 2.0 here reaches the filter as
  // 0.25.
  stage.setCutoff(20000.0f);
  stage.setResonance(2.0f);
  stage.process({0.1f, 0.1f}, 1.0f);
  EXPECT_FLOAT_EQ(stage.getLeftFilter().getCutoffFrequency(), 15360.0f);
  EXPECT_FLOAT_EQ(stage.getLeftFilter().getResonance(), 0.25f);
}

}  // namespace
}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
