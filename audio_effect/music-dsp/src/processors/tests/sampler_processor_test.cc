/*
 * Drives a SamplerProcessor block by block and checks its audio, its saved state and its locking.
 * One test hands it a fake sampler that logs the calls it gets, which shows how a block is cut at
 * its MIDI events. The fixture tests load a WAV of constant 0.5 through setState or the factory
 * instead, so an output level directly shows gain, pan and timing. State travels as JSON bytes
 * from getState to setState or the factory and is compared after parsing. The last test swaps
 * samplers on one thread while another renders.
 */
#include "music_dsp/processors/sampler_processor.h"

#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_effect/music-dsp/src/instruments/tests/sampler_test_layers.h"
#include "audio_effect/music-dsp/src/processors/tests/audio_tool_files.h"
#include "common_util/testing/allocation_counter.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/processors/decibels.h"
#include "music_dsp/processors/processor_factory.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using nlohmann::json;
namespace Sampling = Instruments::Sampler;
using Sampling::TestLayers::noteOn;

constexpr int kBlock = 512;

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Same description and parameter values; plain values that pass through a
// power curve may move in their last float digit.
void expectSameState(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const json x = json::parse(text(a)), y = json::parse(text(b));
  EXPECT_EQ(x["sampler_desc"], y["sampler_desc"]);
  EXPECT_EQ(x["version"], y["version"]);
  // A mismatch here leaves only this helper; the calling test runs on.
  ASSERT_EQ(x["parameters"].size(), y["parameters"].size());
  for (const auto& [name, value] : x["parameters"].items()) {
    if (value.is_number_float()) {
      // The relative part covers large values and the absolute part those near zero: 1000 may
      // differ by about 0.001, and 0 by 0.0000001.
      EXPECT_NEAR(value.get<double>(), y["parameters"][name].get<double>(),
                  1e-6 * std::fabs(value.get<double>()) + 1e-7)
          << name;
    } else {
      EXPECT_EQ(value, y["parameters"][name]) << name;
    }
  }
}
// The rate of the test WAV as well, so a position in the output and one in the file count the same
// length of time.
constexpr double kRate = 48000.0;

// Records what the processor asks of its sampler.
class RecordingSampler : public Sampling::ISampler {
 public:
  // Renders and events share one list so that their order can be checked. A render of zero samples
  // would also be logged with renderCount 0, so an empty render between two events at the same
  // sample would show as an extra entry.
  struct Call {
    int renderCount;  // 0 for an event
    int offset;       // where the render started, or the event's note
  };
  void prepare(double) override {}
  void render(Instruments::ChannelPointers channels, int numSamples) override {
    // The distance from base is the sample at which the render starts. It has a meaning only if
    // base points to the left channel of the very block being processed.
    calls.push_back({numSamples, static_cast<int>(channels.left - base)});
  }
  void reset() override {}
  void processMidiEvent(const Core::MidiEvent& event) override { calls.push_back({0, event.data1}); }
  const Sampling::SamplerLayerList& getLayers() const override { return layers; }
  Sampling::SamplerLayerSettingsList& getLayerSettings() override { return settings; }
  const Sampling::SamplerLayerSettingsList& getLayerSettings() const override { return settings; }

  std::vector<Call> calls;
  // Must be set to the output's left channel before process is called, and set again if another
  // output block is to be rendered.
  const float* base = nullptr;

 private:
  Sampling::SamplerLayerList layers{0};
  Sampling::SamplerLayerSettingsList settings{0};
};

// EXPECT_EQ on two vectors of calls needs this to compare their elements.
bool operator==(const RecordingSampler::Call& a, const RecordingSampler::Call& b) {
  return a.renderCount == b.renderCount && a.offset == b.offset;
}

