/*
 * Checks the DDSP effect processor mostly through a fake effect that doubles its input after a set
 * delay and records the values it is given. The tests prepare a processor, run ramp blocks through
 * it and compare the output with figures worked out from the ramp: wet mix, dry delay, parameter
 * units, refused blocks, state changes and allocation. Output buffers usually start filled with a
 * non-zero value, so silence has to be written to be seen. One test builds a real network inside a
 * graph, and the last two run a control thread beside the audio calls.
 */
#include "music_dsp/processors/ddsp_effect_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio_effect/music-dsp/src/instruments/tests/ddsp_test_network.h"
#include "common_util/testing/allocation_counter.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/graph/graph_container_node.h"
#include "music_dsp/graph/node_factory.h"
#include "music_dsp/graph/realtime_rendering_context.h"
#include "music_dsp/instruments/ddsp_effect_factory.h"
#include "music_dsp/processors/processor_factory.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using Instruments::DDSPEffect::DDSPDisplayData;
using Instruments::DDSPEffect::IDDSPEffect;

constexpr int kMaxBlock = 256;

// Doubles its input, `latency` samples late, and records what it was told.
// getState can be made to wait, so a test holds the processor's lock.
struct FakeEffect : IDDSPEffect {
  explicit FakeEffect(int latency_) : latency(latency_) {}
  void prepare(double, int) override { line.setLength(latency); }
  void reset() override { line.clear(); ++resets; }
  int getLatencySamples() override { return latency; }
  void process(const float* in, int n, float* out) override {
    // The processor feeds in the mean of both channels, so the doubled result equals left plus
    // right.
    for (int i = 0; i < n; ++i) out[i] = 2.0f * line.processSample(in[i]);
  }
  void setTranspose(float v) override { transpose = v; }
  void setDrive(float v) override { drive = v; }
  void setHarmonicMixLevel(float v) override { harmonic = v; }
  void setNoiseMixLevel(float v) override { noise = v; }
  void getDisplayData(DDSPDisplayData&) override {}
  std::string getState() override {
    // Raised before the wait starts, so a test that sees it knows the control thread is inside the
    // effect and has the lock.
    inGetState = true;
    while (holdGetState.load()) std::this_thread::yield();
    inGetState = false;
    return R"({"fake":true})";
  }

  int latency;
  DSP::AudioDelayLine line;
  // No test sets or expects 99, so a setter that was not called shows up as a wrong value.
  float transpose = 99.0f, drive = 99.0f, harmonic = 99.0f, noise = 99.0f;
  int resets = 0;
  std::atomic<bool> holdGetState{false};
  std::atomic<bool> inGetState{false};
};

std::shared_ptr<File::IResourceLoader> noLoader() { return File::createSharedLocalFileLoader({}); }

// A left channel ramp and a right channel of its negation.
Core::Block rampBlock(int n, int offset = 0) {
  Core::Block block(2, n);
  block.setNumSamples(n);
  for (int i = 0; i < n; ++i) {
    // The right channel is minus half the left. The first sample is 0.001 and -0.0005, whose mean
    // is 0.00025; with an exact negation the mean would be zero and a working wet path would look
    // silent. `offset` continues the ramp over several blocks.
    block.audio.getWritePointer(0, 0)[i] = 0.001f * static_cast<float>(i + offset + 1);
    block.audio.getWritePointer(1, 0)[i] = -0.0005f * static_cast<float>(i + offset + 1);
  }
  return block;
}

// The fill of 7 is far from the ramp's values, so samples the processor leaves untouched are
// noticed.
Core::Block outputBlock(int n, float fill = 7.0f) {
  Core::Block block(2, n);
  block.setNumSamples(n);
  for (int c = 0; c < 2; ++c) std::fill_n(block.audio.getWritePointer(c, 0), n, fill);
  return block;
}

