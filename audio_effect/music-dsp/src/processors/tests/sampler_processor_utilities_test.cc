/*
 * Checks how a table of 85 parameters and a sampler's layer settings are copied into one another.
 * The usual path starts from createParameters, changes a few entries by name, calls
 * applyParametersToSampler and reads the result back from the voices themselves;
 * setParametersFromSampler covers the opposite direction. Samplers are built with octave 3 as a
 * marker, so a voice that the applying did not touch can be told from one that it did. Layer
 * counts, voice counts and block-time allocations are tested at their edges: no layers, no voices,
 * and more voices than are followed.
 */
#include "music_dsp/processors/sampler_processor_utilities.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_effect/music-dsp/src/instruments/tests/sampler_test_layers.h"
#include "common_util/testing/allocation_counter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace SamplerProcessorUtilities {
namespace {

using namespace Instruments::Sampler;
using Instruments::VoicingMode;
using Instruments::Sampler::TestLayers::layerList;
using Instruments::Sampler::TestLayers::makeLayer;

// Searches by exact name and returns a reference into the vector, so setting a value through it
// changes p itself. An unknown name throws, which makes a misspelt name fail the test instead of
// going unnoticed.
Parameter& named(SamplerParameters& p, const std::string& name) {
  for (auto& parameter : p.parameters) {
    if (parameter.getName() == name) return parameter;
  }
  throw std::out_of_range(name);
}

// Three layers of the given voice counts, each built with octave 3.
std::unique_ptr<ISampler> samplerWithLayers(std::vector<int> voiceCounts) {
  SamplerVoiceSettings voice;
  // The marker has to differ from the octaves the tests apply (-4, -2, 0, 1); otherwise a voice
  // left alone would look like one that was written.
  voice.pitch.octave = 3;
  std::vector<std::unique_ptr<SamplerLayer>> layers;
  // One layer is made per entry, so {0, 2} gives a layer without voices followed by one with two.
  for (int count : voiceCounts) layers.push_back(makeLayer({}, count, {}, {}, voice));
  return makeSampler(layerList(std::move(layers)));
}

// Walks the layer's own voices up to getMaxVoices and not the list in the layer settings, so
// voices that the applying skips are seen too. The pointers are not owned here and are used only
// while the sampler lives. A wrong layer index or layer type throws.
std::vector<SamplerVoiceSettings*> voicesOf(ISampler& sampler, std::size_t layer) {
  std::vector<SamplerVoiceSettings*> voices;
  auto& l = dynamic_cast<SamplerLayer&>(*sampler.getLayers().at(layer));
  for (int i = 0; i < l.getMaxVoices(); ++i) {
    voices.push_back(l.getVoice(static_cast<std::size_t>(i)).getVoiceSettings());
  }
  return voices;
}

TEST(SamplerProcessorParameters, TableOfEightyFiveWithTheirIndices) {
  const SamplerParameters p = createParameters();
  // Must stop the test on failure, because front() and back() below need a table that is not
  // empty.
  ASSERT_EQ(p.parameters.size(), 85u);
  EXPECT_EQ(p.parameters.front().getName(), "Master Octave");
  EXPECT_EQ(p.parameters.back().getName(), "L2 Pitch Env Release Curvature");
  // Index and position have to agree, since the cases below use the stored indices directly as
  // positions in the vector.
  for (std::size_t i = 0; i < p.parameters.size(); ++i) {
    EXPECT_EQ(p.parameters[i].getIndex(), static_cast<std::int32_t>(i));
  }
  struct Case {
    std::int32_t index;
    const char* name;
    float min, max, defaultValue;
  };
  const auto& l1 = p.indices.layers[0];
  const auto& l2 = p.indices.layers[1];
  const Case cases[] = {
      {p.indices.masterGainDb, "Master Gain dB", -20, 20, 0},
      {p.indices.masterPan, "Master Pan", -1, 1, 0},
      {l1.voicingMode, "L1 Voicing Mode", 0, 2, 2},
      {l1.polyphony, "L1 Polyphony", 1, 16, 6},
      {l1.filterFrequency, "L1 Filter Frequency", 20, 20000, 20000},
      {l1.filterMode, "L1 Filter Mode", 0, 2, 0},
      {l1.ampEnvelope.attackCurvature, "L1 Amp Env Attack Curvature", 0, 1, 0.31536f},
      {l1.filterEnvelope.amount, "L1 Filter Env Amount", -1, 1, 0},
      {l2.voicingMode, "L2 Voicing Mode", 0, 2, 2},
      {l2.ampEnvelope.decayMs, "L2 Amp Env Decay ms", 1.5f, 20000, 600},
      {l2.pitchEnvelope.releaseCurvature, "L2 Pitch Env Release Curvature", 0, 1, 0},
  };
  for (const Case& c : cases) {
    const Parameter& parameter = p.parameters.at(static_cast<std::size_t>(c.index));
    EXPECT_EQ(parameter.getName(), c.name);
    EXPECT_EQ(parameter.getMin(), c.min) << c.name;
    EXPECT_EQ(parameter.getMax(), c.max) << c.name;
    EXPECT_NEAR(parameter.getPlainValue(), c.defaultValue, 1e-3f) << c.name;
  }
  // Five master parameters come first (0 to 4), then 40 for each of the two layers: 5 + 40 = 45 is
  // where the second block starts, and 45 + 40 = 85 is the table size. Inserting a parameter
  // shifts the indices after it.
  EXPECT_EQ(l1.voicingMode, 5);
  EXPECT_EQ(l2.voicingMode, 45);
  EXPECT_EQ(p.parameters[static_cast<std::size_t>(l1.voicingMode)].getValueAsText(), "Poly");
  EXPECT_EQ(p.parameters[static_cast<std::size_t>(l1.filterMode)].getValueAsText(), "LowPass");
}

TEST(SamplerProcessorParameters, LayerPanGoesNormalisedIntoEveryVoice) {
  auto sampler = samplerWithLayers({4});
  SamplerProcessorUtilityMethods methods;
  SamplerParameters p = createParameters();
  struct Case {
    float pan, expected;
  };
  // The parameter runs from -1 to 1 and the voice holds (pan + 1) / 2, so -1 gives 0, 0 gives 0.5
  // and 1 gives 1. One sampler serves the three cases, so each applying also has to overwrite the
  // previous pan.
  for (const Case c : {Case{0.0f, 0.5f}, Case{-1.0f, 0.0f}, Case{1.0f, 1.0f}}) {
    named(p, "L1 Pan").setPlainValue(c.pan);
    methods.applyParametersToSampler(p, sampler->getLayerSettings());
    for (auto* voice : voicesOf(*sampler, 0)) {
      EXPECT_FLOAT_EQ(voice->pitch.pan.getTargetValue(), c.expected) << c.pan;
    }
  }
}

TEST(SamplerProcessorParameters, MasterParametersReachEveryLayerAndLayerOnesOnlyTheFirstTwo) {
  auto sampler = samplerWithLayers({2, 2, 2});
  SamplerProcessorUtilityMethods methods;
  SamplerParameters p = createParameters();
  // The voice holds a linear gain: -20 dB becomes 10^(-20/20) = 0.1.
  named(p, "Master Gain dB").setPlainValue(-20.0f);
  named(p, "Master Semitones").setPlainValue(5);
  named(p, "L1 Octave").setPlainValue(-2);
  named(p, "L2 Octave").setPlainValue(1);
  methods.applyParametersToSampler(p, sampler->getLayerSettings());
  const int octaves[] = {-2, 1, 3};  // the third keeps its own
  for (std::size_t layer = 0; layer < 3; ++layer) {
    for (auto* voice : voicesOf(*sampler, layer)) {
      EXPECT_NEAR(voice->masterPitch.gain.getTargetValue(), 0.1f, 1e-6f) << layer;
      EXPECT_EQ(voice->masterPitch.semitones, 5);
      EXPECT_EQ(voice->pitch.octave, octaves[layer]) << layer;
    }
  }
}

TEST(SamplerProcessorParameters, VoicingModeTextsAndVoicingReachTheLayerSettings) {
  auto sampler = samplerWithLayers({2});
  SamplerProcessorUtilityMethods methods;
  SamplerParameters p = createParameters();
  // The default is Poly, so reading Mono afterwards shows that unmatched text changes the value
  // instead of being ignored. Matching depends on upper and lower case.
  Parameter& mode = named(p, "L1 Voicing Mode");
  mode.setValueFromText("poly");  // names no mode here: Mono
  EXPECT_EQ(mode.getValueAsText(), "Mono");
  named(p, "L1 Polyphony").setPlainValue(9);
  methods.applyParametersToSampler(p, sampler->getLayerSettings());
  EXPECT_EQ(sampler->getLayerSettings().at(0)->voicingMode, VoicingMode::Mono);
  // The layer has only two voices, yet 9 arrives unchanged: polyphony is not limited to the voice
  // count at this point.
  EXPECT_EQ(sampler->getLayerSettings().at(0)->polyphony, 9);
  mode.setValueFromText("Legato");
  EXPECT_EQ(mode.getChoiceValue(), 1);
}

TEST(SamplerProcessorParameters, OnlyTheListedThirtyTwoOfFortyVoicesFollow) {
  auto sampler = samplerWithLayers({40});
  SamplerProcessorUtilityMethods methods;
  SamplerParameters p = createParameters();
  named(p, "L1 Octave").setPlainValue(-4);
  methods.applyParametersToSampler(p, sampler->getLayerSettings());
  const auto voices = voicesOf(*sampler, 0);
  for (std::size_t i = 0; i < voices.size(); ++i) {
    // Voices 0 to 31 take the new octave, while 32 to 39 keep the 3 they were built with.
    EXPECT_EQ(voices[i]->pitch.octave, i < 32 ? -4 : 3) << i;
  }
}

TEST(SamplerProcessorParameters, ApplyingAllocatesNothingAndActsOnMissingLayersNot) {
  auto sampler = samplerWithLayers({16});
  SamplerProcessorUtilityMethods methods;
  SamplerParameters p = createParameters();
  named(p, "L2 Octave").setPlainValue(2);  // no second layer
  // Started after the sampler and table exist, so only the applying itself is counted.
  kivo_test::AllocationCounter counter;
  methods.applyParametersToSampler(p, sampler->getLayerSettings());
  EXPECT_EQ(counter.stop(), 0u);
  // The 0 is the default of L1 Octave replacing the built 3. A 2 here would mean that the second
  // layer's value had landed on the first.
  EXPECT_EQ(voicesOf(*sampler, 0)[0]->pitch.octave, 0);
}

TEST(SamplerProcessorParameters, TheSamplersSettingsComeBackIntoTheParameters) {
  SamplerVoiceSettings voice;
  voice.pitch.semitones = -3;
  voice.pitch.gain = SmoothedValue(0.5f);
  voice.pitch.pan = SmoothedValue(0.25f);
  voice.filter.mode = 2;
  voice.filter.cutoff = SmoothedValue(1000.0f);
  voice.ampEnvelope.times.release = 250.0f;
  voice.masterPitch.gain = SmoothedValue(0.5f);
  // Voicing mode and polyphony belong to the layer, not to its voices, so they are handed to
  // makeLayer separately.
  SamplerLayerSettings legato;
  legato.voicingMode = VoicingMode::Legato;
  legato.polyphony = 3;
  std::vector<std::unique_ptr<SamplerLayer>> layers;
  layers.push_back(makeLayer({}, 2, {}, legato, voice));
  auto sampler = makeSampler(layerList(std::move(layers)));

  SamplerProcessorUtilityMethods methods;
  SamplerParameters p = createParameters();
  methods.setParametersFromSampler(sampler->getLayerSettings(), p);
  EXPECT_EQ(named(p, "L1 Pitch").getIntValue(), -3);
  // Layer gain stays linear at 0.5, whereas the same 0.5 as master gain is converted to 20 *
  // log10(0.5) = -6.0206 dB below. Pan is turned back with 2 * 0.25 - 1 = -0.5.
  EXPECT_NEAR(named(p, "L1 Gain").getPlainValue(), 0.5f, 1e-5f);
  EXPECT_NEAR(named(p, "L1 Pan").getPlainValue(), -0.5f, 1e-5f);
  EXPECT_EQ(named(p, "L1 Filter Mode").getValueAsText(), "BandPass");
  EXPECT_NEAR(named(p, "L1 Filter Frequency").getPlainValue(), 1000.0f, 0.5f);
  EXPECT_NEAR(named(p, "L1 Amp Env Release ms").getPlainValue(), 250.0f, 0.05f);
  EXPECT_EQ(named(p, "L1 Voicing Mode").getValueAsText(), "Legato");
  EXPECT_EQ(named(p, "L1 Polyphony").getIntValue(), 3);
  EXPECT_NEAR(named(p, "Master Gain dB").getPlainValue(), -6.0206f, 1e-3f);

  // Applying them back gives the same settings.
  methods.applyParametersToSampler(p, sampler->getLayerSettings());
  const SamplerVoiceSettings& applied = *sampler->getLayerSettings().at(0)->voices.at(1);
  EXPECT_EQ(applied.pitch.semitones, -3);
  EXPECT_NEAR(applied.pitch.pan.getTargetValue(), 0.25f, 1e-6f);
  EXPECT_EQ(applied.filter.mode, 2);
}

TEST(SamplerProcessorParameters, LayersWithoutVoicesAndEmptySamplersLeaveTheParameters) {
  SamplerProcessorUtilityMethods methods;
  SamplerParameters p = createParameters();
  // Values unlike both the default 0 and the built 3, so either a reset or a read from the sampler
  // would show.
  named(p, "L1 Octave").setPlainValue(2);
  named(p, "Master Octave").setPlainValue(-1);
  auto empty = makeSampler(SamplerLayerList(0));
  methods.setParametersFromSampler(empty->getLayerSettings(), p);
  auto voiceless = samplerWithLayers({0, 2});
  methods.setParametersFromSampler(voiceless->getLayerSettings(), p);
  EXPECT_EQ(named(p, "L1 Octave").getIntValue(), 2);
  // The master value stays although the second layer has voices: it is not fetched from a later
  // layer when the first has none.
  EXPECT_EQ(named(p, "Master Octave").getIntValue(), -1);
  EXPECT_EQ(named(p, "L2 Octave").getIntValue(), 3);  // the second layer has voices
  // Has no expectation after it: the point is that applying to a layer with an empty voice list
  // returns normally.
  methods.applyParametersToSampler(p, voiceless->getLayerSettings());
}

}  // namespace
}  // namespace SamplerProcessorUtilities
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
