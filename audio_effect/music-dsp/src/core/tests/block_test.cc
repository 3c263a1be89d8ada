/*
 * Checks that a block keeps its audio length and its context's sample count equal, gives its event
 * containers their default capacities, and allocates nothing while processing, even when more
 * events arrive than fit.
 */
#include "music_dsp/core/block.h"

#include <utility>

#include <gtest/gtest.h>

#include "allocation_counter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

TEST(Block, ConstructionSetsContextAndCapacities) {
  Block block(2, 256);
  EXPECT_EQ(block.context.num_samples, 256);
  EXPECT_TRUE(block.context.is_playing);
  EXPECT_EQ(block.context.sample_position, 0);
  EXPECT_EQ(block.context.time_signature, TimeSignature(4, 4));
  EXPECT_EQ(block.midi.capacity(), 512u);
  EXPECT_EQ(block.parameter_changes.capacity(), 512u);
  // A queue exists only once its parameter has a change, so one is added before its point capacity
  // is read.
  ASSERT_TRUE(block.parameter_changes.addParameterChange({0, 0.0, 1.0f}));
  EXPECT_EQ(block.parameter_changes.at(0).points.capacity(), 64u);
}

TEST(Block, SetNumSamplesAndGivenMembers) {
  Block block(2, 256);
  block.setNumSamples(128);
  EXPECT_EQ(block.audio.getNumSamples(), 128);
  EXPECT_EQ(block.context.num_samples, 128);

  // The sample count comes from the given audio and the MIDI capacity from the given buffer;
  // parameter changes keep their default.
  Block fromAudio(AudioBuffer(3, 10), MidiEventBuffer(4));
  EXPECT_EQ(fromAudio.audio.getNumChannels(), 3);
  EXPECT_EQ(fromAudio.context.num_samples, 10);
  EXPECT_EQ(fromAudio.midi.capacity(), 4u);
  EXPECT_EQ(fromAudio.parameter_changes.capacity(), 512u);

  Block channelsOnly(2);
  EXPECT_EQ(channelsOnly.audio.getNumChannels(), 2);
  EXPECT_EQ(channelsOnly.context.num_samples, 0);
  EXPECT_THROW(Block(-1, 4), std::invalid_argument);
}

TEST(Block, ProcessingOperationsAllocateNothing) {
  Block block(2, 512);
  // Started after the block is built, so only the processing calls are counted.
  Testing::AllocationCounter counter;
  for (int round = 0; round < 3; ++round) {
    block.clear();
    // Overfills both containers: 600 events for 512 places, and 520 parameter indices for 512
    // queues. The last 80 rounds return to indices 0..79 at time 1, adding second points.
    for (int i = 0; i < 600; ++i) {
      block.midi.addEvent({static_cast<double>(600 - i), 0x90, 0, 60, 100});
      block.parameter_changes.addParameterChange({i % 520, static_cast<double>(i / 520), 0.5f});
    }
    for (const auto& queue : block.parameter_changes) queue.getValueAt(0.5);
    block.midi.getEventsInRange(0.0, 256.0);
    block.audio.applyGain(0.5f);
  }
  // The surplus events were dropped and the capacity did not grow.
  EXPECT_EQ(block.midi.size(), 512u);
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
