/*
 * Plays MIDI events into samplers and layers and checks the rendered samples, voice states and
 * held keys. Samples have a constant level, so an output value shows directly which notes and
 * layers are sounding. Tests that render audio prepare the layer or sampler with a sample rate,
 * send events, and then render in blocks. Others check the limits on layers, the parts a layer
 * needs, and the settings lists that point into layers and voices.
 */
#include "music_dsp/instruments/sampler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_effect/music-dsp/src/instruments/tests/sampler_test_layers.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {
namespace {

using namespace TestLayers;

// Renders n samples of the layer; answers the left channel.
std::vector<float> render(ISamplerLayer& layer, int n) {
  // Both buffers start at zero, so the result holds only what this call rendered. The right one
  // takes its size from left, which must be declared first.
  std::vector<float> left(static_cast<std::size_t>(n)), right(left.size());
  layer.render({left.data(), right.data()}, n);
  return left;
}

float peak(const std::vector<float>& x) {
  float m = 0.0f;
  for (float v : x) m = std::max(m, std::fabs(v));
  return m;
}

TEST(Sampler, HoldsUpToSixtyFourLayers) {
  const auto build = [](int count) {
    SamplerLayerList layers(static_cast<std::size_t>(count));
    // Layers without samples and with one voice are enough, since only their number matters here.
    for (int i = 0; i < count; ++i) layers.takeNextFreeSlot() = makeLayer({}, 1);
    return makeSampler(std::move(layers));
  };
  auto sampler = build(64);
  EXPECT_EQ(sampler->getLayers().size(), 64u);
  ASSERT_EQ(sampler->getLayerSettings().size(), 64u);
  // The list holds the addresses of the layers' own settings, not copies, so a change made through
  // it reaches the layer.
  EXPECT_EQ(sampler->getLayerSettings().at(63), &sampler->getLayers().at(63)->getLayerSettings());
  try {
    build(65);
    FAIL() << "65 layers were accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Constructing a Sampler with more than 64 layers is not allowed.");
  }
}

TEST(Sampler, ForwardsEveryEventToEveryLayerAndAddsTheirOutputs) {
  std::vector<std::unique_ptr<SamplerLayer>> layers;
  layers.push_back(makeLayer({constantSample(0.25f, 4800)}, 2));
  layers.push_back(makeLayer({constantSample(0.125f, 4800)}, 2, {0, 59}));
  auto sampler = makeSampler(layerList(std::move(layers)));
  sampler->prepare(kTestRate);
  sampler->processMidiEvent(noteOn(60, 100));
  std::vector<float> left(64, 1.0f), right(64, 1.0f);
  sampler->render({left.data(), right.data()}, 64);
  // Added into what the buffers held; the second layer's range leaves 60 out.
  EXPECT_NEAR(left[10], 1.25f, 1e-5f);
  // The first layer now sounds notes 60 and 50 at 0.25 each, and the second joins with 0.125
  // because 50 lies in 0..59: 0.625 in total.
  sampler->processMidiEvent(noteOn(50, 100));
  std::fill(left.begin(), left.end(), 0.0f);
  sampler->render({left.data(), right.data()}, 64);
  EXPECT_NEAR(left[10], 0.25f + 0.25f + 0.125f, 1e-5f);
  sampler->reset();
  // Rendering adds to the buffer, so it has to be cleared, or the old block would hide the
  // silence. After a reset not even a release tail may remain.
  std::fill(left.begin(), left.end(), 0.0f);
  sampler->render({left.data(), right.data()}, 64);
  EXPECT_EQ(peak(left), 0.0f);
}

