/*
 * Checks the synth from its parameter table up to rendered audio. The table tests work on the
 * utility functions alone: parameters are created, copied into a settings structure, changed one
 * at a time by normalised value, and older states are migrated as text. The processor tests then
 * drive the same functions through prepare, process, getState and setState. Parameters and
 * settings are two copies of the same values, so several tests read both after a change.
 */
#include "music_dsp/processors/sub_synth_processor.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common_util/testing/allocation_counter.h"
#include "music_dsp/processors/processor_factory.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using Instruments::SubSynth::presentValue;
using Instruments::SubSynth::SubSynthSettings;
using SubSynthProcessorUtilities::SubSynthProcessorUtilityMethods;

constexpr int kBlock = 512;

// ADD_FAILURE records the failure without leaving the function, so a return value is still needed.
// applyParameterChange ignores -1, which lies outside the list.
std::int32_t indexOf(const SubSynthProcessorParameters& p, const std::string& name) {
  for (const Parameter& parameter : p.parameters) {
    if (parameter.getName() == name) return parameter.getIndex();
  }
  ADD_FAILURE() << "no parameter " << name;
  return -1;
}

// Copies every default of a new parameter list into the settings, the starting point for tests
// that need no processor.
SubSynthSettings freshSettings() {
  SubSynthSettings s;
  SubSynthProcessorUtilityMethods().updateSettings(SubSynthProcessorUtilities::createParameters(), s);
  return s;
}

TEST(SubSynthProcessorParameters, TableHas94UniquelyNamedParametersInOrder) {
  const SubSynthProcessorParameters p = SubSynthProcessorUtilities::createParameters();
  ASSERT_EQ(p.parameters.size(), 94u);
  ASSERT_EQ(p.indices.size(), 94u);
  // A set drops duplicates, so it reaches 94 entries only if no name repeats. Names have to be
  // unique because saved states address parameters by name.
  std::set<std::string> names;
  for (std::size_t k = 0; k < p.parameters.size(); ++k) {
    EXPECT_EQ(p.indices[k], static_cast<std::int32_t>(k));
    EXPECT_EQ(p.parameters[k].getIndex(), static_cast<std::int32_t>(k));
    names.insert(p.parameters[k].getName());
  }
  EXPECT_EQ(names.size(), 94u);
  // Spot checks along the table: inserting or moving a parameter shifts the later ones and fails
  // here. Tests further down use fixed positions such as 5, 16, 27 and 31.
  const std::pair<int, const char*> anchors[] = {
      {0, "Osc 1 Waveform"},    {3, "Osc Noise Mode"},        {16, "Osc 1 Level"},
      {27, "Filter Frequency"}, {32, "Polyphony"},            {33, "Amp Env Amount"},
      {42, "Filter Env Amount"}, {59, "Pitch Env Release Curvature"}, {68, "LFO 1 Sync Period"},
      {70, "LFO1 -> Osc 1 Pitch"}, {81, "LFO1 -> Filter Frequency"}, {93, "LFO2 -> Filter Frequency"}};
  for (const auto& anchor : anchors) {
    EXPECT_EQ(p.parameters[static_cast<std::size_t>(anchor.first)].getName(), anchor.second);
  }
  // Logarithmic cutoff, power 2.5 times and levels, linear pans.
  EXPECT_NEAR(p.parameters[27].normalisedToPlain(0.5f), std::sqrt(20.0f * 20000.0f), 0.1f);
  // The midpoints show the curve: the logarithmic cutoff gives about 632 Hz, and the power of 2.5
  // gives about 3536 for the time and 0.177 for the level. The pan runs from -1 to 1, so a quarter
  // of the way is -0.5.
  EXPECT_NEAR(p.parameters[35].normalisedToPlain(0.5f), 20000.0f * std::pow(0.5f, 2.5f), 0.5f);
  EXPECT_NEAR(p.parameters[16].normalisedToPlain(0.5f), std::pow(0.5f, 2.5f), 1e-5f);
  EXPECT_NEAR(p.parameters[20].normalisedToPlain(0.25f), -0.5f, 1e-6f);
}