bool silent(const Core::Block& block, int n) {
  for (int c = 0; c < block.audio.getNumChannels(); ++c) {
    for (int i = 0; i < n; ++i) {
      // Compares with exact zero: even a very quiet remainder counts as sound.
      if (block.audio.getReadPointer(c, 0)[i] != 0.0f) return false;
    }
  }
  return true;
}

void setParameter(DDSPEffectProcessor& p, const std::string& name, float plain) {
  for (auto& parameter : p.getParameters()) {
    if (parameter.getName() == name) return parameter.setPlainValue(plain);
  }
  // FAIL ends only this helper. The calling test goes on but is marked as failed, with the unknown
  // name in the message.
  FAIL() << name;
}

TEST(DDSPEffectProcessor, NullEffectGivesSilenceWetAndTheUndelayedInputDry) {
  DDSPEffectProcessor wet(noLoader());
  wet.prepare({48000.0, kMaxBlock});
  auto in = rampBlock(128);
  auto out = outputBlock(128);
  wet.process(in, out);
  EXPECT_TRUE(silent(out, 128));

  DDSPEffectProcessor dry(noLoader());
  setParameter(dry, "Wet Mix", 0.0f);
  dry.prepare({48000.0, kMaxBlock});
  EXPECT_EQ(dry.getLatencySamples(), 0);
  dry.process(in, out);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 128; ++i) {
      // Exact equality is wanted here, since a fully dry mix with no latency should hand the
      // samples through unchanged.
      ASSERT_EQ(out.audio.getReadPointer(c, 0)[i], in.audio.getReadPointer(c, 0)[i]) << c << "," << i;
    }
  }
}

TEST(DDSPEffectProcessor, DryPathIsDelayedByTheEffectsLatencySoBothPathsLineUp) {
  // Shorter than the blocks of 100 and no divisor of them, so delayed samples have to carry over
  // from one block to the next.
  constexpr int kLatency = 37;
  for (const float wetMix : {0.0f, 1.0f}) {
    auto effect = std::make_unique<FakeEffect>(kLatency);
    DDSPEffectProcessor processor(std::move(effect), noLoader());
    setParameter(processor, "Wet Mix", wetMix);
    processor.prepare({48000.0, kMaxBlock});
    EXPECT_EQ(processor.getLatencySamples(), kLatency);
    std::vector<float> left, right, inLeft, inRight;
    for (int b = 0; b < 4; ++b) {
      // Each block starts where the ramp left off: block 2 begins with offset 200. A repeated or
      // lost block would break the comparison.
      auto in = rampBlock(100, 100 * b);
      auto out = outputBlock(100);
      processor.process(in, out);
      for (int i = 0; i < 100; ++i) {
        left.push_back(out.audio.getReadPointer(0, 0)[i]);
        right.push_back(out.audio.getReadPointer(1, 0)[i]);
        inLeft.push_back(in.audio.getReadPointer(0, 0)[i]);
        inRight.push_back(in.audio.getReadPointer(1, 0)[i]);
      }
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
      // Sample 37 is the first to carry input and should equal input sample 0. Dry, that is 0.001
      // on the left and -0.0005 on the right; wet, it is 0.0005 on both.
      const float l = i < kLatency ? 0.0f : inLeft[i - kLatency];
      const float r = i < kLatency ? 0.0f : inRight[i - kLatency];
      // Wet: twice the delayed channel mean, on both channels.
      const float expectedL = wetMix == 0.0f ? l : (l + r);
      const float expectedR = wetMix == 0.0f ? r : (l + r);
      ASSERT_NEAR(left[i], expectedL, 1e-6f) << wetMix << " " << i;
      ASSERT_NEAR(right[i], expectedR, 1e-6f) << wetMix << " " << i;
    }
  }
}