TEST(SamplerLayer, RefusesMissingParts) {
  auto samples = std::make_shared<SampleCollection>();
  // Each flag replaces one required part with a null pointer when false. The voice list is empty
  // throughout.
  const auto build = [&](bool collection, bool allocator, bool keyboard) {
    SamplerLayer layer(collection ? samples : nullptr, SamplerVoiceList(0),
                       allocator ? makeVoicePolyphonyManager() : nullptr,
                       keyboard ? std::make_unique<MidiKeyboardState>() : nullptr, {}, {}, "");
  };
  for (const auto& parts : {std::vector<bool>{false, true, true}, {true, false, true},
                            {true, true, false}}) {
    try {
      build(parts[0], parts[1], parts[2]);
      FAIL() << "a layer was built with a missing part";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "SamplerLayer: was constructed with a nullptr!");
    }
  }
  // An empty collection and no voices are allowed; only a null part is refused.
  EXPECT_NO_THROW(build(true, true, true));
}

TEST(SamplerLayer, TakesOnlyNotesInItsRangeAndZones) {
  auto layer = makeLayer({constantSample(0.5f, 48000)}, 4, {48, 72});
  layer->prepare(kTestRate);
  layer->processMidiEvent(noteOn(40, 100));
  // A note outside the layer's range must not reach the keyboard state either, or it would count
  // as a held key that never sounded.
  EXPECT_EQ(layer->getKeyboardState().getNumberOfHeldNotes(), 0);
  EXPECT_EQ(peak(render(*layer, 64)), 0.0f);

  // Velocity 0 matches no zone: it neither starts a note nor releases one.
  layer->processMidiEvent(noteOn(60, 0));
  EXPECT_EQ(layer->getKeyboardState().getNumberOfHeldNotes(), 0);
  layer->processMidiEvent(noteOn(60, 100));
  // By MIDI convention a note-on with velocity 0 means note-off, but here the key stays held until
  // a real note-off arrives.
  layer->processMidiEvent(noteOn(60, 0));
  EXPECT_TRUE(layer->getKeyboardState().isNoteHeld(60));
  EXPECT_EQ(layer->getVoice(0).getState(), VoiceState::Playing);
  layer->processMidiEvent(noteOff(60));
  EXPECT_FALSE(layer->getKeyboardState().isNoteHeld(60));
  EXPECT_EQ(layer->getVoice(0).getState(), VoiceState::Released);
}

TEST(SamplerLayer, TheFirstMatchingSamplePlaysAndAnyVelocityAboveZeroCounts) {
  auto layer = makeLayer(
      {constantSample(0.25f, 4800, {50, 70, 0.5f, 1.0f}), constantSample(0.5f, 4800, {0, 127})}, 2);
  layer->prepare(kTestRate);
  layer->processMidiEvent(noteOn(60, 102));  // 0.8
  EXPECT_NEAR(render(*layer, 64)[10], 0.25f, 1e-5f);
  // Both zones contain note 60. Velocity 0.8 lies in the first zone's 0.5..1, so order decides;
  // 0.4 falls below it and goes to the second.
  EXPECT_EQ(layer->getSampleCollection()->findSample(60, 0.8f),
            &layer->getSampleCollection()->at(0));
  EXPECT_EQ(layer->getSampleCollection()->findSample(60, 0.4f),
            &layer->getSampleCollection()->at(1));

  struct Case {
    int velocity;
    bool plays;
  };
  for (const Case c : {Case{1, true}, Case{0, false}}) {
    auto fresh = makeLayer({constantSample(0.5f, 4800)}, 1);
    fresh->prepare(kTestRate);
    fresh->processMidiEvent(noteOn(60, c.velocity));
    EXPECT_EQ(peak(render(*fresh, 64)) > 0.0f, c.plays) << "data2 " << c.velocity;
  }
}

// Samples until the layer's output stays at 0, up to a limit.
int samplesUntilSilent(ISamplerLayer& layer, int limit) {
  for (int block = 0; block * 64 < limit; ++block) {
    if (peak(render(layer, 64)) == 0.0f) return block * 64;
  }
  return limit;
}