TEST(SubSynthProcessorParameters, FreshParametersGiveTheDefaultSound) {
  const SubSynthSettings s = freshSettings();
  const auto& osc = s.oscillatorGroup;
  EXPECT_TRUE(osc.oscillatorOn[0]);
  EXPECT_FALSE(osc.oscillatorOn[1]);
  EXPECT_FALSE(osc.oscillatorOn[2]);
  EXPECT_EQ(osc.waveform[0], 0);
  EXPECT_NEAR(osc.level[0].getTargetValue(), 0.25f, 1e-6f);
  EXPECT_EQ(osc.level[3].getTargetValue(), 0.0f);
  // Settings hold pan from 0 to 1 while the parameter runs from -1 to 1, so the centre is 0.5
  // here.
  EXPECT_NEAR(osc.pan[0].getTargetValue(), 0.5f, 1e-6f);
  const auto& stage = s.subtractiveStage;
  EXPECT_NEAR(stage.cutoffFrequency.getTargetValue(), 1000.0f, 0.01f);
  EXPECT_EQ(stage.filterMode, 0);
  EXPECT_NEAR(stage.resonance.getTargetValue(), 1.0f, 1e-6f);
  EXPECT_NEAR(stage.ampEnvelope.attackMs, 1.0f, 1e-3f);
  EXPECT_NEAR(stage.ampEnvelope.decayMs, 600.0f, 0.01f);
  EXPECT_NEAR(stage.ampEnvelope.sustain.getTargetValue(), 0.8f, 1e-6f);
  EXPECT_NEAR(stage.ampEnvelope.releaseMs, 600.0f, 0.01f);
  // Choice 2 is "Poly", after "Mono" at 0 and "Legato" at 1.
  EXPECT_EQ(s.voicingMode, 2);
  EXPECT_EQ(s.polyphony, 6);
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(s.modulation.lfoShape[r], 0);
    EXPECT_NEAR(s.modulation.lfoFrequency[r], 1.0f, 1e-5f);
    EXPECT_FALSE(s.modulation.lfoSyncOn[r]);
    EXPECT_EQ(s.modulation.lfoSyncPeriod[r], 15);
    for (float amount : s.modulation.routingAmounts[r]) EXPECT_EQ(amount, 0.0f);
  }
}

TEST(SubSynthProcessorParameters, ChangesWriteTheirOneField) {
  SubSynthProcessorParameters p = SubSynthProcessorUtilities::createParameters();
  SubSynthSettings s = freshSettings();
  const SubSynthProcessorUtilityMethods methods;
  const std::int32_t pan = indexOf(p, "Osc 1 Pan");
  // The value passed in is normalised. 0 becomes plain -1, stored as (-1 + 1) / 2 = 0, and 0.5
  // becomes plain 0, stored as 0.5.
  methods.applyParameterChange(pan, 0.0f, p, s);  // plain -1
  EXPECT_EQ(s.oscillatorGroup.pan[0].getTargetValue(), 0.0f);
  // The current value has moved along with the target, so this change does not glide.
  EXPECT_EQ(s.oscillatorGroup.pan[0].getCurrentValue(), 0.0f);
  methods.applyParameterChange(pan, 0.5f, p, s);  // plain 0
  EXPECT_EQ(s.oscillatorGroup.pan[0].getTargetValue(), 0.5f);

  // An amount runs from -1 to 1, so 0.75 becomes 0.5. It belongs in row 1, column 14, although the
  // parameter is only the twelfth of its LFO: columns do not follow the parameter offsets, and a
  // wrong mapping would show in another cell.
  methods.applyParameterChange(indexOf(p, "LFO2 -> Filter Frequency"), 0.75f, p, s);
  for (int r = 0; r < 2; ++r) {
    for (int d = 0; d < 15; ++d) {
      EXPECT_EQ(s.modulation.routingAmounts[r][d], r == 1 && d == 14 ? 0.5f : 0.0f) << r << " " << d;
    }
  }
  // The routing amount shares its last words with the cutoff parameter, which has to stay at its
  // default.
  EXPECT_NEAR(s.subtractiveStage.cutoffFrequency.getTargetValue(), 1000.0f, 0.01f);

  const std::int32_t polyphony = indexOf(p, "Polyphony");
  // Normalised values outside 0 to 1 are clamped, so -5 gives 1 voice and 7 gives 8. In between,
  // 0.5 lands on 1 + 0.5 * 7 = 4.5, which rounds to 5.
  for (const auto& c : {std::pair<float, int>{-5.0f, 1}, {7.0f, 8}, {0.5f, 5}}) {
    methods.applyParameterChange(polyphony, c.first, p, s);
    EXPECT_EQ(s.polyphony, c.second) << c.first;
  }
  // An index outside the list changes nothing.
  methods.applyParameterChange(94, 1.0f, p, s);
  methods.applyParameterChange(-1, 1.0f, p, s);
}

