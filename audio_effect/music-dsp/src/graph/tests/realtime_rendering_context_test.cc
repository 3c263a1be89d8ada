/*
 * Checks that graphs can be swapped, faded and fed with events while audio is being rendered, and
 * that discarded graphs are destroyed away from the rendering thread. The early tests drive the
 * collector and the single-graph wrapper on their own; the later ones go through the whole
 * context, where transport commands and new graphs posted between blocks take effect in the next
 * render call. Several tests feed a source of constant ones, so the output samples directly show
 * the gain of a fade. A shared destruction record tells how many processors have died and on which
 * thread. The last test puts rendering and posting on two real threads.
 */
#include "music_dsp/graph/realtime_rendering_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "../../processors/tests/graph_test_processors.h"
#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"
#include "graph_test_utilities.h"
#include "music_dsp/core/background_thread_garbage_collector.h"
#include "music_dsp/graph/graph_builder.h"
#include "music_dsp/graph/graph_container_node.h"
#include "music_dsp/graph/processor_node.h"
#include "music_dsp/graph/realtime_rendering_context_graph.h"
#include "music_dsp/processors/decibels.h"
#include "music_dsp/processors/gain_processor.h"
#include "music_dsp/processors/parameter_change_transform_processor.h"
#include "music_dsp/processors/through_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace {

namespace Utilities = RealtimeRenderingContextUtilities;
using Testing::messageOf;

// A pass-through whose destructor says on which thread it ran.
struct DestructionRecord {
  // Both fields are atomic because a collector thread may write them while the test thread polls
  // them.
  std::atomic<int> count{0};
  std::atomic<std::thread::id> thread{};
};

class RecordingThrough : public Processors::ThroughProcessor {
 public:
  RecordingThrough(int channels, std::shared_ptr<DestructionRecord> record_)
      : ThroughProcessor(channels, channels), record(std::move(record_)) {}
  // The thread id is stored before the count goes up, so a test that has seen the count rise can
  // read the thread of that destruction.
  ~RecordingThrough() override {
    record->thread.store(std::this_thread::get_id());
    ++record->count;
  }

 private:
  // Shared with the test, so the record stays valid whichever goes first, the test's own pointer
  // or a processor destroyed late by a collector.
  std::shared_ptr<DestructionRecord> record;
};

std::shared_ptr<INode> node(std::shared_ptr<Processors::IProcessor> processor) {
  return std::make_shared<ProcessorNode>(std::move(processor));
}
std::shared_ptr<INode> through(int channels = 1) {
  return node(std::make_shared<Processors::ThroughProcessor>(channels, channels));
}
std::shared_ptr<INode> recording(const std::shared_ptr<DestructionRecord>& record, int channels = 1) {
  return node(std::make_shared<RecordingThrough>(channels, record));
}

// A constant 1 on every channel of every block.
AudioSourceCallback ones() {
  // Fills only the num_samples of the current block, which may be shorter than the prepared size.
  return [](Core::AudioBuffer& audio, const Core::ProcessingContext& context) {
    for (int c = 0; c < audio.getNumChannels(); ++c) {
      std::fill_n(audio.getWritePointer(c, 0), context.num_samples, 1.0f);
    }
  };
}

