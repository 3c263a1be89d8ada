/*
 * Tests the delay lines for MIDI events, parameter changes and audio by feeding them successive
 * short blocks. Times are counted in samples from the start of a block: an event whose time plus
 * the delay falls inside the block comes out at once, and a later one is held and has the block
 * length taken off until it is due. State lives in the line between process calls, so the order of
 * blocks matters, and a new line is made for each length under test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "music_dsp/graph/audio_port_delay.h"
#include "music_dsp/graph/midi_delay_line.h"
#include "music_dsp/graph/parameter_change_delay_line.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace {

// The events differ only in time, so comparing the times read back by timesOf is enough to
// identify them.
Core::MidiEventBuffer midiBuffer(const std::vector<double>& times) {
  Core::MidiEventBuffer buffer(Core::MidiEventBuffer::kBlockCapacity);
  for (double t : times) buffer.push_back({t, 0x90, 0, 60, 100});
  return buffer;
}

std::vector<double> timesOf(const Core::MidiEventBuffer& buffer) {
  std::vector<double> times;
  for (const auto& event : buffer) times.push_back(event.time);
  return times;
}

TEST(MidiDelayLine, CarriesEventsAcrossBlocks) {
  struct Case {
    int length;
    double time;
    std::vector<double> block0;
    std::vector<double> block1;
  };
  const Case cases[] = {
      {100, 10.0, {}, {46.0}},  // 10 + 100 - 64
      {0, 63.0, {63.0}, {}},    // inside the block: passes through
      {54, 10.0, {}, {0.0}},    // lands exactly on the block length
  };
  for (const auto& c : cases) {
    MidiDelayLine line(c.length);
    Core::MidiEventBuffer out0(Core::MidiEventBuffer::kBlockCapacity);
    line.process(midiBuffer({c.time}), out0, 64);
    Core::MidiEventBuffer out1(Core::MidiEventBuffer::kBlockCapacity);
    // With no new input, what comes out here was held over from the first block.
    line.process(midiBuffer({}), out1, 64);
    EXPECT_EQ(timesOf(out0), c.block0) << "length " << c.length;
    EXPECT_EQ(timesOf(out1), c.block1) << "length " << c.length;
  }
}

TEST(MidiDelayLine, NegativeLengthIsRefusedAndTheOldOneKept) {
  MidiDelayLine line(7);
  try {
    line.setLength(-1);
    // FAIL returns from the test, so if the length were accepted the checks after the try block
    // would not run.
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "MidiDelayLine cannot have negative length");
  }
  EXPECT_EQ(line.getLength(), 7);
  ParameterChangeDelayLine changes(3);
  try {
    changes.setLength(-2);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "ParameterChangeDelayLine can't have negative length");
  }
  EXPECT_EQ(changes.getLength(), 3);
}

// Five blocks of 512 events make 2560, of which 2048 are kept and 512 are dropped without an
// exception. The delay of 100000 samples is far longer than the 5 * 64 = 320 samples processed, so
// no event falls due and frees a place.
TEST(MidiDelayLine, LosesEventsBeyond2048Pending) {
  MidiDelayLine line(100000);
  Core::MidiEventBuffer out(Core::MidiEventBuffer::kBlockCapacity);
  const std::vector<double> times(512, 1.0);
  for (int block = 0; block < 5; ++block) line.process(midiBuffer(times), out, 64);
  EXPECT_EQ(line.getNumPending(), 2048);
  EXPECT_TRUE(out.empty());
  line.clear();
  EXPECT_EQ(line.getNumPending(), 0);
}

TEST(ParameterChangeDelayLine, MovesChangesIntoTheNextBlock) {
  ParameterChangeDelayLine line(32);
  Core::ParameterChanges input(Core::ParameterChanges::kBlockCapacity);
  // With a delay of 32 and blocks of 64, the points of parameter 2 land at 40 + 32 - 64 = 8 and 50
  // + 32 - 64 = 18. They come out as one entry with two points in time order.
  input.addParameterChange({2, 40.0, 0.75f});
  input.addParameterChange({2, 10.0 + 40.0, 0.5f});
  input.addParameterChange({5, 3.0, 0.25f});
  Core::ParameterChanges out0(Core::ParameterChanges::kBlockCapacity);
  line.process(input, out0, 64);
  ASSERT_EQ(out0.size(), 1u);  // 3 + 32 = 35 stays in block 0
  EXPECT_EQ(out0.at(0).parameter_index, 5);
  EXPECT_EQ(out0.at(0).points.at(0).time, 35.0);
  Core::ParameterChanges out1(Core::ParameterChanges::kBlockCapacity);
  line.process(Core::ParameterChanges(Core::ParameterChanges::kBlockCapacity), out1, 64);
  ASSERT_EQ(out1.size(), 1u);
  EXPECT_EQ(out1.at(0).parameter_index, 2);
  ASSERT_EQ(out1.at(0).points.size(), 2u);
  EXPECT_EQ(out1.at(0).points.at(0).time, 8.0);
  EXPECT_EQ(out1.at(0).points.at(0).value, 0.75f);
  EXPECT_EQ(out1.at(0).points.at(1).time, 18.0);
}

TEST(AudioPortDelay, DelaysEveryChannelAcrossBlocks) {
  auto up = std::make_shared<Core::Block>(2, 4);
  auto down = std::make_shared<Core::Block>(2, 4);
  AudioPort upstream(up);
  AudioPort downstream(down);
  // A single impulse at sample 0 must reappear at index length of the joined output. Length 0
  // passes straight through, 3 stays in the first block of 4, and 6 crosses into the second block
  // at sample 2.
  for (int length : {0, 3, 6}) {
    AudioPortDelay delay(2);
    delay.setLength(length);
    std::vector<float> out;
    for (int block = 0; block < 3; ++block) {
      up->audio.clear();
      if (block == 0) {
        up->audio.getWritePointer(0, 0)[0] = 1.0f;
        up->audio.getWritePointer(1, 0)[0] = -1.0f;
      }
      delay.process(upstream, downstream, 4);
      for (int i = 0; i < 4; ++i) {
        out.push_back(down->audio.getReadPointer(0, i)[0]);
        // The second channel carries the negated impulse, so channels that were mixed up or shared
        // one history would fail here.
        EXPECT_EQ(down->audio.getReadPointer(1, i)[0], -out.back());
      }
    }
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(out[static_cast<std::size_t>(i)], i == length ? 1.0f : 0.0f);
  }
}

// The downstream port matches the delay's two channels and the upstream one does not: a single
// wrong side is enough for refusal.
TEST(AudioPortDelay, RefusesPortsOfAnotherWidth) {
  auto mono = std::make_shared<Core::Block>(1, 4);
  auto stereo = std::make_shared<Core::Block>(2, 4);
  AudioPort upstream(mono);
  AudioPort downstream(stereo);
  AudioPortDelay delay(2);
  try {
    delay.process(upstream, downstream, 4);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "AudioPortDelay can't process upstream or downstream ports with numbers of audio "
                 "channels that are different to its number of internal channels (upstream: 1, "
                 "downstream: 2, internal: 2).");
  }
  EXPECT_THROW(delay.setLength(-1), std::invalid_argument);
}

}  // namespace
}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
