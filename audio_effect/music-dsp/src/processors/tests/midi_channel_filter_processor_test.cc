/*
 * Checks a filter that passes or drops MIDI events by channel, with one on/off parameter for each
 * of 16 channels. Most tests build a prepared filter, hand events and parameter points to run(),
 * and compare the returned events exactly, times included. The filter keeps its channel mask and
 * held notes between calls, so consecutive runs on one filter continue each other. A parameter set
 * directly changes the mask only at the next reset() or prepare(), while a queued point acts
 * within the block.
 */
#include "music_dsp/processors/midi_channel_filter_processor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/processors/processor_factory.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using Event = Core::MidiEvent;

// The channel is the zero-based byte, so 3 belongs to "Channel #4 Active". Times are sample
// positions in the block and may be fractional.
Event noteOn(double time, int channel, int note) {
  return {time, 0x90, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(note), 100};
}
// Expected events are compared whole, so the note-offs the filter generates must also have
// velocity 0.
Event noteOff(double time, int channel, int note) {
  return {time, 0x80, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(note), 0};
}

struct Input {
  std::vector<Event> events;
  std::vector<Core::ParameterChange> changes;
};

// Processes one block of 512 samples without audio channels and returns the output events.
// Parameter points steer the filter but are not forwarded to the output.
std::vector<Event> run(MidiChannelFilterProcessor& filter, const Input& in) {
  Core::Block input(0, 0);
  input.context.num_samples = 512;
  for (const Event& e : in.events) input.midi.addEvent(e);
  for (const auto& c : in.changes) input.parameter_changes.addParameterChange(c);
  // Taken after the events were added, so the comparison covers only what process() does to the
  // block.
  const std::vector<Event> before(input.midi.begin(), input.midi.end());
  Core::Block output(0, 0);
  filter.process(input, output);
  // The input block is left as it was.
  EXPECT_EQ(std::vector<Event>(input.midi.begin(), input.midi.end()), before);
  EXPECT_TRUE(output.parameter_changes.empty());
  return {output.midi.begin(), output.midi.end()};
}

MidiChannelFilterProcessor prepared() {
  MidiChannelFilterProcessor filter;
  filter.prepare({48000.0, 512});
  return filter;
}

TEST(MidiChannelFilterProcessor, ParametersOneBoolPerChannel) {
  MidiChannelFilterProcessor filter;
  ASSERT_EQ(filter.getParameters().size(), 16u);
  for (int i = 0; i < 16; ++i) {
    const Parameter& p = filter.getParameters()[static_cast<std::size_t>(i)];
    EXPECT_EQ(p.getName(), "Channel #" + std::to_string(i + 1) + " Active");
    EXPECT_EQ(p.getType(), Parameter::Type::Bool);
    EXPECT_TRUE(p.getBoolValue());
  }
  EXPECT_TRUE(filter.getChannelMask().all());
  // 0x0005 has bits 0 and 2 set, so the first and third channels are on and the second is off.
  MidiChannelFilterProcessor masked(std::bitset<16>(0x0005));
  EXPECT_TRUE(masked.getParameters()[0].getBoolValue());
  EXPECT_FALSE(masked.getParameters()[1].getBoolValue());
  EXPECT_TRUE(masked.getParameters()[2].getBoolValue());
  EXPECT_EQ(filter.getName(), "MidiChannelFilter");
  EXPECT_EQ(ProcessorFactory::build("MidiChannelFilter", File::createSharedLocalFileLoader({}))
                ->getParameters()
                .size(),
            16u);
}

TEST(MidiChannelFilterProcessor, SwitchingOffEndsHeldNotesAtTheChangeTime) {
  auto filter = prepared();
  // Channel byte 3 is "Channel #4 Active", parameter 3.
  const auto out = run(filter, {{noteOn(10, 3, 60), noteOn(200, 3, 62), noteOn(300, 0, 64)},
                                {{3, 100.0, 0.0f}}});
  // Note 60 gets its end at 100, where the point lies; note 62 at 200 comes too late and is
  // dropped; channel 0 is untouched.
  EXPECT_EQ(out, (std::vector<Event>{noteOn(10, 3, 60), noteOff(100, 3, 60), noteOn(300, 0, 64)}));
  EXPECT_FALSE(filter.getChannelMask()[3]);
  EXPECT_FALSE(filter.getParameters()[3].getBoolValue());
  // Switching back on resends nothing; later notes pass again.
  EXPECT_EQ(run(filter, {{noteOn(50, 3, 65)}, {{3, 20.0, 1.0f}}}),
            (std::vector<Event>{noteOn(50, 3, 65)}));
}

// The note at 40 still passes and is ended at once. With the switch taken first, the output would
// be empty.
TEST(MidiChannelFilterProcessor, AtTheSameTimeEventsComeBeforeTheSwitch) {
  auto filter = prepared();
  EXPECT_EQ(run(filter, {{noteOn(40, 5, 70)}, {{5, 40.0, 0.0f}}}),
            (std::vector<Event>{noteOn(40, 5, 70), noteOff(40, 5, 70)}));
}