// Two things are checked in turn: an accepted item is destroyed on another thread, and a refused
// one is left untouched with its caller.
TEST(BackgroundThreadGarbageCollector, DestroysOnItsOwnThreadAndKeepsWhatDoesNotFit) {
  auto record = std::make_shared<DestructionRecord>();
  int made = 0;
  {
    Core::BackgroundThreadGarbageCollector<std::unique_ptr<RecordingThrough>> collector(2, 1.0);
    auto item = std::make_unique<RecordingThrough>(1, record);
    ++made;
    // The item goes in by reference: accepting it empties the caller's pointer, while a refusal
    // leaves it set, as the loop further down relies on.
    EXPECT_TRUE(collector.dispose(item));
    EXPECT_EQ(item, nullptr);
    // Polls for at least half a second before giving up, as the collector runs on its own
    // schedule. The loop ends as soon as the count moves.
    for (int i = 0; i < 500 && record->count.load() < 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(record->count.load(), 1);
    EXPECT_NE(record->thread.load(), std::this_thread::get_id());
    // Faster than the timer empties it, the ring fills: the refused item
    // stays with the caller.
    item = std::make_unique<RecordingThrough>(1, record);
    ++made;
    // Each accepted item is replaced by a new one, so made also counts the one finally refused. If
    // two were accepted here, made would be 4: the first item, the two in the ring and the refused
    // one. The item is declared after the collector, so it is destroyed before it when the scope
    // closes.
    while (collector.dispose(item)) {
      item = std::make_unique<RecordingThrough>(1, record);
      ++made;
    }
    EXPECT_NE(item, nullptr);
  }
  // The destructor destroyed what the ring still held; the caller's item
  // went with the scope.
  EXPECT_EQ(record->count.load(), made);
}

TEST(RealtimeRenderingContextGraph, WrapsEveryInputPortWithANamedStreamSource) {
  auto graph = GraphBuilder()
                   .emplaceNode("stereo", std::make_shared<Processors::ThroughProcessor>(2, 2))
                   .emplaceNode("mono", std::make_shared<Processors::ThroughProcessor>(1, 1))
                   .withPort(PortDirection::Input, PortType::Audio, 0, {"stereo", 0})
                   .withPort(PortDirection::Input, PortType::Audio, 1, {"mono", 0})
                   .withPort(PortDirection::Input, PortType::Midi, 0, {"stereo", 0})
                   .withPort(PortDirection::Output, PortType::Audio, 0, {"stereo", 0})
                   .build();
  // One source is made per input port, and each audio source takes its channel count from the node
  // behind its port: 2 for stereo, 1 for mono. The graph has no parameter-change port, so that
  // list stays empty.
  const auto sources = Utilities::createAllStreamSources(*graph);
  ASSERT_EQ(sources.audio.size(), 2u);
  EXPECT_EQ(sources.audio[0]->getNumOutputChannels(), 2);
  EXPECT_EQ(sources.audio[1]->getNumOutputChannels(), 1);
  EXPECT_EQ(sources.midi.size(), 1u);
  EXPECT_TRUE(sources.parameterChange.empty());
  auto wrapped = std::dynamic_pointer_cast<GraphContainerNode>(
      Utilities::wrapGraphWithStreamSources(graph, sources));
  ASSERT_NE(wrapped, nullptr);
  std::vector<std::string> ids;
  // The ids are sorted before comparing, so the test does not depend on the order in which the
  // container lists its nodes. The original graph appears as a single nested node beside its three
  // sources.
  for (const auto& n : wrapped->getNodes()) ids.push_back(n->getId());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"__audio_stream_source_0", "__audio_stream_source_1",
                                           "__midi_stream_source_0", "processor_graph"}));
  // 7 is outside the enumerators used here. The name lookup answers with a placeholder, whereas
  // counting ports of such a type throws.
  EXPECT_EQ(Utilities::portTypeName(static_cast<PortType>(7)), "unknown");
  EXPECT_EQ(messageOf([&] { Utilities::getNumberOfInputPorts(*graph, static_cast<PortType>(7)); }),
            "RealtimeRenderingContextUtilities: unknown PortType!");
}

TEST(RealtimeRenderingContextGraph, RefusesAGraphWithoutExactlyOneAudioOutput) {
  auto two = GraphBuilder()
                 .emplaceNode("a", std::make_shared<Processors::ThroughProcessor>())
                 .withPort(PortDirection::Output, PortType::Audio, 0, {"a", 0})
                 .withPort(PortDirection::Output, PortType::Audio, 1, {"a", 0})
                 .build();
  auto transport = std::make_shared<HostTransport>();
  // Both output ports read the same node, so it is the number of ports that gets the graph
  // refused, not the number of nodes behind them.
  EXPECT_EQ(messageOf([&] {
              RealtimeRenderingContextGraph wrapper(two, transport,
                                                    Utilities::createAllStreamSources(*two), {});
            }),
            "RealtimeRenderingContext: invalid graph provided with 2 output audio ports. Graph "
            "must have exactly 1 output audio port.");
}