TEST(SubSynthProcessorParameters, ChoicesShowTheirNamesAndReadUnknownTextsAsTheFirst) {
  const SubSynthProcessorParameters p = SubSynthProcessorUtilities::createParameters();
  struct Case {
    const char* name;
    int choice;
    const char* text;
  };
  for (const Case c : {Case{"Osc 2 Waveform", 3, "PWM"}, Case{"LFO 1 Shape", 1, "Sawtooth"},
                       Case{"Osc Noise Mode", 2, "Red"}, Case{"Filter Mode", 2, "BandPass"},
                       Case{"Voicing Mode", 1, "Legato"}, Case{"LFO 2 Sync Period", 10, "Quarter Note"},
                       Case{"LFO 2 Sync Period", 34, "64 Notes"}}) {
    const Parameter& parameter = p.parameters[static_cast<std::size_t>(indexOf(p, c.name))];
    // The choice passes through its normalised value and back, so this also shows that the
    // rounding returns to the same entry, even in the long sync period list.
    EXPECT_EQ(parameter.normalisedValueToText(parameter.plainToNormalised(static_cast<float>(c.choice))),
              c.text)
        << c.name << " " << c.choice;
  }
  const Parameter& noise = p.parameters[static_cast<std::size_t>(indexOf(p, "Osc Noise Mode"))];
  EXPECT_EQ(noise.textToNormalisedValue("Blue"), 0.0f);
  const Parameter& voicing = p.parameters[static_cast<std::size_t>(indexOf(p, "Voicing Mode"))];
  // The third of three choices sits at 2 / 2 = 1. An unknown text falls back to 0, the first
  // choice, and not to the parameter's default.
  EXPECT_EQ(voicing.textToNormalisedValue("Poly"), 1.0f);
  EXPECT_EQ(voicing.textToNormalisedValue("Chords"), 0.0f);
}

// migrateState reports failure as an empty text, which would make the parser throw. It is turned
// into a null value here, so callers test is_null.
nlohmann::json migrate(const std::string& state) {
  const std::string text =
      SubSynthProcessorUtilityMethods().migrateState(state, SubSynthProcessorUtilities::createParameters());
  return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
}

TEST(SubSynthProcessorParameters, MigratesOlderStates) {
  const nlohmann::json old =
      migrate(R"({"version":"10.0.0","parameters":[{"name":"Osc 1 Level","plain_value":0.5}]})");
  EXPECT_EQ(old["version"], "12.2.2");
  ASSERT_TRUE(old["parameters"].is_object());
  // The two entries are the level carried over from the array, now as text, and the added "Osc 2
  // On".
  EXPECT_EQ(old["parameters"].size(), 2u);
  EXPECT_TRUE(old["parameters"]["Osc 1 Level"].is_string());
  EXPECT_EQ(old["parameters"]["Osc 2 On"], "true");

  // From 11.5.0 neither change applies: the text value stays as it was and no oscillator entry is
  // added. Only the version moves.
  const nlohmann::json newer = migrate(R"({"version":"11.5.0","parameters":{"Osc 1 Level":"0.3"}})");
  EXPECT_EQ(newer, nlohmann::json::parse(R"({"version":"12.2.2","parameters":{"Osc 1 Level":"0.3"}})"));

  // A state without a version is treated as an old one, so it receives the remembered default too.
  const nlohmann::json unversioned = migrate(R"({"parameters":{}})");
  EXPECT_EQ(unversioned["parameters"]["Osc 2 On"], "true");

  // A name the processor lacks, or a value that is no number, fails it.
  EXPECT_TRUE(migrate(R"({"version":"10.0.0","parameters":[{"name":"Nope","plain_value":1}]})").is_null());
  EXPECT_TRUE(
      migrate(R"({"version":"10.0.0","parameters":[{"name":"Osc 1 Level","plain_value":"x"}]})").is_null());
  EXPECT_TRUE(migrate("not json").is_null());
}

// A stereo block of kBlock samples (or n) with its events.
struct Blocks {
  explicit Blocks(int n = kBlock, int channels = 2) : input(0, 0), output(channels, n) {
    // The input has no channels to take a length from, so the length is set in the context. Tempo
    // is given on the input alone.
    input.context.num_samples = n;
    input.context.tempo = 120.0;
    output.context.num_samples = n;
  }
  // Time is in samples from the start of the block. Note-offs go through here as well, with the
  // same data2 of 100.
  void note(std::uint8_t type, std::uint8_t note, double time) {
    Core::MidiEvent e;
    e.type = type;
    e.data1 = note;
    e.data2 = 100;
    e.time = time;
    input.midi.addEvent(e);
  }
  Core::Block input;
  Core::Block output;
};