TEST(DDSPEffectProcessor, ParametersReachTheEffectInItsUnits) {
  auto owned = std::make_unique<FakeEffect>(0);
  // Kept because ownership moves into the processor on the next line; the pointer holds good as
  // long as the processor keeps this effect.
  FakeEffect* effect = owned.get();
  DDSPEffectProcessor processor(std::move(owned), noLoader());
  setParameter(processor, "Transpose", -12.0f);
  setParameter(processor, "Harmonic Mix Level", 0.25f);
  setParameter(processor, "Noise Mix Level", 0.75f);
  // The parameters were set before this call and no block has run yet, so the values checked below
  // must come from prepare itself.
  processor.prepare({48000.0, kMaxBlock});
  EXPECT_EQ(effect->transpose, -12.0f);
  // The effect takes drive in decibels: 20 * log10(0.1) = -20.
  EXPECT_NEAR(effect->drive, -20.0f, 1e-4f);  // the default drive 0.1
  EXPECT_EQ(effect->harmonic, 0.25f);
  EXPECT_EQ(effect->noise, 0.75f);
  EXPECT_EQ(effect->resets, 1);

  setParameter(processor, "Drive", 0.0f);
  auto in = rampBlock(16);
  auto out = outputBlock(16);
  processor.process(in, out);
  // A drive of zero has no logarithm, yet the effect receives a finite number. There is no second
  // prepare, so this also shows that process passes on changed parameters.
  EXPECT_NEAR(effect->drive, -758.6f, 0.1f);
}

TEST(DDSPEffectProcessor, RefusedBlocksAreSilent) {
  DDSPEffectProcessor unprepared(std::make_unique<FakeEffect>(0), noLoader());
  auto in = rampBlock(64);
  auto out = outputBlock(64);
  unprepared.process(in, out);
  EXPECT_TRUE(silent(out, 64));

  DDSPEffectProcessor processor(std::make_unique<FakeEffect>(0), noLoader());
  processor.prepare({48000.0, kMaxBlock});
  // One sample over the prepared maximum, 257 against 256.
  auto tooLong = rampBlock(kMaxBlock + 1);
  auto longOut = outputBlock(kMaxBlock + 1);
  processor.process(tooLong, longOut);
  EXPECT_TRUE(silent(longOut, kMaxBlock + 1));

  Core::Block mono(1, 64);
  mono.setNumSamples(64);
  std::fill_n(mono.audio.getWritePointer(0, 0), 64, 0.5f);
  processor.process(mono, out);
  EXPECT_TRUE(silent(out, 64));

  // A one-channel output cannot take the stereo mix.
  Core::Block narrow(1, 64);
  narrow.setNumSamples(64);
  processor.process(in, narrow);
  EXPECT_TRUE(silent(narrow, 64));

  // The same processor still renders a proper block, so the refusals before it left no lasting
  // state.
  processor.process(in, out);
  EXPECT_FALSE(silent(out, 64));
}

TEST(DDSPEffectProcessor, AnEffectRefusingTheRateLeavesTheProcessorSilent) {
  struct RefusingEffect : FakeEffect {
    RefusingEffect() : FakeEffect(0) {}
    void prepare(double rate, int block) override {
      // Throws before the base class touches its delay line, so the refused call changes nothing
      // in the fake effect.
      if (rate < 1000.0) throw std::invalid_argument("no frames at this rate");
      FakeEffect::prepare(rate, block);
    }
  };
  DDSPEffectProcessor processor(std::make_unique<RefusingEffect>(), noLoader());
  processor.prepare({48000.0, kMaxBlock});
  // The exception must reach the caller, and the earlier successful prepare must no longer count:
  // the next block is silent until a rate is accepted again.
  EXPECT_THROW(processor.prepare({100.0, kMaxBlock}), std::invalid_argument);
  auto in = rampBlock(64);
  auto out = outputBlock(64);
  processor.process(in, out);
  EXPECT_TRUE(silent(out, 64));
  processor.prepare({48000.0, kMaxBlock});
  processor.process(in, out);
  EXPECT_FALSE(silent(out, 64));
}