TEST(RealtimeRenderingContextGraph, RoutesByPortAndFadesOutWhenNotCurrent) {
  auto transport = std::make_shared<HostTransport>();
  auto graph = through(2);
  EnvelopeGeneratorSettings fade;
  fade.releaseMs = 10.0f;
  RealtimeRenderingContextGraph wrapper(graph, transport, Utilities::createAllStreamSources(*graph),
                                        fade);
  EXPECT_TRUE(wrapper.setAudioSourceCallback(0, ones()));
  // The graph has one port of each input type, so index 0 is accepted and 1 or -1 is refused by a
  // false return, not by an exception.
  EXPECT_FALSE(wrapper.setAudioSourceCallback(1, ones()));
  EXPECT_FALSE(wrapper.setMidiSourceCallback(1, {}));
  EXPECT_FALSE(wrapper.setParameterSourceCallback(-1, {}));
  EXPECT_FALSE(wrapper.queueMidiEvent(1, 0x90, 0, 60, 100));
  EXPECT_TRUE(wrapper.queueParameterChange(0, 0, 0.5f));
  wrapper.prepare(48000.0, 256);
  // No context drives the wrapper in this test, so the block length and the rate are written into
  // the shared transport by hand before rendering.
  transport->block_length = 256;
  transport->sample_rate = 48000.0;
  EXPECT_FLOAT_EQ(wrapper.render(true).getChannelPointer(1)[255], 1.0f);
  EXPECT_FALSE(wrapper.isFinished());
  // Release of 10 ms = 480 samples: falls block by block, then rests.
  float previous = 1.0f;
  // Two blocks give 512 samples, 32 more than the 480 of the release, so the last sample must be
  // exactly 0. Carrying previous across the blocks also catches a jump upwards at the block
  // boundary.
  for (int b = 0; b < 2; ++b) {
    const AudioPort& port = wrapper.render(false);
    for (int i = 0; i < 256; ++i) {
      ASSERT_LE(port.getChannelPointer(0)[i], previous + 1e-6f);
      previous = port.getChannelPointer(0)[i];
    }
  }
  EXPECT_EQ(previous, 0.0f);
  EXPECT_TRUE(wrapper.isFinished());
  // The counter goes up with each accepted event. Nothing renders in this loop, so nothing drains
  // the ring, and the bound of 100000 ends the loop should the ring never fill.
  int refused = 0;
  while (wrapper.queueMidiEvent(0, 0x90, 0, 60, 100) && refused < 100000) ++refused;
  EXPECT_FALSE(wrapper.queueMidiEvent(0, 0x90, 0, 60, 100));  // the full ring answers false
}

class RenderingContext : public ::testing::Test {
 protected:
  static constexpr double kRate = 48000.0;
  static constexpr int kBlock = 512;
};

TEST_F(RenderingContext, PlaysAtFullLevelAndMovesTheTransportOnlyWhilePlaying) {
  RealtimeRenderingContext context(through(2));
  ASSERT_TRUE(context.setAudioSourceCallback(0, ones()));
  context.prepare(kRate, kBlock);
  const AudioPort& first = context.render(kBlock);
  // The very first sample is already 1: the graph a context starts with does not fade in. Sources
  // also run before play, with the position standing still.
  EXPECT_EQ(first.getChannelPointer(0)[0], 1.0f);
  EXPECT_EQ(first.getChannelPointer(1)[kBlock - 1], 1.0f);
  auto* transport = context.getHostTransport();
  EXPECT_EQ(transport->sample_position.load(), 0);
  context.play();
  context.render(kBlock);
  context.render(kBlock);
  EXPECT_EQ(transport->sample_position.load(), 2 * kBlock);
  // One block lasts 512 / 48000 = 0.0106667 s, and at 120 beats per minute, or 2 per second, that
  // makes 0.0213333 beats.
  EXPECT_NEAR(transport->beat_position.load(), 2 * 0.0213333, 1e-6);
  context.pause();
  const AudioPort& paused = context.render(kBlock);
  // Pausing freezes only the position. The source is still called, so the output stays at 1
  // instead of falling silent.
  EXPECT_EQ(paused.getChannelPointer(0)[7], 1.0f);
  EXPECT_EQ(transport->sample_position.load(), 2 * kBlock);
  EXPECT_EQ(context.getPlaybackState(), RealtimeRenderingContext::kPaused);
}