// maximum is the largest block the processor will accept; longer ones are left alone.
std::unique_ptr<SubSynthProcessor> prepared(int maximum = kBlock) {
  auto processor = std::make_unique<SubSynthProcessor>();
  processor->prepare({48000.0, maximum});
  return processor;
}

TEST(SubSynthProcessor, DescribesItself) {
  SubSynthProcessor processor;
  EXPECT_EQ(processor.getName(), "SubSynth");
  EXPECT_EQ(processor.getParameters().size(), 94u);
  EXPECT_EQ(processor.getNumInputChannels(), 0);
  EXPECT_EQ(processor.getNumOutputChannels(), 2);
  EXPECT_EQ(processor.getLatencySamples(), 0);
  // This is the largest signed 32-bit integer, returned even before prepare.
  EXPECT_EQ(processor.getTailSamples(), 2147483647);
  EXPECT_EQ(processor.getCompanionObject(), nullptr);
  const auto built = ProcessorFactory::build("SubSynth", std::vector<std::string>{});
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->getName(), "SubSynth");
}

TEST(SubSynthProcessor, RefusesANonPositiveSampleRate) {
  SubSynthProcessor processor;
  // The exception is caught by hand because its text is checked as well as its type. FAIL ends the
  // test if nothing was thrown.
  for (const double rate : {0.0, -48000.0}) {
    try {
      processor.prepare({rate, kBlock});
      FAIL() << "no exception at " << rate;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Sample rate must be > 0");
    }
  }
  // Still unprepared: blocks are left alone.
  Blocks blocks;
  blocks.note(0x90, 69, 0.0);
  // The marker sits in the second channel, past the first sample, so clearing or rendering the
  // block would change it.
  blocks.output.audio.getWritePointer(1, 3)[0] = 2.0f;
  processor.process(blocks.input, blocks.output);
  EXPECT_EQ(blocks.output.audio.getWritePointer(1, 3)[0], 2.0f);
  // A prepared one keeps playing as before a refused change.
  processor.prepare({48000.0, kBlock});
  // prepare has to reject the rate before touching anything it had set up, or the next block would
  // not sound.
  EXPECT_THROW(processor.prepare({0.0, kBlock}), std::runtime_error);
  // The note-on added earlier is still in the input, so this block should play it. The peak below
  // proves sound.
  processor.process(blocks.input, blocks.output);
  float level = 0.0f;
  for (int i = 0; i < kBlock; ++i) level = std::max(level, std::abs(blocks.output.audio.getWritePointer(0, i)[0]));
  EXPECT_GT(level, 0.05f);
}

TEST(SubSynthProcessor, LeavesBlocksItCannotTakeUntouched) {
  SubSynthProcessor unprepared;
  Blocks blocks;
  blocks.note(0x90, 60, 0.0);
  blocks.output.audio.getWritePointer(0, 0)[0] = 7.0f;
  unprepared.process(blocks.input, blocks.output);
  EXPECT_EQ(blocks.output.audio.getWritePointer(0, 0)[0], 7.0f);

  // This one is prepared, but for 256 samples, so the block of 512 is refused because of its
  // length.
  auto processor = prepared(256);
  processor->process(blocks.input, blocks.output);  // 512 > 256
  EXPECT_EQ(blocks.output.audio.getWritePointer(0, 0)[0], 7.0f);

  Blocks mono(256, 1);
  mono.note(0x90, 60, 0.0);
  mono.output.audio.getWritePointer(0, 10)[0] = 7.0f;
  processor->process(mono.input, mono.output);
  // A mono output is handled differently from a refused block: it is cleared, so the marker
  // becomes 0 instead of staying at 7.
  EXPECT_EQ(mono.output.audio.getWritePointer(0, 10)[0], 0.0f);
}

// Two synths prepared alike render the same note, and the note-off is the sole difference between
// them. The samples are compared exactly, so both have to be deterministic up to sample 256.
TEST(SubSynthProcessor, NoteOffInsideABlockStartsTheReleaseAtItsSample) {
  auto held = prepared();
  auto released = prepared();
  Blocks a, b;
  a.note(0x90, 69, 0.0);
  b.note(0x90, 69, 0.0);
  b.note(0x80, 69, 256.0);
  held->process(a.input, a.output);
  released->process(b.input, b.output);
  int firstDifference = -1;
  for (int i = 0; i < kBlock && firstDifference < 0; ++i) {
    if (a.output.audio.getWritePointer(0, i)[0] != b.output.audio.getWritePointer(0, i)[0]) firstDifference = i;
  }
  // The release may start from the level the held note also has, so the first one or two samples
  // are allowed to match.
  EXPECT_GE(firstDifference, 256);
  EXPECT_LE(firstDifference, 258);
  float level = 0.0f;
  // Two silent outputs would also be equal before the note-off, so the held note has to be
  // audible.
  for (int i = 0; i < 256; ++i) level = std::max(level, std::abs(a.output.audio.getWritePointer(0, i)[0]));
  EXPECT_GT(level, 0.05f);
}