// At sample 60 the ramp reads 1 - 60/100 = 0.4, which counts as off. The note-off keeps the exact
// time 60.7 although the value was read at the whole sample.
TEST(MidiChannelFilterProcessor, MarkersReadTheQueuesAtTheirWholeSample) {
  auto filter = prepared();
  // Channel 2 ramps from on at 0 to off at 100; a point of an unrelated
  // queue at 60.7 reads it at sample 60, where it is below one half.
  const auto out = run(filter, {{noteOn(5, 2, 60), noteOn(61, 2, 61), noteOn(70, 2, 62)},
                                {{2, 0.0, 1.0f}, {2, 100.0, 0.0f}, {40, 60.7, 0.3f}}});
  EXPECT_EQ(out, (std::vector<Event>{noteOn(5, 2, 60), noteOff(60.7, 2, 60)}));
}

TEST(MidiChannelFilterProcessor, ChannelBytesAbove15) {
  auto filter = prepared();
  // A channel byte of 16 is taken as a marker and not passed; above 16 is
  // no channel and is dropped.
  Event marker = noteOff(30, 16, 0);
  Event stray = noteOn(20, 20, 60);
  stray.type = 0xB0;
  // The parameter now says off, but without a queue for channel 1 the marker at 30 has nothing to
  // apply, so both notes of the first run pass.
  filter.getParameters()[1].setPlainValue(false);  // not through a change: no effect yet
  auto out = run(filter, {{noteOn(10, 1, 60), stray, marker, noteOn(40, 1, 61)}, {}});
  EXPECT_EQ(out, (std::vector<Event>{noteOn(10, 1, 60), noteOn(40, 1, 61)}));
  // With a queue for channel 1 present, the input's marker applies it.
  out = run(filter, {{noteOn(10, 1, 62), noteOff(30, 16, 0), noteOn(40, 1, 63)},
                     {{1, 200.0, 0.0f}}});
  // The lone point at 200 holds for the whole block, so the marker at 30 already reads off. Notes
  // 60 and 61 are still held from the previous run and end together with 62; note 63 is dropped.
  EXPECT_EQ(out, (std::vector<Event>{noteOn(10, 1, 62), noteOff(30, 1, 60), noteOff(30, 1, 61),
                                     noteOff(30, 1, 62)}));
}

// Loading a state updates the parameters immediately, yet the note on channel 7 still passes until
// reset() copies them into the mask. The later prepare() does the same for switching back on.
TEST(MidiChannelFilterProcessor, StateTakesEffectAtTheNextReset) {
  auto filter = prepared();
  MidiChannelFilterProcessor off;
  off.getParameters()[7].setPlainValue(false);
  ASSERT_TRUE(filter.setState(off.getState()));
  EXPECT_FALSE(filter.getParameters()[7].getBoolValue());
  EXPECT_EQ(run(filter, {{noteOn(0, 7, 60)}, {}}).size(), 1u);
  filter.reset();
  EXPECT_TRUE(run(filter, {{noteOn(0, 7, 60)}, {}}).empty());
  filter.getParameters()[7].setPlainValue(true);
  filter.prepare({48000.0, 512});
  EXPECT_EQ(run(filter, {{noteOn(0, 7, 60)}, {}}).size(), 1u);
  // An unfinished JSON object is refused with false.
  EXPECT_FALSE(filter.setState(std::vector<std::uint8_t>{'{'}));
}

// Note 60 was sounding, but after the reset the filter no longer knows it, so switching channel 4
// off produces no note-off.
TEST(MidiChannelFilterProcessor, ResetForgetsHeldNotes) {
  auto filter = prepared();
  run(filter, {{noteOn(0, 4, 60)}, {}});
  filter.reset();
  EXPECT_TRUE(run(filter, {{}, {{4, 0.0, 0.0f}}}).empty());
}

TEST(MidiChannelFilterProcessor, ProcessAllocatesNothing) {
  auto filter = prepared();
  Core::Block input(0, 0);
  for (int i = 0; i < 256; ++i) input.midi.addEvent(noteOn(2.0 * i, i % 16, i % 128));
  // Sixteen points spread over the block, turning even channels off and odd ones on, so the
  // counted rounds include switching as well as filtering.
  for (int p = 0; p < 16; ++p) input.parameter_changes.addParameterChange({p, 32.0 * p, (p % 2) ? 1.0f : 0.0f});
  Core::Block output(0, 0);
  // One uncounted round lets the buffers grow to the size they need.
  filter.process(input, output);
  std::size_t passed = 0;
  kivo_test::AllocationCounter counter;
  for (int b = 0; b < 50; ++b) {
    output.clear();
    filter.process(input, output);
    passed += output.midi.size();
  }
  EXPECT_EQ(counter.stop(), 0u);
  // Guards against a hollow pass: a filter that dropped everything would not allocate either.
  EXPECT_GT(passed, 0u);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