TEST_F(RenderingContext, CrossfadesANewGraphAndDisposesTheOldOffTheAudioThread) {
  auto record = std::make_shared<DestructionRecord>();
  RealtimeRenderingContext context(recording(record, 1));
  // Set once, before the swap. The incoming graph has to receive the same callback, or the output
  // would sink towards 0 as the old graph fades.
  context.setAudioSourceCallback(0, ones());
  context.prepare(kRate, kBlock);
  context.render(kBlock);
  context.setGraph(through(1));
  std::vector<float> out;
  // Twelve blocks are 6144 samples, enough for a fade of 100 ms, which is 4800 samples at 48000
  // Hz. After them no graph may be left in the fading list.
  for (int b = 0; b < 12; ++b) {
    const AudioPort& port = context.render(kBlock);
    out.insert(out.end(), port.getChannelPointer(0), port.getChannelPointer(0) + kBlock);
  }
  // Two identical graphs: the falling and the rising gains sum to 1.
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], 1.0f, 1e-3f) << i;
  EXPECT_EQ(context.getNumberOfFadingGraphs(), 0);
  // Leaving the fading list only hands the old graph over for disposal; its destructor runs some
  // time later, hence the wait.
  for (int i = 0; i < 200 && record->count.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(record->count.load(), 1);
  EXPECT_NE(record->thread.load(), std::this_thread::get_id());
}