TEST(SamplerLayer, SustainPedalHoldsFromHalfWayUp) {
  struct Case {
    int value;
    bool holds;
  };
  for (const Case c : {Case{64, true}, Case{63, false}}) {
    // With 96000 samples the sound cannot run out within the 480 + 24000 rendered here, so silence
    // can only come from the release.
    auto layer = makeLayer({constantSample(0.5f, 96000)}, 2);
    layer->prepare(kTestRate);
    // The pedal value is sent before the note, so it already applies when the key is let go.
    layer->processMidiEvent(controller(64, c.value));
    layer->processMidiEvent(noteOn(60, 100));
    render(*layer, 480);
    layer->processMidiEvent(noteOff(60));
    // The release is 50 ms (2400 samples).
    const int silentAfter = samplesUntilSilent(*layer, 24000);
    if (c.holds) {
      EXPECT_EQ(silentAfter, 24000) << c.value;
    } else {
      EXPECT_LT(silentAfter, 4800) << c.value;
    }
  }
}

TEST(SamplerLayer, AllSoundOffFadesFastAndAllNotesOffReleasesUnderThePedal) {
  auto layer = makeLayer({constantSample(0.5f, 96000)}, 2);
  layer->prepare(kTestRate);
  layer->processMidiEvent(controller(64, 127));
  layer->processMidiEvent(noteOn(60, 100));
  render(*layer, 480);
  // Controller 123 lets go of the keys but respects the pedal: the voice counts as Released and
  // yet goes on sounding.
  layer->processMidiEvent(controller(123, 0));
  EXPECT_FALSE(layer->getKeyboardState().isNoteHeld(60));
  EXPECT_EQ(layer->getVoice(0).getState(), VoiceState::Released);
  EXPECT_EQ(samplesUntilSilent(*layer, 24000), 24000);  // the pedal holds it

  layer->processMidiEvent(controller(120, 0));
  // The fast fade is 5 ms: 240 samples, one block of slack.
  EXPECT_LE(samplesUntilSilent(*layer, 24000), 320);
  EXPECT_TRUE(layer->getVoice(0).isFree());
}

TEST(SamplerLayer, ListsTheSettingsOfItsFirstThirtyTwoVoices) {
  SamplerLayerSettings settings;
  // A polyphony other than the default shows that the given settings are kept when the layer fills
  // in its voice list.
  settings.polyphony = 12;
  auto layer = makeLayer({}, 40, {}, settings);
  const auto& listed = layer->getLayerSettings().voices;
  ASSERT_EQ(listed.size(), 32u);
  for (std::size_t i = 0; i < 32; ++i) {
    // The entries are the voices' own settings pointers. Voices 32 to 39 exist and count in
    // getMaxVoices, but have no entry here.
    EXPECT_EQ(listed.at(i), layer->getVoice(i).getVoiceSettings());
  }
  EXPECT_EQ(layer->getMaxVoices(), 40);
  EXPECT_EQ(layer->getLayerSettings().polyphony, 12);
}

TEST(SamplerLayer, VoicingWrittenIntoTheSettingsActsAtTheNextEvent) {
  // Poly 6 by default: two notes sound together.
  auto layer = makeLayer({constantSample(0.25f, 48000)}, 4);
  layer->prepare(kTestRate);
  layer->processMidiEvent(noteOn(60, 100));
  layer->processMidiEvent(noteOn(62, 100));
  EXPECT_NEAR(render(*layer, 64)[10], 0.5f, 1e-5f);

  layer->reset();
  // Nothing is called after this write, so the layer has to look at its settings again when the
  // next event comes in.
  layer->getLayerSettings().voicingMode = VoicingMode::Mono;
  layer->processMidiEvent(noteOn(60, 100));
  layer->processMidiEvent(noteOn(62, 100));
  int busy = 0;
  // The comparison adds 1 for each voice in the Playing state. In Mono the second note must leave
  // just one, where Poly had two sounding.
  for (std::size_t i = 0; i < 4; ++i) busy += layer->getVoice(i).getState() == VoiceState::Playing;
  EXPECT_EQ(busy, 1);
}

}  // namespace
}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