TEST(SubSynthProcessor, ParameterPointsReachTheSynthBeforeTheBlock) {
  auto processor = prepared();
  Blocks blocks;
  const std::int32_t cutoff = 27;  // "Filter Frequency"
  blocks.input.parameter_changes.addParameterChange({cutoff, 0.0, 0.3f});
  blocks.input.parameter_changes.addParameterChange({cutoff, 100.0, 1.0f});
  blocks.input.parameter_changes.addParameterChange({500, 0.0, 1.0f});  // no such parameter
  processor->process(blocks.input, blocks.output);
  // Both points are applied before rendering, in order and without regard to their times, so the
  // later one at 1.0 wins and gives 20000 Hz. The parameter object has to agree, since getState
  // saves from it.
  EXPECT_NEAR(processor->getSynthSettings().subtractiveStage.cutoffFrequency.getTargetValue(), 20000.0f, 0.5f);
  EXPECT_NEAR(processor->getParameters()[27].getPlainValue(), 20000.0f, 0.5f);
}

TEST(SubSynthProcessor, StatesRoundTripAndOldStatesKeepOscillatorTwo) {
  auto processor = prepared();
  // These set the parameter objects alone, without a process call, and the state has to pick them
  // up from there.
  processor->getParameters()[16].setPlainValue(0.5f);  // "Osc 1 Level"
  processor->getParameters()[31].setPlainValue(0);     // "Voicing Mode" Mono
  const std::vector<std::uint8_t> state = processor->getState();
  auto restored = prepared();
  ASSERT_TRUE(restored->setState(state));
  EXPECT_NEAR(restored->getParameters()[16].getPlainValue(), 0.5f, 1e-5f);
  // Restoring has to refresh the settings the voices use as well as the parameters, so both are
  // read.
  EXPECT_EQ(restored->getSynthSettings().voicingMode, 0);
  EXPECT_NEAR(restored->getSynthSettings().oscillatorGroup.level[0].getTargetValue(), 0.5f, 1e-5f);

  // States before 11.0.0 get oscillator two switched on, keeping their old sound. 11.0.0 itself
  // already counts as new, and there an absent entry means the current default, off.
  for (const auto& c : {std::pair<const char*, bool>{"10.0.0", true}, {"11.0.0", false}, {"12.1.0", false}}) {
    auto fresh = prepared();
    const std::string text = std::string(R"({"parameters":{},"version":")") + c.first + "\"}";
    ASSERT_TRUE(fresh->setState({text.begin(), text.end()})) << c.first;
    // Position 5 is "Osc 2 On".
    EXPECT_EQ(fresh->getParameters()[5].getBoolValue(), c.second) << c.first;
    EXPECT_EQ(fresh->getSynthSettings().oscillatorGroup.oscillatorOn[1], c.second) << c.first;
  }
  const std::string broken = R"({"version":"10.0.0","parameters":[{"name":"Nope","plain_value":1}]})";
  // A failed migration makes setState return false, just as text that cannot be parsed does.
  EXPECT_FALSE(processor->setState({broken.begin(), broken.end()}));
  EXPECT_FALSE(processor->setState({'{', 'x'}));
}

TEST(SubSynthProcessor, ProcessAllocatesNothingAfterTheFirstBlock) {
  auto processor = prepared();
  Blocks blocks;
  // The first block runs uncounted, so one-time setup is allowed there and nowhere after.
  processor->process(blocks.input, blocks.output);
  kivo_test::AllocationCounter counter;
  for (int b = 0; b < 6; ++b) {
    blocks.input.midi.clear();
    blocks.input.parameter_changes.clear();
    blocks.note(0x90, static_cast<std::uint8_t>(60 + b), 10.0 * b);
    // Each round releases the note started in the round before, so voices start and stop under the
    // counter. In round 0 the note-off is for 59, which was never played, and that must not
    // allocate either.
    blocks.note(0x80, static_cast<std::uint8_t>(59 + b), 300.0);
    // The cutoff moves from 0 to 0.5 over the six rounds, so the path for parameter changes is
    // counted too.
    blocks.input.parameter_changes.addParameterChange({27, 5.0, 0.1f * b});
    processor->process(blocks.input, blocks.output);
  }
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