TEST(DDSPEffectProcessor, ProcessingAllocatesNothingAfterTheFirstBlock) {
  DDSPEffectProcessor processor(std::make_unique<FakeEffect>(12), noLoader());
  processor.prepare({48000.0, kMaxBlock});
  auto in = rampBlock(kMaxBlock);
  auto out = outputBlock(kMaxBlock);
  // The first block runs before counting starts, so one-time allocations there are left out.
  processor.process(in, out);
  kivo_test::AllocationCounter counter;
  // Sizes from a single sample up to the maximum, all inside buffers made beforehand. Only the
  // sample count changes, so the test's own code does not add to the counter.
  for (int n : {1, 17, 128, kMaxBlock}) {
    in.setNumSamples(n);
    processor.process(in, out);
  }
  EXPECT_EQ(counter.stop(), 0u);
}

TEST(DDSPEffectProcessor, StateKeepsTheEffectWhenTheNewOneCannotBeBuilt) {
  DDSPEffectProcessor processor(std::make_unique<FakeEffect>(0), noLoader());
  processor.prepare({48000.0, kMaxBlock});
  const auto state = nlohmann::json::parse(processor.getState());
  EXPECT_EQ(state.at("ddsp_effect_settings"), nlohmann::json::parse(R"({"fake":true})"));
  EXPECT_EQ(state.at("parameters").at("Wet Mix"), 1.0);

  // Both keys are present, so the processor tries to build a new effect; their empty contents make
  // that fail.
  const std::string complete =
      R"({"parameters":{"Wet Mix":0.5},"ddsp_effect_settings":{"ddsp_effect_config":{},"ddsp_decoder":{}}})";
  EXPECT_FALSE(processor.setState({complete.begin(), complete.end()}));
  auto in = rampBlock(64);
  auto out = outputBlock(64);
  processor.process(in, out);
  EXPECT_FALSE(silent(out, 64));  // the fake effect still renders
  // Reading the state back shows that the old effect is still the one in place, not just that some
  // sound comes out.
  EXPECT_EQ(nlohmann::json::parse(processor.getState()).at("ddsp_effect_settings").at("fake"), true);

  // Empty settings and missing settings are both accepted and mean no effect, unlike the
  // incomplete ones above.
  for (const char* text : {R"({"ddsp_effect_settings":{}})", "{}"}) {
    DDSPEffectProcessor replaced(std::make_unique<FakeEffect>(0), noLoader());
    replaced.prepare({48000.0, kMaxBlock});
    const std::string state = text;
    ASSERT_TRUE(replaced.setState({state.begin(), state.end()})) << text;
    replaced.process(in, out);
    EXPECT_TRUE(silent(out, 64)) << text;  // the null effect, fully wet
    EXPECT_EQ(nlohmann::json::parse(replaced.getState()).at("ddsp_effect_settings"),
              nlohmann::json::object());
  }
  const std::string notJson = "{";
  // Text that does not parse gives false and no exception.
  EXPECT_FALSE(processor.setState({notJson.begin(), notJson.end()}));
}