TEST(SamplerProcessor, CutsTheBlockAtItsEventsAndDropsThoseBeyondIt) {
  auto sampler = std::make_unique<RecordingSampler>();
  // The processor takes ownership below, so this plain pointer is good only while p keeps the
  // sampler.
  RecordingSampler* recorder = sampler.get();
  SamplerProcessor p(std::move(sampler),
                     std::make_unique<SamplerProcessorUtilities::SamplerProcessorUtilityMethods>(),
                     nullptr);
  p.prepare({kRate, kBlock});
  Core::Block in(0, kBlock), out(2, kBlock);
  recorder->base = out.audio.getWritePointer(0, 0);
  in.midi.addEvent(noteOn(60, 100, 100.0));
  in.midi.addEvent(noteOn(61, 100, 100.0));
  in.midi.addEvent(noteOn(62, 100, 300.5));
  in.midi.addEvent(noteOn(63, 100, 600.0));
  p.process(in, out);
  // The block is rendered in three pieces, 100 + 200 + 212 = 512 samples. Both notes at 100 follow
  // the first piece with no render between them. The time 300.5 is cut down to sample 300, and
  // note 63 at 600 lies past the block's end, so it never appears.
  const std::vector<RecordingSampler::Call> expected = {
      {100, 0}, {0, 60}, {0, 61}, {200, 100}, {0, 62}, {212, 300}};
  EXPECT_EQ(recorder->calls, expected);

  // Events at no finite time are dropped without cutting the block.
  recorder->calls.clear();
  for (const double time : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    Core::Block odd(0, kBlock);
    odd.midi.addEvent(noteOn(64, 100, time));
    p.process(odd, out);
  }
  // The calls of all three blocks stand in one list: three uncut renders of 512 samples from
  // offset 0, with one note delivered between the second and the third. The same out block is
  // used, so base still holds.
  const std::vector<RecordingSampler::Call> rest = {{512, 0}, {512, 0}, {0, 64}, {512, 0}};
  EXPECT_EQ(recorder->calls, rest);

  // A one-channel output is silent and asks nothing of the sampler.
  recorder->calls.clear();
  Core::Block mono(1, kBlock);
  // A sample left over from before, so that the zero peak below proves the output was cleared and
  // not just left alone.
  mono.audio.getWritePointer(0, 0)[5] = 1.0f;
  p.process(in, mono);
  EXPECT_TRUE(recorder->calls.empty());
  EXPECT_EQ(mono.audio.getPeakMagnitude(), 0.0f);
}

class SamplerProcessorFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/sampler_processor_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    // One channel of 96000 samples, 2 s at 48 kHz, which outlasts the few blocks a test plays from
    // one note.
    ASSERT_TRUE(Testing::writeFloatWav((folder / "dc.wav").string(),
                                       {std::vector<float>(96000, 0.5f)}, 48000));
    loader = File::createSharedLocalFileLoader({folder.string()});
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // One layer of a constant 0.5 over every note, at the given pan.
  static json description(double pan = 0.5, double gain = 1.0) {
    // Pan runs from 0 for left to 1 for right. At the centre, with gain 1, both channels carry the
    // sample's full 0.5, which is the level the tests expect.
    return {{"layers",
             {{{"max_voices", 4},
               {"pan", pan},
               {"gain", gain},
               {"samples",
                {{{"base_midi_note", 60},
                  {"sampler_clip", {{"audio_file_uri", "file://dc.wav"}, {"sample_rate", 48000.0}}}}}}}}}};
  }
  std::shared_ptr<SamplerProcessor> processorWith(const json& desc) {
    auto processor = std::make_shared<SamplerProcessor>(loader);
    const std::string state = json{{"sampler_desc", desc}}.dump();
    // EXPECT and not ASSERT, because an ASSERT can only be used in a function returning void. A
    // failed load is reported here and the caller still gets a processor.
    EXPECT_TRUE(processor->setState({state.begin(), state.end()}));
    processor->prepare({kRate, kBlock});
    return processor;
  }

  std::filesystem::path folder;
  std::shared_ptr<File::IResourceLoader> loader;
};

TEST_F(SamplerProcessorFiles, PlaysANoteFromItsSampleOnward) {
  auto p = processorWith(description());
  Core::Block in(0, kBlock), out(2, kBlock);
  in.midi.addEvent(noteOn(60, 100, 100.0));
  p->process(in, out);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(out.audio.getReadPointer(0, i)[0], 0.0f) << i;
  // The first sample of the note is already at full level, so no fade-in hides a late start.
  EXPECT_NEAR(out.audio.getReadPointer(0, 100)[0], 0.5f, 1e-4f);
  EXPECT_NEAR(out.audio.getReadPointer(1, 511)[0], 0.5f, 1e-4f);

  // After the first block nothing allocates: notes, the pedal, parameter
  // changes and a panic included.
  Core::Block busy(0, kBlock);
  // Note 60 still sounds from the block before. The pedal goes down at 20, so the note-off at 300
  // arrives while it is held, and controller 120 at 400 is the panic.
  busy.midi.addEvent(noteOn(64, 90, 10.0));
  busy.midi.addEvent({20.0, 0xB0, 0, 64, 127});
  busy.midi.addEvent({300.0, 0x80, 0, 60, 0});
  busy.midi.addEvent({400.0, 0xB0, 0, 120, 0});
  busy.parameter_changes.addParameterChange(
      {p->getParameterIndices().layers[0].filterFrequency, 50.0, 0.3f});
  busy.parameter_changes.addParameterChange({p->getParameterIndices().masterPan, 60.0, 0.7f});
  // Started once the block and its changes are built, so that only the process calls are counted.
  kivo_test::AllocationCounter counter;
  for (int i = 0; i < 4; ++i) p->process(busy, out);
  EXPECT_EQ(counter.stop(), 0u);
}