TEST_F(RenderingContext, SeventeenGraphsBetweenTwoBlocks) {
  auto record = std::make_shared<DestructionRecord>();
  RealtimeRenderingContext context(through(1));
  context.prepare(kRate, kBlock);
  context.render(kBlock);
  // No block is rendered during this loop, so nothing takes graphs out of the queue and it fills
  // up after 16.
  for (int i = 0; i < 17; ++i) context.setGraph(recording(record));
  // The count is read without waiting, because the refused graph dies on the calling thread inside
  // the loop.
  EXPECT_EQ(record->count.load(), 1);  // the 17th did not fit and is gone
  context.render(kBlock);
  // The 16 are adopted in order: the first 15 never sounded, so they finish
  // at once from the fading list and go to disposal; the old current graph
  // fades on.
  EXPECT_EQ(context.getNumberOfFadingGraphs(), 1);
  for (int i = 0; i < 500 && record->count.load() < 16; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The refused graph and the 15 that never sounded make 16. The last one adopted is now current
  // and stays alive with the context. The thread recorded by the refused graph has been
  // overwritten by the later destructions.
  EXPECT_EQ(record->count.load(), 16);
  EXPECT_NE(record->thread.load(), std::this_thread::get_id());
}

TEST_F(RenderingContext, StopFadesOutThenRewindsAndAPlayWaits) {
  RealtimeRenderingContext context(through(1));
  context.setAudioSourceCallback(0, ones());
  context.prepare(kRate, kBlock);
  context.play();
  context.render(kBlock);
  context.stop();
  context.render(kBlock);
  EXPECT_EQ(context.getPlaybackState(), RealtimeRenderingContext::kStopping);
  // Posted in the middle of the fade, this play does not cancel the stop. It is held back until
  // the stop has landed, and the render after the loop carries it out.
  context.play();
  // Starts at 1 for the block already rendered after stop. The fade takes 4800 / 512 = 9.375
  // blocks and so ends within the tenth; the eleventh begins at sample 5120, already at 0, and
  // completes the stop. The limit of 50 keeps a stop that never lands from hanging the test.
  int blocks = 1;
  float last = 1.0f;
  while (context.getPlaybackState() == RealtimeRenderingContext::kStopping && blocks < 50) {
    last = context.render(kBlock).getChannelPointer(0)[0];
    ++blocks;
  }
  // 100 ms is 4800 samples: ten blocks of fade, then the stop lands.
  EXPECT_EQ(blocks, 11);
  EXPECT_EQ(context.getPlaybackState(), RealtimeRenderingContext::kStopped);
  EXPECT_EQ(context.getHostTransport()->sample_position.load(), 0);
  EXPECT_EQ(context.getHostTransport()->beat_position.load(), 0.0);
  EXPECT_FALSE(context.getHostTransport()->playing.load());
  // Processing is off after a stop, so the stream sources pass their empty
  // input: silence until play.
  EXPECT_EQ(last, 0.0f);
  // This block applies the waiting play and is at full level from its first sample: starting again
  // has no fade-in.
  EXPECT_EQ(context.render(kBlock).getChannelPointer(0)[0], 1.0f);
  EXPECT_EQ(context.getPlaybackState(), RealtimeRenderingContext::kPlaying);
}

TEST_F(RenderingContext, TransportCommandsAndTheirRefusals) {
  RealtimeRenderingContext context(through(1));
  context.prepare(44100.0, kBlock);
  context.setPlayHeadPosition(8.0);
  context.render(kBlock);
  auto* transport = context.getHostTransport();
  // Beat 8 at 120 beats per minute lies at 4 s, and 4 * 44100 = 176400. The command takes effect
  // in the render call above, not when it is posted.
  EXPECT_EQ(transport->sample_position.load(), 176400);
  EXPECT_EQ(transport->beat_position.load(), 8.0);
  context.setTimeSignature(7, 8);
  context.setTempo(90.0);
  // Zero, negative, NaN and infinite tempos are ignored, so the 90 set just before must survive.
  // For the position below, 0 is left out of the bad values because it is a valid beat.
  for (double bad : {0.0, -10.0, std::nan(""), HUGE_VAL}) context.setTempo(bad);
  for (double bad : {-1.0, std::nan(""), HUGE_VAL}) context.setPlayHeadPosition(bad);
  context.render(kBlock);
  EXPECT_EQ(transport->tempo.load(), 90.0);
  // The change of tempo from 120 to 90 leaves the position in beats where it was.
  EXPECT_EQ(transport->beat_position.load(), 8.0);
  EXPECT_EQ(transport->time_signature_numerator.load(), 7);
  EXPECT_EQ(transport->time_signature_denominator.load(), 8);
  EXPECT_TRUE(context.queueMidiEvent(0, 0x90, 0, 60, 100, 0.0, 0.0));
  EXPECT_TRUE(context.queueMidiEvent(0, 0x90, 0, 60, 100, 1.0, 0.0));
  EXPECT_FALSE(context.queueMidiEvent(1, 0x90, 0, 60, 100, 0.0, 0.0));
  EXPECT_FALSE(context.queueParameterChangeAtBeat(3, 1.0, 0, 0.5f));

  // A graph without MIDI inputs.
  auto audioOnly = GraphBuilder()
                       .emplaceNode("a", std::make_shared<Processors::ThroughProcessor>(1, 1))
                       .withPort(PortDirection::Input, PortType::Audio, 0, {"a", 0})
                       .withPort(PortDirection::Output, PortType::Audio, 0, {"a", 0})
                       .build();
  // Even port 0 is refused here, because the graph has no MIDI or parameter-change input at all.
  RealtimeRenderingContext bare(audioOnly);
  EXPECT_FALSE(bare.queueMidiEvent(0, 0x90, 0, 60, 100, 0.0, 0.0));
  EXPECT_FALSE(bare.queueParameterChange(0, 0, 0.5f, 0.0, 0.0));
  EXPECT_FALSE(bare.setMidiSourceCallback(0, {}));
}

TEST_F(RenderingContext, RefusesWhatWouldWritePastItsBlocks) {
  RealtimeRenderingContext context(through(1));
  EXPECT_THROW(context.render(16), std::runtime_error);  // before prepare
  EXPECT_EQ(messageOf([&] { context.prepare(0.0, kBlock); }), "Sample rate must be > 0");
  EXPECT_THROW(context.prepare(-1.0, kBlock), std::runtime_error);
  // The refused calls leave the context usable: a valid prepare still succeeds after them. From
  // here 512 is the largest block render accepts, so 513 throws.
  context.prepare(kRate, kBlock);
  EXPECT_THROW(context.render(kBlock + 1), std::runtime_error);
  EXPECT_THROW(context.render(-1), std::runtime_error);

  auto two = GraphBuilder()
                 .emplaceNode("a", std::make_shared<Processors::ThroughProcessor>())
                 .withPort(PortDirection::Output, PortType::Audio, 0, {"a", 0})
                 .withPort(PortDirection::Output, PortType::Audio, 1, {"a", 0})
                 .build();
  EXPECT_THROW(context.setGraph(two), std::runtime_error);
  EXPECT_EQ(messageOf([&] { context.setGraph(through(2)); }),
            "RealtimeRenderingContext::setGraph: the graph has 2 output channels but the context "
            "renders 1");
  context.setAudioSourceCallback(0, ones());
  // A refused setGraph must change nothing: the first graph still plays at full level and no fade
  // has begun.
  EXPECT_EQ(context.render(kBlock).getChannelPointer(0)[5], 1.0f);
  EXPECT_EQ(context.getNumberOfFadingGraphs(), 0);
}

// Fills the block from the speech at the transport's position.
AudioSourceCallback speechAt(const std::vector<float>& speech) {
  // The speech is captured by reference, so the vector must outlive each context that holds this
  // callback.
  return [&speech](Core::AudioBuffer& audio, const Core::ProcessingContext& context) {
    for (int i = 0; i < context.num_samples; ++i) {
      // Reads from the transport's position, so the context has to be playing; with the position
      // at rest, each block would repeat the same samples. Past the end of the speech the block is
      // filled with zeros.
      const std::size_t at = static_cast<std::size_t>(context.sample_position) + i;
      audio.getWritePointer(0, 0)[i] = at < speech.size() ? speech[at] : 0.0f;
    }
  };
}

// A processor wired between the graph's audio, MIDI and parameter-change
// inputs and its audio output.
std::shared_ptr<INode> oneProcessorGraph(std::shared_ptr<Processors::IProcessor> processor) {
  GraphBuilder builder;
  builder.emplaceNode("p", std::move(processor))
      .withPort(PortDirection::Input, PortType::Audio, 0, {"p", 0})
      .withPort(PortDirection::Output, PortType::Audio, 0, {"p", 0})
      .withPort(PortDirection::Input, PortType::Midi, 0, {"p", 0})
      .withPort(PortDirection::Input, PortType::ParameterChange, 0, {"p", 0});
  return builder.build();
}

// The graph's parameter changes through a transform to a Gain.
std::shared_ptr<INode> transformedGainGraph(
    const Processors::ParameterChangeTransformProcessor::TransformTable& table) {
  GraphBuilder builder;
  // In withConnection the receiving end comes first: g takes its parameter changes from t, which
  // in turn takes them from the graph's input port.
  builder.emplaceNode("t", std::make_shared<Processors::ParameterChangeTransformProcessor>(table))
      .emplaceNode("g", std::make_shared<Processors::GainProcessor>(0.0f, 1, 1))
      .withConnection(PortType::ParameterChange, {"g", 0}, {"t", 0})
      .withPort(PortDirection::Input, PortType::Audio, 0, {"g", 0})
      .withPort(PortDirection::Output, PortType::Audio, 0, {"g", 0})
      .withPort(PortDirection::Input, PortType::ParameterChange, 0, {"t", 0});
  return builder.build();
}

// The blocks of a prepared graph hold one parameter-change queue per
// parameter the graph's processors read or write, not 512 each (which made
// a one-Gain context take 4.6 MB). The host's parameter source sees the
// block its changes travel in.
TEST_F(RenderingContext, BlocksHoldAQueuePerParameterOfTheGraph) {
  Processors::ParameterChangeTransformProcessor::TransformTable table;
  // Index 40 is passed on to index 0 with its value unchanged. Watching index 40 means holding the
  // indices 0 to 40, which gives the 41 queues expected below.
  table[40].push_back({0, DSP::LinearlyInterpolatingMap(
                              DSP::LinearlyInterpolatingMap::Points{{0.0, 0.0}, {1.0, 1.0}})});
  const struct {
    const char* graph;
    std::shared_ptr<INode> node;
    std::size_t queues;
  } cases[] = {
      {"Gain", oneProcessorGraph(std::make_shared<Processors::GainProcessor>(0.0f, 1, 1)), 1},
      {"a transform watching index 40, then a Gain", transformedGainGraph(table), 41},
      {"no parameters", through(1), 0},
  };
  for (const auto& c : cases) {
    RealtimeRenderingContext context(c.node);
    // These starting values match none of the cases, so a callback that never ran would fail the
    // checks.
    std::size_t queues = 1000;
    std::int32_t limit = -2;
    context.setParameterSourceCallback(
        0, [&](Core::ParameterChanges& changes, const Core::ProcessingContext&) {
          queues = changes.capacity();
          limit = changes.getIndexLimit();
        });
    context.prepare(kRate, kBlock);
    context.render(kBlock);
    if (c.queues == 0) continue;  // no parameter-change input to watch
    EXPECT_EQ(queues, c.queues) << c.graph;
    EXPECT_EQ(limit, static_cast<std::int32_t>(c.queues)) << c.graph;
  }
}

// However many changes of indices no processor has arrive in one block, the
// graph's own parameters still get theirs: such changes take no queue. (With
// 512 queues for any index, 512 stray ones crowded out a Gain's change.)
TEST_F(RenderingContext, StrayParameterIndicesCrowdOutNoChange) {
  RealtimeRenderingContext context(
      oneProcessorGraph(std::make_shared<Processors::GainProcessor>(0.0f, 1, 1)));
  context.setAudioSourceCallback(0, ones());
  context.prepare(kRate, kBlock);
  context.render(kBlock);
  // The transport stands at beat 0: the changes for beat 0 and the one for
  // at once all arrive in the next block.
  for (std::int32_t index = 1; index <= 512; ++index) {
    // The Gain's only parameter has index 0, so the indices 1 to 512 are all strays. They are
    // posted first, to be ahead of the change that matters.
    ASSERT_TRUE(context.queueParameterChangeAtBeat(0, 0.0, index, 0.5f)) << index;
  }
  // Queued changes carry normalised values, so a spare Gain supplies the parameter that converts
  // -20 dB into one.
  Processors::GainProcessor probe;
  Processors::Parameter gain = probe.getParameters()[0];
  gain.setPlainValue(-20.0f);
  ASSERT_TRUE(context.queueParameterChange(0, 0, gain.getNormalisedValue(), 0.0, 0.0));
  float last = 0.0f;
  // Only the last sample of 40 blocks is kept. That is 20480 samples, about 0.43 s, which leaves
  // time for a gain that moves gradually to settle at 0.1.
  for (int b = 0; b < 40; ++b) last = context.render(kBlock).getChannelPointer(0)[kBlock - 1];
  EXPECT_NEAR(last, decibelsToGain(-20.0f), 1e-3f);
}

TEST_F(RenderingContext, SpeechPassesBitForBitAndCrossfadesIntoAGainGraph) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  const auto speech = kivo_test::Speak("Rendering contexts pass speech through untouched.",
                                       "context.wav");
  ASSERT_TRUE(speech.readable);
  const std::vector<float>& input = speech.samples;
  // The fixed seed makes the random block lengths the same in each run.
  std::mt19937 random(7);
  // The empty pattern stands for random lengths from 1 to 512; the others repeat one fixed length.
  const std::vector<std::vector<int>> patterns = {{64}, {441}, {512}, {}};
  for (const auto& pattern : patterns) {
    RealtimeRenderingContext context(through(1));
    context.setAudioSourceCallback(0, speechAt(input));
    context.prepare(speech.rate, 512);
    context.play();
    std::vector<float> out;
    for (std::size_t b = 0; out.size() < input.size(); ++b) {
      const int n = pattern.empty() ? 1 + static_cast<int>(random() % 512) : pattern[b % pattern.size()];
      const AudioPort& port = context.render(n);
      out.insert(out.end(), port.getChannelPointer(0), port.getChannelPointer(0) + n);
    }
    // The last block may run past the end of the speech, so the surplus is cut off before the
    // exact comparison.
    out.resize(input.size());
    EXPECT_EQ(out, input) << "blocks of " << (pattern.empty() ? 0 : pattern[0]);
  }

  // Replace the graph at block k with a -6 dB Gain graph.
  const int k = 7, n = 256;
  RealtimeRenderingContext context(through(1));
  context.setAudioSourceCallback(0, speechAt(input));
  context.prepare(speech.rate, n);
  context.play();
  // Two separate envelopes recompute the crossfade as a reference: one falls over 100 ms from the
  // swap, the other rises over 100 ms from the same sample.
  DSP::EnvelopeGenerator falling({0, 0, 1, 0, 100}), rising({100, 0, 1, 0, 100});
  falling.setSampleRate(speech.rate);
  rising.setSampleRate(speech.rate);
  const float gain = decibelsToGain(-6.0f);
  double worst = 0.0;
  for (int b = 0; b < 40; ++b) {
    if (b == k) context.setGraph(node(std::make_shared<Processors::GainProcessor>(-6.0f, 1, 1)));
    const AudioPort& port = context.render(n);
    for (int i = 0; i < n; ++i) {
      const std::size_t at = static_cast<std::size_t>(b * n + i);
      const float x = at < input.size() ? input[at] : 0.0f;
      const float old = falling.setGate(b < k ? 1.0f : 0.0f);
      // The rising envelope is not called before block 7, so its first step falls on sample 7 *
      // 256 = 1792, where the new graph begins. The falling one is stepped on each sample from the
      // start, with its gate open until then.
      const float fresh = b < k ? 0.0f : rising.setGate(1.0f);
      const double expected = static_cast<double>(x) * old + static_cast<double>(x) * gain * fresh;
      worst = std::max(worst, std::fabs(port.getChannelPointer(0)[i] - expected));
    }
  }
  EXPECT_LE(worst, 1e-6);
}