TEST(DDSPEffectProcessor, FactoryBuildsItByNameAndFromSettings) {
  const auto loader = noLoader();
  EXPECT_EQ(ProcessorFactory::build("DDSPEffect", loader)->getName(), "DDSPEffect");
  EXPECT_TRUE(processorNeedsBuildSettings("DDSPEffect"));

  auto built = ProcessorFactory::build(
      "DDSPEffect", std::string(R"({"ddsp_effect_settings":{},"parameters":{"Wet Mix":0.0}})"),
      loader);
  // Reads by position, so this also fixes Wet Mix as the seventh parameter.
  EXPECT_EQ(built->getParameters()[6].getPlainValue(), 0.0f);

  // Returns the error text so that whole messages can be compared. The closing "no exception"
  // makes an unexpected success fail with a readable difference; other exception types are not
  // caught here.
  auto message = [&](const std::string& settings) {
    try {
      ProcessorFactory::build("DDSPEffect", settings, loader);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  // With both outer keys there, the complaint comes from inside the empty config, which is why the
  // quoted settings are {}. In the next case the outer key is missing and the outer object is
  // quoted.
  EXPECT_EQ(message(R"({"ddsp_effect_settings":{"ddsp_effect_config":{},"ddsp_decoder":{}}})"),
            "DDSPEffect processor build settings is invalid. Error: DDSPEffectFactory unable to "
            "retrieve required JSON key `model_input_amp_compensation_db` from the following "
            "settings: {}");
  EXPECT_EQ(message(R"({"ddsp_effect_settings":{"ddsp_decoder":{}}})"),
            "DDSPEffect processor build settings is invalid. Error: DDSPEffectFactory unable to "
            "retrieve required JSON key `ddsp_effect_config` from the following settings: "
            R"({"ddsp_decoder":{}})");
  // No settings reader for this name: an empty text is not JSON.
  EXPECT_THROW(ProcessorFactory::build("DDSPEffect", std::string(), loader), nlohmann::json::parse_error);
}

TEST(DDSPEffectProcessor, AGraphFromJsonRunsTheEffectAt48kHzAndReportsItsLatency) {
  using nlohmann::json;
  const auto net = ddsp_test::DDSPTestNetwork::make(60, 65);
  auto loader = std::make_shared<ddsp_test::MemoryLoader>();
  // serveNetwork takes the loader by dereference and must run before the graph is built, since
  // building the effect loads the network through that same loader.
  const std::string settings =
      ddsp_test::effectSettings(ddsp_test::effectConfig(), ddsp_test::serveNetwork(net, *loader));
  // One processor node with no inner connections. The graph's audio input 0 and output 0 map
  // straight to the node's ports, so what is rendered is the effect alone.
  const json graph = {
      {"version", "12.2.2"},
      {"node_id", "graph"},
      {"node_type", "graph_container_node"},
      {"nodes",
       {{{"version", "12.2.2"},
         {"node_id", "ddsp"},
         {"node_type", "processor_node"},
         {"processor_name", "DDSPEffect"},
         {"processor_state",
          {{"version", "12.2.2"},
           {"parameters", {{"Transpose", 12}}},
           {"ddsp_effect_settings", json::parse(settings)}}},
         {"ports", {{"input_audio_channels", {2}}, {"output_audio_channels", {2}}}}}}},
      {"connections", json::array()},
      {"ports",
       {{{"port_direction", "input"},
         {"port_type", "audio"},
         {"port_index", 0},
         {"internal_node_id", "ddsp"},
         {"internal_node_port_index", 0}},
        {{"port_direction", "output"},
         {"port_type", "audio"},
         {"port_index", 0},
         {"internal_node_id", "ddsp"},
         {"internal_node_port_index", 0}}}}};
  const std::string text = graph.dump();
  auto node = Graph::buildNodeFromJsonText({text.begin(), text.end()}, loader);
  auto container = std::dynamic_pointer_cast<Graph::GraphContainerNode>(node);
  ASSERT_NE(container, nullptr);

  // A buzzy 196 Hz tone, so the pitch detector has a voice to follow.
  constexpr double kRate = 48000.0;
  // Takes an absolute sample index, so the phase runs on smoothly between blocks. Six harmonics
  // with weights 1/h sum to at most 2.45, and the factor 0.2 keeps the peak below 0.49.
  const auto tone = [](std::int64_t i) {
    const double t = static_cast<double>(i) / kRate;
    double x = 0.0;
    for (int h = 1; h <= 6; ++h) x += std::sin(2.0 * 3.14159265358979 * 196.0 * h * t) / h;
    return static_cast<float>(0.2 * x);
  };
  Graph::RealtimeRenderingContext context(node);
  context.setAudioSourceCallback(0, [&](Core::AudioBuffer& audio, const Core::ProcessingContext& c) {
    for (int ch = 0; ch < audio.getNumChannels(); ++ch) {
      for (int i = 0; i < c.num_samples; ++i) {
        audio.getWritePointer(ch, 0)[i] = tone(c.sample_position + i);
      }
    }
  });
  context.prepare(kRate, 480);
  context.play();
  // The pitch frame (1024) and the noise filter's 64 model samples at 48 kHz
  // plus its resampler's 6.
  EXPECT_EQ(container->getLatencyOfOutputAudioPort(0), 1024 + 192 + 6);

  double energy = 0.0;
  std::size_t counted = 0;
  for (int b = 0; b < 100; ++b) {
    const Graph::AudioPort& out = context.render(480);
    ASSERT_EQ(out.getNumChannels(), 2);
    for (int i = 0; i < 480; ++i) {
      const float l = out.getChannelPointer(0)[i];
      ASSERT_TRUE(std::isfinite(l));
      ASSERT_EQ(l, out.getChannelPointer(1)[i]);  // the mono effect on both
      // The first 50 blocks, 24000 samples, are left out. That is well past the latency and gives
      // the pitch detector time to settle.
      if (b >= 50) {
        energy += static_cast<double>(l) * l;
        ++counted;
      }
    }
  }
  // Mean energy in decibels: above -60 means a mean square over 0.000001, or an RMS over 0.001. A
  // silent effect gives minus infinity and fails.
  EXPECT_GT(10.0 * std::log10(energy / static_cast<double>(counted)), -60.0);
}

TEST(DDSPEffectProcessorThreads, ABlockIsSilentWhileAControlThreadHoldsTheLock) {
  auto owned = std::make_unique<FakeEffect>(0);
  FakeEffect* effect = owned.get();
  DDSPEffectProcessor processor(std::move(owned), noLoader());
  processor.prepare({48000.0, kMaxBlock});
  auto in = rampBlock(64);
  auto out = outputBlock(64);

  // Set before the thread starts; otherwise getState could finish before the block is processed.
  effect->holdGetState = true;
  std::thread control([&] { processor.getState(); });
  while (!effect->inGetState.load()) std::this_thread::yield();
  // This call must not wait for the lock. The thread holding it is released only two lines further
  // on, so a waiting process would never return.
  processor.process(in, out);
  EXPECT_TRUE(silent(out, 64));
  effect->holdGetState = false;
  control.join();

  // With the lock free again the same processor sounds, so the silent block was a skipped one and
  // not a broken state.
  processor.process(in, out);
  EXPECT_FALSE(silent(out, 64));
}

TEST(DDSPEffectProcessorThreads, StateSwapsWhileAudioRunsGiveOldNewOrSilentBlocks) {
  DDSPEffectProcessor processor(std::make_unique<FakeEffect>(0), noLoader());
  processor.prepare({48000.0, kMaxBlock});
  std::atomic<bool> done{false};
  std::thread control([&] {
    // These settings put the null effect in place, so a block after the first swap is silent, and
    // one before it carries the fake effect's sound.
    const std::string text = R"({"ddsp_effect_settings":{}})";
    for (int i = 0; i < 50; ++i) processor.setState({text.begin(), text.end()});
    done = true;
  });
  auto in = rampBlock(64);
  auto out = outputBlock(64);
  // The main thread plays the audio thread and keeps going until the control thread has made all
  // 50 swaps.
  while (!done.load()) {
    processor.process(in, out);
    // One sample is enough because the input is the same each time and the latency is 0: twice the
    // mean of 0.001 and -0.0005 is 0.0005.
    const float first = out.audio.getReadPointer(0, 0)[0];
    // The fake effect's output (twice the mean) or silence, never anything else.
    ASSERT_TRUE(first == 0.0f || std::fabs(first - 0.0005f) < 1e-6f) << first;
  }
  control.join();
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