TEST_F(SamplerProcessorFiles, AParameterChangeActsOnTheWholeBlock) {
  const auto levelAt = [&](bool change, int sample) {
    // Each call builds its own processor, so the runs with and without the change start from the
    // same state. The first block lets the note settle before the second is measured.
    auto p = processorWith(description());
    Core::Block in(0, kBlock), out(2, kBlock);
    in.midi.addEvent(noteOn(60, 100, 0.0));
    p->process(in, out);
    Core::Block next(0, kBlock);
    if (change) {
      next.parameter_changes.addParameterChange(
          {p->getParameterIndices().layers[0].gain, 300.0, 0.0f});
    }
    p->process(next, out);
    return out.audio.getReadPointer(0, sample)[0];
  };
  // The gain glides from the block's first sample, not from the change's time.
  EXPECT_NEAR(levelAt(false, 100), 0.5f, 1e-4f);
  EXPECT_LT(levelAt(true, 100), 0.49f);
  // Both samples lie before the change's time of 300, and the level is still falling between them:
  // a glide and not a jump.
  EXPECT_LT(levelAt(true, 290), levelAt(true, 100));
}

TEST_F(SamplerProcessorFiles, StateRestoresTheLayersAndTheParameterValues) {
  auto p = processorWith(description(0.25, 0.5));
  // Set on the parameter and absent from the description, so this value can only come back through
  // the state's "parameters".
  p->getParameters()[static_cast<std::size_t>(p->getParameterIndices().masterOctave)].setPlainValue(2);
  const auto state = p->getState();
  const json stateJson = json::parse(state.begin(), state.end());
  EXPECT_EQ(stateJson["version"], "12.2.2");
  EXPECT_EQ(stateJson["sampler_desc"]["layers"][0]["gain"], 0.5);

  SamplerProcessor fresh(loader);
  ASSERT_TRUE(fresh.setState(state));
  expectSameState(fresh.getState(), state);
  EXPECT_EQ(fresh.getParameters()[static_cast<std::size_t>(fresh.getParameterIndices().masterOctave)]
                .getIntValue(),
            2);
  // The description's settings show in the layer parameters.
  EXPECT_NEAR(fresh.getParameters()[static_cast<std::size_t>(fresh.getParameterIndices().layers[0].pan)]
                  .getPlainValue(),
              -0.5f, 1e-5f);

  // A state that cannot be read leaves the sampler as it was.
  for (const std::string& bad :
       {std::string("not json"), std::string("{}"), std::string(R"({"sampler_desc":{"layers":5}})"),
        std::string(R"({"sampler_desc":{"layers":[{"samples":[{"base_midi_note":60,)"
                    R"("sampler_clip":{"audio_file_uri":"file://missing.wav"}}]}]}})")}) {
    // The cases fail at different depths: text that does not parse, a missing description, layers
    // of the wrong type, and a well-formed description whose file is not there. Each must come
    // back as false and not as an exception.
    EXPECT_FALSE(fresh.setState({bad.begin(), bad.end()})) << bad;
  }
  expectSameState(fresh.getState(), state);

  // A sample read from a path has no URI to save.
  json fromPath = description();
  // Replaces the whole clip object, so the URI is gone. The sample still loads from its path, and
  // only saving fails.
  fromPath["layers"][0]["samples"][0]["sampler_clip"] = {
      {"audio_file_path", (folder / "dc.wav").string()}};
  auto unsaveable = processorWith(fromPath);
  EXPECT_THROW(unsaveable->getState(), std::invalid_argument);
  EXPECT_TRUE(unsaveable->getLock().try_lock());  // the lock went with the failure
}

TEST(SamplerProcessor, DecibelsOfGains) {
  struct Case {
    float gain, decibels, tolerance;
  };
  // A tolerance of 0 asks for an exact 0 dB at unity gain. Halving gives 20 * log10(0.5) =
  // -6.0206, and a gain of 0 gives a finite floor instead of minus infinity.
  for (const Case c : {Case{1.0f, 0.0f, 0.0f}, Case{0.5f, -6.0206f, 1e-3f},
                       Case{0.0f, -759.0f, 1.0f}}) {
    EXPECT_NEAR(gainToDecibels(c.gain), c.decibels, c.tolerance) << c.gain;
  }
}

TEST_F(SamplerProcessorFiles, ABlockIsSilentWhileTheLockIsHeldElsewhere) {
  auto p = processorWith(description());
  Core::Block in(0, kBlock), out(2, kBlock);
  in.midi.addEvent(noteOn(60, 100, 0.0));
  // Held by the thread that then calls process, which must therefore only try the lock; waiting
  // for it would hang the test.
  p->getLock().lock();
  p->process(in, out);
  EXPECT_EQ(out.audio.getPeakMagnitude(), 0.0f);
  // The failed try left the lock to its holder.
  EXPECT_FALSE(p->getLock().try_lock());
  p->getLock().unlock();
  // The same input block again, so its note-on at 0 starts the note now, whatever became of it in
  // the silent block.
  p->process(in, out);
  EXPECT_NEAR(out.audio.getPeakMagnitude(), 0.5f, 1e-4f);
}

TEST_F(SamplerProcessorFiles, TheFactoryBuildsItByNameAndFromSettings) {
  auto plain = ProcessorFactory::build("Sampler", loader);
  EXPECT_EQ(plain->getName(), "Sampler");
  EXPECT_EQ(plain->getParameters().size(), 85u);
  EXPECT_EQ(plain->getNumOutputChannels(), 2);
  // The largest signed 32-bit integer, reported even though no description has been loaded.
  EXPECT_EQ(plain->getTailSamples(), 2147483647);

  const json settings = {{"sampler_desc", description()}, {"parameters", {{"Master Octave", 3}}}};
  auto built = ProcessorFactory::build("Sampler", settings.dump(), loader);
  const auto state = built->getState();
  const json stateJson = json::parse(state.begin(), state.end());
  EXPECT_EQ(stateJson["sampler_desc"]["layers"].size(), 1u);
  EXPECT_EQ(stateJson["parameters"]["Master Octave"], 3);

  // The factory takes an empty object as a sampler without settings, whereas setState refuses the
  // same text.
  auto empty = ProcessorFactory::build("Sampler", std::string("{}"), loader);
  EXPECT_EQ(empty->getState().size(), plain->getState().size());
  // Bad settings make the factory throw, where setState returns false.
  EXPECT_THROW(ProcessorFactory::build("Sampler", std::string(""), loader), json::parse_error);
  EXPECT_THROW(ProcessorFactory::build("Sampler", std::string(R"({"sampler_desc":{"layers":1}})"),
                                       loader),
               json::type_error);

  // The saved bytes go in as they are, not as settings text.
  auto fromState = ProcessorFactory::build("Sampler", state, loader);
  expectSameState(fromState->getState(), state);
}

// A control thread swaps samplers while the audio thread renders: every
// block is wholly the old sampler's (all left), wholly the new one's (all
// right), or silent.
class SamplerProcessorThreads : public SamplerProcessorFiles {};

TEST_F(SamplerProcessorThreads, SwapsNeverMixInOneBlock) {
  auto p = processorWith(description(0.0));
  std::vector<std::vector<std::uint8_t>> states;
  for (double pan : {0.0, 1.0}) {
    const std::string text = json{{"sampler_desc", description(pan)}}.dump();
    states.emplace_back(text.begin(), text.end());
  }
  std::atomic<bool> done{false};
  std::thread control([&] {
    // The states alternate between left and right, and the last index, 99, picks the right one.
    // The test does not call prepare again, so a swapped-in sampler must be ready to play when
    // setState returns.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(p->setState(states[static_cast<std::size_t>(i % 2)]));
    done.store(true);
  });

  Core::Block in(0, kBlock), out(2, kBlock);
  in.midi.addEvent(noteOn(60, 100, 0.0));
  // The note ends inside its block, so each block starts a note of its own on whichever sampler is
  // in place.
  in.midi.addEvent({500.0, 0x80, 0, 60, 0});
  int mixed = 0, blocks = 0;
  // Renders for as long as the swaps go on, and at least 10 blocks even if they finish at once.
  while (!done.load() || blocks < 10) {
    p->process(in, out);
    ++blocks;
    float left = 0.0f, right = 0.0f;
    for (int i = 0; i < kBlock; ++i) {
      left = std::max(left, std::fabs(out.audio.getReadPointer(0, i)[0]));
      right = std::max(right, std::fabs(out.audio.getReadPointer(1, i)[0]));
    }
    // Each state is panned hard to one side, so sound on both sides means two samplers in one
    // block. A silent block passes, since the lock may be held during a swap.
    if (left > 1e-4f && right > 1e-4f) ++mixed;
  }
  control.join();
  EXPECT_EQ(mixed, 0) << "of " << blocks << " blocks";

  // The last state swapped in plays on the right only.
  p->process(in, out);
  // The control thread has been joined, so nothing else can hold the lock and this block must
  // sound.
  EXPECT_LT(std::fabs(out.audio.getReadPointer(0, 100)[0]), 1e-4f);
  EXPECT_GT(out.audio.getReadPointer(1, 100)[0], 0.1f);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