TEST(RenderingContextThreads, ControlThreadPostsWhileTheAudioThreadRenders) {
  constexpr int kBlock = 512;
  constexpr int kBlocks = 48000 * 10 / kBlock;
  // Gain graphs, whose one parameter the posted changes move.
  const auto gainGraph = [] {
    return oneProcessorGraph(std::make_shared<Processors::GainProcessor>(0.0f, 2, 2));
  };
  RealtimeRenderingContext context(gainGraph());
  context.setAudioSourceCallback(0, ones());
  context.setMidiSourceCallback(0, [](Core::MidiEventBuffer&, const Core::ProcessingContext&) {});
  context.prepare(48000.0, kBlock);
  context.render(kBlock);
  constexpr int kGraphs = 12;
  std::atomic<int> rendered{0};
  std::atomic<int> graphsPosted{0};
  std::atomic<bool> done{false};
  // A plain variable is enough: the audio thread writes it before it ends, and it is read only
  // after the join.
  std::size_t allocations = 0;
  std::thread audio([&] {
    // This block is rendered before the counter starts, so anything the thread's first render
    // allocates is not held against it.
    context.render(kBlock);
    kivo_test::AllocationCounter counter;
    // A slow control thread (a sanitizer build on a loaded machine) may post
    // fewer graphs than the nominal run allows: render on until it has.
    for (int b = 0; b < kBlocks || (graphsPosted.load() < kGraphs && b < 20 * kBlocks); ++b) {
      context.render(kBlock);
      rendered.store(b + 1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    allocations = counter.stop();
    done.store(true);
  });
  int graphs = 0;
  int lastGraphBlock = 0;
  // Starting at -1 lets the first pass post even while rendered is still 0.
  int lastPostBlock = -1;
  while (!done.load()) {
    const int now = rendered.load();
    // About one set of posts per rendered block, the rate of a busy host.
    if (now == lastPostBlock) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    lastPostBlock = now;
    // A graph every 40 blocks keeps far fewer than 16 in flight.
    if (now - lastGraphBlock >= 40) {
      context.setGraph(gainGraph());
      lastGraphBlock = now;
      graphsPosted.store(++graphs);
    }
    // Play is posted on each pass and undone by the occasional pause below, so the transport keeps
    // changing state during the run.
    context.play();
    context.setTempo(100.0 + (now % 40));
    context.queueMidiEvent(0, 0x90, 0, 60, 100, 0.0, 0.0);
    context.queueMidiEvent(0, 0x80, 0, 60, 0, 0.25, 0.0);
    context.queueParameterChange(0, 0, static_cast<float>(now % 10) / 10.0f, 0.0, 0.0);
    context.queueParameterChange(0, 0, 0.5f, 0.25, 0.0);
    context.queueParameterChangeAtBeat(0, 4.0, 0, 0.25f);
    if (now % 100 == 99) context.pause();
  }
  // Joining comes before the checks, as it makes the audio thread's allocation count visible here.
  audio.join();
  EXPECT_GE(graphs, kGraphs);
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
