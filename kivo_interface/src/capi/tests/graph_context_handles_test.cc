// Graph contexts through the public C interface: processor-name, JSON and
// effect-file handles, their preparation, processing, parameter changes,
// graph replacement, encrypted state and refusals.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/resource_finder/file_resource_finder.h"
#include "audio_effect/src/audio_sdk/music_dsp_effect/tests/graph_json_fixture.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"
#include "audio_effect/src/utils/resource_pack/pack_cipher.h"
#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "kivo_interface/src/capi/ae_compressor.h"
#include "kivo_interface/src/capi/tests/host_log.h"
#include "kivocore/kivo_core.h"
#include "music_dsp/core/block.h"
#include "music_dsp/processors/processor_factory.h"

namespace {

using kivotest::gainMixerGraph;
using kivotest::PrintLogCapture;
using nlohmann::json;
using Signal = std::vector<std::vector<float>>;

// Judges graph handles by the status codes, log lines and samples that the C calls give back. A
// Handle is created, prepared with a sample rate and a maximum block, changed through properties,
// and fed Signal buffers, which hold one float vector per channel. Preparation has to come before
// processing, and a graph may be replaced between blocks. Expected samples are computed in the
// test or come from a second handle, from sox, or from a processor called directly. Log captures
// and the resource finder are shared beyond a single handle, so tests clear the capture before a
// judged call and give archive entries distinct names.
constexpr uint32_t kRate = 48000;
constexpr int32_t kMaxBlock = 512;

// Matches a substring in any captured line, so a line left by an earlier call can satisfy it.
// Tests call Clear first where the same text could already be there.
bool logged(const std::string& text) {
  for (const std::string& line : PrintLogCapture::Texts()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// One handle, closed when the test ends.
class Handle {
 public:
  // A failed creation is recorded, not asserted, so that the test decides what status it expects.
  // Check status() before relying on the other calls.
  Handle(KIVOCoreIdentify identify, void* parameter) {
    status_ = KIVOCoreCreateHandleByIdentify(&handle_, identify, parameter);
  }
  ~Handle() { KIVOCoreDestroyHandle(handle_); }
  // The destructor destroys handle_, so a copy would lead to the same handle being destroyed
  // twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  int32_t status() const { return status_; }
  KIVOCoreHandle get() const { return handle_; }

  int32_t set(int32_t id, int32_t type, void* data, uint32_t length) {
    // The id goes into the record as well as into the call. Type and length are passed on as
    // given, which lets tests announce a wrong type or a length shorter than the record.
    property prop{type, id, 0, data, length};
    return KIVOCoreSetProperty(handle_, static_cast<KIVOCorePropertyId>(id), &prop);
  }
  template <typename Record>
  int32_t set(int32_t id, Record record) {
    // The record is taken by value so that callers can pass a temporary; its address is valid
    // until this function returns. The full size is sent with type 0, so tests of short records
    // use the four-argument form instead.
    return set(id, 0, &record, sizeof(record));
  }
  int32_t prepare(uint32_t rate = kRate, int32_t block = kMaxBlock) {
    return set(KIVOCorePropertyId_Prepare, audioProcessorPrepareParameter{rate, block});
  }

  // Planar processing of in into out; out keeps its own shape.
  int32_t process(Signal& in, Signal& out, size_t start, size_t n) {
    // Both blocks begin at the same frame offset, start, which must lie within each channel. out
    // needs at least one channel, because its first one supplies the output length.
    std::vector<float*> inPointers;
    std::vector<float*> outPointers;
    for (auto& channel : in) inPointers.push_back(channel.data() + start);
    for (auto& channel : out) outPointers.push_back(channel.data() + start);
    audioBuffer inBuffer{static_cast<uint32_t>(in.size()), static_cast<uint32_t>(n), 0,
                         inPointers.data()};
    // The output announces all the room it has from start on, not n. With n = 512 and an output of
    // 256 frames the library is told 256, which is how the refusal of a too short output is
    // reached.
    audioBuffer outBuffer{static_cast<uint32_t>(out.size()),
                          static_cast<uint32_t>(out[0].size() - start), 0, outPointers.data()};
    audioBlock inBlock{KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
    audioBlock outBlock{KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
    return KIVOCoreProcess(handle_, &inBlock, &outBlock);
  }
  // The whole signal in the given block lengths (cycled).
  Signal run(Signal in, const std::vector<size_t>& blocks, size_t outChannels = 0) {
    // in is a copy because process takes mutable channels. outChannels 0 means as many outputs as
    // inputs. The signal needs at least one channel, and output samples the library leaves alone
    // stay 0.
    Signal out(outChannels == 0 ? in.size() : outChannels, std::vector<float>(in[0].size()));
    size_t b = 0;
    for (size_t start = 0; start < in[0].size(); ++b) {
      // The last block is cut to what remains: 1024 frames in blocks of 480 run as 480, 480 and
      // 64. A block length of 0 would leave start where it is and the loop would not end.
      const size_t n = std::min(blocks[b % blocks.size()], in[0].size() - start);
      EXPECT_EQ(process(in, out, start, n), 0);
      start += n;
    }
    return out;
  }

 private:
  KIVOCoreHandle handle_ = nullptr;
  int32_t status_ = -1;
};

Signal speech() {
  const auto spoken = kivo_test::Speak("Graphs render speech one block at a time", "graph.wav");
  if (!spoken.readable) return {};
  std::vector<float> right(spoken.samples.size());
  // The right channel is the left one inverted and halved, so a graph that swaps the channels or
  // copies one over the other cannot pass a comparison.
  for (size_t i = 0; i < right.size(); ++i) right[i] = -0.5f * spoken.samples[i];
  return {spoken.samples, right};
}

Signal noise(size_t channels, size_t n) {
  // The fixed seed makes repeated calls with the same shape return identical samples. Channels are
  // filled one after the other from a single sequence, so they differ from each other.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  Signal signal(channels, std::vector<float>(n));
  for (auto& channel : signal) {
    for (float& x : channel) x = uniform(random);
  }
  return signal;
}

float normalisedGain(float db) {
  // Asks the processor's own first parameter to do the conversion, so the tests need not repeat
  // its range or curve.
  auto gain = Quillmar::MusicDSP::Processors::ProcessorFactory::build("Gain",
                                                                      std::vector<std::string>{});
  return gain->getParameters()[0].plainToNormalised(db);
}

std::vector<uint8_t> encrypt(const std::string& text) {
  // The state check in the effect file test deciphers with the same PackCipher(128) setting, so
  // the two have to change together.
  return ostrel::PackCipher(128).encrypt(
      {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// An effect file: the files zipped without compression, then enciphered.
std::vector<uint8_t> effectFile(const std::string& folder,
                                const std::vector<std::pair<std::string, std::string>>& files) {
  const auto dir = kivo_test::ScratchDir(folder);
  std::string names;
  for (const auto& [name, content] : files) {
    // The stream is a temporary, closed at the end of this statement, so the content is on disk
    // before zip reads it.
    std::ofstream(dir / name, std::ios::binary) << content;
    names += " " + name;
  }
  // Folder and file names enter the shell command unquoted and must contain no spaces or shell
  // characters. zip adds to an archive that already exists, so each call here uses a folder name
  // of its own.
  const std::string command = "cd " + dir.string() + " && zip -q -0 pack.zip" + names;
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream zip(dir / "pack.zip", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(zip)), std::istreambuf_iterator<char>());
  return encrypt(bytes);
}

std::string config(const std::string& type, const std::string& resFile) {
  // The tests give res_file the name of the archive entry that holds the graph text. Going through
  // the JSON library keeps the quoting right for any name.
  return json{{"type", type}, {"res_file", resFile}}.dump();
}

double rmsDb(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  // Takes the half-open range from..to, which must not be empty because its length is the divisor.
  // The tiny addend keeps the logarithm finite: silence gives -300 dB, and a constant 0.5 gives
  // about -6.02 dB.
  return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
}

TEST(GraphContextHandles, GainPassesSpeechBitForBitInAnyBlockLengths) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng missing";
  const Signal input = speech();
  ASSERT_FALSE(input.empty());
  std::mt19937 random(3);
  std::vector<size_t> randomBlocks(64);
  // Gives lengths from 1 to 512: never 0, which would stall run, and never above the prepared
  // maximum, which would be refused.
  for (size_t& n : randomBlocks) n = 1 + random() % kMaxBlock;
  for (const std::vector<size_t>& blocks :
       {std::vector<size_t>{512}, std::vector<size_t>{480}, randomBlocks}) {
    Handle gain(KIVOCoreIdentify_Gain, nullptr);
    ASSERT_EQ(gain.status(), 0);
    ASSERT_EQ(gain.prepare(), 0);
    // Compares floats for exact equality, so even a rounding difference at a block boundary fails.
    // This relies on a new Gain handle standing at 0 dB.
    EXPECT_EQ(gain.run(input, blocks), input) << "first block " << blocks[0];
  }
}

TEST(GraphContextHandles, NormalisedAndPlainChangesReachTheGain) {
  const Signal input = noise(2, 19200);
  const float expected = std::pow(10.0f, -6.0f / 20.0f);
  // The same change in two forms. The normalised event carries its value in the third field and no
  // name; the plain one carries decibels in the fourth field and names the processor.
  parameterEvent normalised{0, 0, normalisedGain(-6.0f), 0.0f, nullptr};
  parameterEvent plain{0, 0, 0.0f, -6.0f, "Gain"};
  for (auto [id, event] : {std::pair{KIVOCorePropertyId_ParameterChange, normalised},
                           std::pair{KIVOCorePropertyId_PlainParameterChange, plain}}) {
    Handle gain(KIVOCoreIdentify_Gain, nullptr);
    ASSERT_EQ(gain.prepare(), 0);
    ASSERT_EQ(gain.set(id, event), 0);
    const Signal out = gain.run(input, {512});
    // 20 ms of smoothing is settled to 1e-4 after 300 ms.
    for (size_t c = 0; c < 2; ++c) {
      // 14400 frames are 300 ms at 48 kHz, which leaves the last 4800 frames of each channel to
      // compare. The expected factor for -6 dB is about 0.5012.
      for (size_t i = 14400; i < input[c].size(); ++i) {
        ASSERT_NEAR(out[c][i], input[c][i] * expected, 1e-4) << "property " << id << " at " << i;
      }
    }
  }
}

TEST(GraphContextHandles, SoxGainAgreesWithPropertyChange) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng missing";
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox missing";
  const auto spoken = kivo_test::Speak("Six decibels down", "down.wav");
  ASSERT_TRUE(spoken.readable);
  const std::string soxed = kivo_test::ScratchFile("down_sox.wav");
  // Asking sox for 32-bit float output avoids rounding the reference to 16 bits, which would use
  // up part of the 1e-4 tolerance.
  const std::string command =
      "sox -q " + spoken.path + " -e floating-point -b 32 " + soxed + " gain -6";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream file(soxed, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The data chunk is searched for because a float WAV file may carry further chunks before it, so
  // its offset is not fixed.
  const size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  // Skips the four-letter id and the four-byte size, then takes the rest of the file as samples.
  // With the id at byte 50 of a 458-byte file that is 400 bytes, or 100 floats. It relies on the
  // data chunk being the last one.
  std::vector<float> reference((bytes.size() - data - 8) / 4);
  std::memcpy(reference.data(), bytes.data() + data + 8, reference.size() * 4);

  Handle gain(KIVOCoreIdentify_Gain, nullptr);
  ASSERT_EQ(gain.prepare(static_cast<uint32_t>(spoken.rate)), 0);
  ASSERT_EQ(gain.set(KIVOCorePropertyId_PlainParameterChange,
                     parameterEvent{0, 0, 0.0f, -6.0f, "Gain"}),
            0);
  // The mono speech is given to both channels of the graph; channel 0 is the one compared with
  // sox.
  const Signal out = gain.run({spoken.samples, spoken.samples}, {512});
  // The first 300 ms are left out because the gain is still gliding from 0 dB there, while sox
  // applies -6 dB from the first sample. At a rate of 22050 this skips 6615 frames.
  const size_t settled = static_cast<size_t>(spoken.rate) * 3 / 10;
  ASSERT_EQ(reference.size(), spoken.samples.size());
  for (size_t i = settled; i < reference.size(); ++i) ASSERT_NEAR(out[0][i], reference[i], 1e-4);
}

TEST(GraphContextHandles, ChannelCountsOfBlocksAndGraph) {
  const Signal stereo = noise(2, 1024);
  {
    Handle gain(KIVOCoreIdentify_Gain, nullptr);
    ASSERT_EQ(gain.prepare(), 0);
    const Signal mono = gain.run(stereo, {512}, 1);  // 2 -> 1: channel 0 only
    EXPECT_EQ(mono[0], stereo[0]);
  }
  {
    Handle gain(KIVOCoreIdentify_Gain, nullptr);
    ASSERT_EQ(gain.prepare(), 0);
    Signal in = {stereo[0]};
    // 9.0 lies far outside the noise range of -0.5 to 0.5, so a sample the library wrote cannot be
    // mistaken for one it left alone.
    Signal out(2, std::vector<float>(1024, 9.0f));
    ASSERT_EQ(gain.process(in, out, 0, 512), 0);  // 1 -> 2: output channel 1 untouched
    EXPECT_TRUE(std::equal(out[0].begin(), out[0].begin() + 512, stereo[0].begin()));
    EXPECT_TRUE(std::all_of(out[1].begin(), out[1].end(), [](float x) { return x == 9.0f; }));
  }
  {
    // A mono block into a graph that mixes its 2 inputs to 1: it sounds
    // as the same channel with a silent second one, block after block.
    const std::string text = gainMixerGraph(0.0, 1);
    resourceParameter parameter{text.c_str(), 0, nullptr};
    Handle mono(KIVOCoreIdentify_GraphFromJsonText, &parameter);
    Handle silentRight(KIVOCoreIdentify_GraphFromJsonText, &parameter);
    ASSERT_EQ(mono.status(), 0);
    ASSERT_EQ(mono.prepare(), 0);
    ASSERT_EQ(silentRight.prepare(), 0);
    // The explicit zero channel is the reference for what a missing input channel must sound like.
    // The last argument asks for one output channel, to match the mono handle.
    const Signal expected = silentRight.run({stereo[0], std::vector<float>(1024)}, {512}, 1);
    EXPECT_EQ(mono.run({stereo[0]}, {512}), expected);
    // Two silent outputs would also be equal, so the level is checked to show that something
    // sounded.
    EXPECT_GT(rmsDb(expected[0], 0, 1024), -20.0);
  }
  {
    // Three channels into a 2-channel graph: the third passes nothing in and
    // gets nothing out.
    Handle gain(KIVOCoreIdentify_Gain, nullptr);
    ASSERT_EQ(gain.prepare(), 0);
    Signal in = noise(3, 512);
    Signal out(3, std::vector<float>(512, 9.0f));
    ASSERT_EQ(gain.process(in, out, 0, 512), 0);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);
    EXPECT_TRUE(std::all_of(out[2].begin(), out[2].end(), [](float x) { return x == 9.0f; }));
  }
  {
    // Above the library's 32 channels, an input or output block is refused
    // with its line and its output left alone; 32 are taken.
    Handle gain(KIVOCoreIdentify_Gain, nullptr);
    ASSERT_EQ(gain.prepare(), 0);
    PrintLogCapture capture;
    // The first two rows exceed the limit on one side each, so input and output are checked
    // separately. The last row stands exactly on the limit and must pass.
    for (auto [inChannels, outChannels, status] :
         {std::tuple<size_t, size_t, int32_t>{65, 2, 100001}, {2, 65, 100001}, {32, 32, 0}}) {
      SCOPED_TRACE(::testing::Message() << inChannels << " in, " << outChannels << " out");
      Signal in = noise(inChannels, 64);
      Signal out(outChannels, std::vector<float>(64, 9.0f));
      capture.Clear();
      EXPECT_EQ(gain.process(in, out, 0, 64), status);
      // Works in both directions: the line must appear with a refusal and must be absent when 32
      // channels are accepted.
      EXPECT_EQ(logged("at most 32 are taken"), status != 0);
      if (status != 0) {
        EXPECT_TRUE(std::all_of(out[0].begin(), out[0].end(), [](float x) { return x == 9.0f; }));
      }
    }
  }
}

TEST(GraphContextHandles, InterleavedBlocksAreReadAndWrittenWithTheirStride) {
  Handle gain(KIVOCoreIdentify_Gain, nullptr);
  ASSERT_EQ(gain.prepare(), 0);
  const Signal planar = noise(2, 256);
  std::vector<float> interleaved(512);
  for (size_t i = 0; i < 256; ++i) {
    // Frame i occupies places 2i and 2i + 1, so frame 3 lies at 6 and 7.
    interleaved[2 * i] = planar[0][i];
    interleaved[2 * i + 1] = planar[1][i];
  }
  std::vector<float> result(512, 0.0f);
  // An interleaved buffer has one run of samples, so its channel table holds a single pointer
  // although the buffer announces two channels.
  float* inData = interleaved.data();
  float* outData = result.data();
  // The length is counted in frames per channel: 256 here, for 512 floats. The third field, 1,
  // marks the buffer as interleaved.
  audioBuffer in{2, 256, 1, &inData};
  audioBuffer out{2, 256, 1, &outData};
  audioBlock inBlock{KIVOCoreDataType_AudioBuffer, 1, &in};
  audioBlock outBlock{KIVOCoreDataType_AudioBuffer, 1, &out};
  ASSERT_EQ(KIVOCoreProcess(gain.get(), &inBlock, &outBlock), 0);
  EXPECT_EQ(result, interleaved);
}

// A preparation above the limits of kivo_core.h is refused before the graph
// sizes anything from it, and the handle keeps its earlier preparation.
TEST(GraphContextHandles, PreparationsAboveTheLimitsAreRefusedBeforeAllocating) {
  Handle gain(KIVOCoreIdentify_Gain, nullptr);
  ASSERT_EQ(gain.prepare(), 0);
  Signal in = noise(2, kMaxBlock);
  Signal out(2, std::vector<float>(kMaxBlock));
  // Each pair breaks one limit and keeps the other value ordinary, so a refusal can be put down to
  // that value. The pairs with one above the limit check the boundary itself.
  const std::pair<uint32_t, int32_t> refused[] = {
      {kRate, 2147483647},          {kRate, 100000000},       {kRate, 1 << 28},
      {kRate, KIVOCORE_MAX_BLOCK_SIZE + 1}, {4294967295u, kMaxBlock},
      {KIVOCORE_MAX_SAMPLE_RATE + 1, kMaxBlock},
  };
  for (auto [rate, block] : refused) {
    for (int32_t id : {KIVOCorePropertyId_Prepare, KIVOCorePropertyId_GraphPrepare}) {
      // Counting begins right before the refused call. Buffers sized for the requested block would
      // show up here as extra allocations.
      kivo_test::AllocationCounter counter;
      EXPECT_EQ(gain.set(id, audioProcessorPrepareParameter{rate, block}),
                KIVOCoreStatus_InvalidArgument)
          << rate << " " << block;
      EXPECT_LT(counter.stop(), 16u) << "only the log line, " << rate << " " << block;
      // A full block at the earlier maximum still has to run, which shows that the refused values
      // replaced nothing.
      EXPECT_EQ(gain.process(in, out, 0, kMaxBlock), 0) << rate << " " << block;
    }
  }
  // The limits are inclusive: both maxima together are accepted.
  EXPECT_EQ(gain.prepare(KIVOCORE_MAX_SAMPLE_RATE, KIVOCORE_MAX_BLOCK_SIZE), 0);
}

TEST(GraphContextHandles, RefusalsAndTheirLogLines) {
  PrintLogCapture capture;
  Handle gain(KIVOCoreIdentify_Gain, nullptr);
  Signal in = noise(2, 1024);
  Signal out(2, std::vector<float>(1024));
  // Nothing has prepared this handle yet, so this has to stay ahead of the first successful
  // prepare in the test.
  EXPECT_EQ(gain.process(in, out, 0, 512), KIVOCoreStatus_GraphNotPrepared);
  EXPECT_TRUE(logged("need prepare before process..."));

  // Records shorter than their layout, and preparations that could never run.
  audioProcessorPrepareParameter prepare{kRate, kMaxBlock};
  // One byte short of the layout is enough for a refusal. The values inside are valid, so the
  // length is the cause.
  EXPECT_EQ(gain.set(KIVOCorePropertyId_Prepare, 0, &prepare, sizeof(prepare) - 1),
            KIVOCoreStatus_InvalidArgument);
  for (auto [rate, block] : {std::pair{0u, 512}, std::pair{kRate, 0}, std::pair{kRate, -4}}) {
    EXPECT_EQ(gain.prepare(rate, block), KIVOCoreStatus_InvalidArgument) << rate << " " << block;
  }
  parameterEvent event{0, 0, 0.5f, 0.0f, "Gain"};
  for (int32_t id : {KIVOCorePropertyId_ParameterChange, KIVOCorePropertyId_PlainParameterChange}) {
    // Cutting eight bytes takes away the end of the record, where the name pointer lies on a
    // 64-bit platform.
    EXPECT_EQ(gain.set(id, 0, &event, sizeof(event) - 8), KIVOCoreStatus_InvalidArgument);
  }
  resourceParameter shortRecord{"{}", 0, nullptr};
  // Eight bytes cover just the text pointer on a 64-bit platform, leaving the path count and the
  // path table outside the announced length.
  EXPECT_EQ(gain.set(KIVOCorePropertyId_GraphFromJsonText, 0, &shortRecord, 8),
            KIVOCoreStatus_InvalidArgument);

  ASSERT_EQ(gain.prepare(), 0);
  // The block of 512 is within the prepared maximum, so the 256 frames of output are the reason
  // for this refusal.
  Signal shortOut(2, std::vector<float>(256));
  EXPECT_EQ(gain.process(in, shortOut, 0, 512), KIVOCoreStatus_InvalidArgument);
  EXPECT_TRUE(logged("no enough space to hold output"));
  // This output has room for all 1024 frames, which leaves the block length, twice the prepared
  // 512, as the reason.
  Signal longOut(2, std::vector<float>(1024));
  EXPECT_EQ(gain.process(in, longOut, 0, 1024), KIVOCoreStatus_InvalidArgument)
      << "longer than the prepared maximum";

  capture.Clear();
  EXPECT_EQ(gain.set(KIVOCorePropertyId_ParameterChange, parameterEvent{3, 0, 0.5f, 0, nullptr}),
            KIVOCoreStatus_ParameterRefused);
  EXPECT_TRUE(logged("parameter change: 3 0 0.500000"));
  // The two property ids log refused changes in different words, so each has its own expected
  // line. The numbers are printed with six decimals.
  EXPECT_EQ(gain.set(KIVOCorePropertyId_PlainParameterChange,
                     parameterEvent{0, 0, 0, -6.0f, "NoSuchProcessor"}),
            KIVOCoreStatus_ParameterRefused);
  EXPECT_TRUE(logged("parameter change failed: NoSuchProcessor 0 0 -6.000000"));
  // The processor name is right this time, so the refusal comes from the 99 in the second field.
  EXPECT_EQ(gain.set(KIVOCorePropertyId_PlainParameterChange,
                     parameterEvent{0, 99, 0, -6.0f, "Gain"}),
            KIVOCoreStatus_ParameterRefused);

  // Paths: a positive count needs a table and every entry.
  const std::string text = gainMixerGraph(0.0);
  const char* withNull[] = {nullptr};
  // Both rows claim one path: the first has no table at all, the second has a table whose single
  // entry is null.
  for (auto [count, table] : {std::pair<int32_t, const char**>{1, nullptr}, {1, withNull}}) {
    resourceParameter parameter{text.c_str(), count, table};
    KIVOCoreHandle handle = nullptr;
    EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_GraphFromJsonText,
                                             &parameter),
              KIVOCoreStatus_InvalidArgument);
    EXPECT_EQ(handle, nullptr);
    // The same record is also tried on a live handle, since creation and graph replacement both
    // accept it.
    EXPECT_EQ(gain.set(KIVOCorePropertyId_GraphFromJsonText, parameter),
              KIVOCoreStatus_InvalidArgument);
  }

  capture.Clear();
  KIVOCoreHandle handle = nullptr;
  // The parameter is an untyped mutable pointer, hence the cast; for this identify it is the
  // processor name itself and not a record.
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_GraphFromProcessorName,
                                           const_cast<char*>("NoSuchProcessor")),
            KIVOCoreStatus_ProcessorNotBuilt);
  EXPECT_TRUE(logged("[KIVO]: create processor failed, name NoSuchProcessor"));
  resourceParameter bad{"{not json", 0, nullptr};
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_GraphFromJsonText, &bad),
            KIVOCoreStatus_GraphNotBuilt);
  EXPECT_TRUE(logged("cannot create context from string, error: "));
  resourceParameter missing{"/no/such/graph.json", 0, nullptr};
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_GraphFromJsonFile, &missing),
            KIVOCoreStatus_FileUnreadable);
  EXPECT_TRUE(logged("invalid input path"));
}

TEST(GraphContextHandles, ProcessorSettingsOfProperty1001) {
  Handle gain(KIVOCoreIdentify_Gain, nullptr);
  ASSERT_EQ(gain.prepare(), 0);
  const Signal input = noise(2, 19200);
  const float expected = std::pow(10.0f, -6.0f / 20.0f);

  // 300 bytes hold one record; its name fills all 128 bytes of the first
  // copy only up to the NUL.
  std::vector<uint8_t> records(300, 0);
  audioProcessorParameter record{};
  std::strcpy(record.name, "Gain dB");
  record.value = -6.0f;
  record.minimum = -100.0f;
  record.maximum = 24.0f;
  record.power = 1.0f;
  std::memcpy(records.data(), &record, sizeof(record));
  EXPECT_EQ(gain.set(KIVOCorePropertyId_ProcessorParameters, KIVOCoreDataType_ProcessorParameters,
                     records.data(), 300),
            0);
  const Signal out = gain.run(input, {512});
  // Frame 19000 is about 396 ms into the signal, past the point where the gain has settled.
  EXPECT_NEAR(out[0][19000], input[0][19000] * expected, 1e-4);

  // A name without NUL is read to its 128th byte, never beyond.
  std::memset(record.name, 'x', sizeof(record.name));
  EXPECT_EQ(gain.set(KIVOCorePropertyId_ProcessorParameters, KIVOCoreDataType_ProcessorParameters,
                     &record, sizeof(record)),
            0);

  struct Case {
    const char* settings;
    int32_t status;
  };
  // Settings may be YAML or JSON text. A null or absent "parameters" entry is refused, whereas an
  // unknown name inside a valid one is accepted with 0.
  for (const Case& c : {Case{"parameters:\n  Gain dB: -3", 0}, Case{"{\"parameters\": null}", 110004},
                        Case{"{\"other\": 1}", 110004}, Case{"parameters: {Unknown: 1}", 0}}) {
    std::string text = c.settings;
    EXPECT_EQ(gain.set(KIVOCorePropertyId_ProcessorParameters, KIVOCoreDataType_Text, text.data(),
                       static_cast<uint32_t>(text.size() + 1)),
              c.status)
        << c.settings;
  }
  // The data is a full record, so the refusal comes from the type, which is neither the text type
  // nor the record type.
  EXPECT_EQ(gain.set(KIVOCorePropertyId_ProcessorParameters, KIVOCoreDataType_Float, &record,
                     sizeof(record)),
            KIVOCoreStatus_InvalidArgument);

  // A graph built from JSON has no processor to take settings.
  PrintLogCapture capture;
  const std::string text = gainMixerGraph(0.0);
  resourceParameter parameter{text.c_str(), 0, nullptr};
  Handle graph(KIVOCoreIdentify_GraphFromJsonText, &parameter);
  ASSERT_EQ(graph.status(), 0);
  // Building the graph may log lines of its own; clearing here makes the count below cover the
  // refused call alone.
  capture.Clear();
  EXPECT_EQ(graph.set(KIVOCorePropertyId_ProcessorParameters, KIVOCoreDataType_ProcessorParameters,
                      &record, sizeof(record)),
            KIVOCoreStatus_ParameterRefused);
  EXPECT_EQ(PrintLogCapture::Lines().size(), 1u);
}

// Before preparation nothing renders, so 1001 sets the processor at once
// and the first block plays the new gain; once prepared, the values reach
// the processor at the next block as parameter changes and glide there.
TEST(GraphContextHandles, Property1001AppliesAtOnceBeforePreparationAndBetweenBlocksAfter) {
  // With a constant input each output sample shows the gain at that moment. The target for -12 dB
  // is 0.5 * 0.2512, about 0.1256.
  const Signal input(1, std::vector<float>(kMaxBlock, 0.5f));
  const float target = 0.5f * std::pow(10.0f, -12.0f / 20.0f);
  std::string settings = "parameters: {Gain dB: -12}";
  for (const bool preparedFirst : {false, true}) {
    SCOPED_TRACE(preparedFirst);
    Handle gain(KIVOCoreIdentify_Gain, nullptr);
    // Exactly one of the two prepare calls runs in each pass, before or after the settings, so
    // their order is the one thing that differs.
    if (preparedFirst) {
      ASSERT_EQ(gain.prepare(), 0);
    }
    ASSERT_EQ(gain.set(KIVOCorePropertyId_ProcessorParameters, KIVOCoreDataType_Text,
                       settings.data(), static_cast<uint32_t>(settings.size() + 1)),
              0);
    if (!preparedFirst) {
      ASSERT_EQ(gain.prepare(), 0);
    }
    const Signal out = gain.run(input, {kMaxBlock});
    if (preparedFirst) {
      // The bound is 0.45. A gain set at once would give about 0.1256 here, so a first sample
      // above the bound proves that the glide has just begun.
      EXPECT_GT(out[0][0], 0.9f * 0.5f);  // the glide starts from 0 dB
      EXPECT_LT(out[0][kMaxBlock - 1], out[0][0]);
    } else {
      EXPECT_NEAR(out[0][0], target, 1e-5f);
    }
  }
}

// A typo in a parameter name or a choice text, or a number outside a
// parameter's range, reads as it always did (the answer stays 0: stored
// settings may rely on it), and one WARNING line per slip names the
// processor, the parameter, the text and what there is.
TEST(GraphContextHandles, TyposInSettingsAreWarnedAbout) {
  // One handle serves all the cases, so each is applied over the values the previous one left. The
  // expected warnings depend on the settings text and not on those values.
  Handle filter(KIVOCoreIdentify_Filter, nullptr);
  ASSERT_EQ(filter.prepare(), 0);
  const struct {
    const char* settings;
    std::vector<std::string> warnings;  // the texts each warning holds
  } cases[] = {
      {"parameters: {Filter Mode: Lowpass}",
       {"processor \"Filter\", parameter \"Filter Mode\": \"Lowpass\" is no choice",
        "\"AllPass\" is taken", "\"LowPass\", \"HighPass\""}},
      {"parameters: {Cutof Freq: 500, Filter Mode: HighPass}",
       {"processor \"Filter\" has no parameter \"Cutof Freq\"", "\"Cutoff Freq\""}},
      {"parameters: {Cutoff Freq: 99999}",
       {"processor \"Filter\", parameter \"Cutoff Freq\": 99999 is outside its range 20 to "
        "20000; 20000 is taken"}},
      {"parameters: {Filter Mode: LowPass, Cutoff Freq: 500}", {}},
      {"parameters: {Cutoff Freq: 20000}", {}},
  };
  for (const auto& c : cases) {
    PrintLogCapture capture;
    std::string text = c.settings;
    EXPECT_EQ(filter.set(KIVOCorePropertyId_ProcessorParameters, KIVOCoreDataType_Text,
                         text.data(), static_cast<uint32_t>(text.size() + 1)),
              0)
        << c.settings;
    std::vector<std::string> warnings;
    for (const auto& line : PrintLogCapture::Lines()) {
      // Level 5 is taken as the warning level; lines at other levels are ignored, so they do not
      // disturb the count.
      if (line.level == 5) warnings.push_back(line.text);
    }
    // Has to be an ASSERT, because warnings[0] is read below and would not exist if the expected
    // line were absent. The last two cases expect none, and 20000 among them shows that the top of
    // the range is allowed.
    ASSERT_EQ(warnings.size(), c.warnings.empty() ? 0u : 1u) << c.settings;
    for (const std::string& part : c.warnings) {
      EXPECT_NE(warnings[0].find(part), std::string::npos) << warnings[0];
    }
  }

  // The same in graph JSON.
  PrintLogCapture capture;
  const std::string graph =
      R"({"version": "12.2.2", "node_id": "f", "node_type": "processor_node",
          "processor_name": "Filter",
          "processor_state": {"version": "12.2.2", "parameters": {"Filter Mode": "Lowpass"}},
          "ports": {"input_audio_channels": [2], "output_audio_channels": [2]}})";
  resourceParameter parameter{graph.c_str(), 0, nullptr};
  Handle fromJson(KIVOCoreIdentify_GraphFromJsonText, &parameter);
  EXPECT_EQ(fromJson.status(), 0);
  EXPECT_TRUE(logged("processor \"Filter\", parameter \"Filter Mode\": \"Lowpass\" is no choice"));
}

// A graph that cannot be built says why in one ERROR line, naming the
// processor or the key at fault, and echoes the refused text in one DEBUG
// line; no part of the text reaches the host at any other level.
TEST(GraphContextHandles, ARefusedGraphSaysWhyInOneErrorLine) {
  const struct {
    const char* processor;
    const char* reason;
  } cases[] = {
    {"Fliter", "no processor exists with name `Fliter`"},
#ifndef KIVO_ANDROID_TRIM
    {"PitchCorrection",
     "Invalid state argument detected for processor: \"PitchCorrection\": it needs "
     "\"num_input_channels\""},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processor);
    // The line breaks and the indentation inside this raw string are part of the graph text, and
    // the echo check further down depends on them. Reindenting these lines breaks that check.
    const std::string graph = std::string(R"({"version": "12.2.2", "node_id": "refused",
        "node_type": "processor_node", "processor_name": ")") +
                              c.processor + R"(",
        "processor_state": {"version": "12.2.2", "parameters": {}},
        "ports": {"input_audio_channels": [2], "output_audio_channels": [2]}})";
    kivocore::testing_support::ScopedHostLog log;
    resourceParameter parameter{graph.c_str(), 0, nullptr};
    KIVOCoreHandle handle = nullptr;
    EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_GraphFromJsonText,
                                             &parameter),
              KIVOCoreStatus_GraphNotBuilt);
    std::vector<std::string> errors, echoes;
    for (const auto& line : log.lines()) {
      // The echo is looked for among the host's lines at level 4. Any other host line is searched
      // for "processor_state", a key of the refused text, to show that the text did not leak into
      // it.
      if (line.level == 4 && line.text.find("refused graph: ") != std::string::npos) {
        echoes.push_back(line.text);
      } else {
        EXPECT_EQ(line.text.find("processor_state"), std::string::npos) << line.text;
      }
    }
    // The print log is a second place where the text could appear, so it is searched for the key
    // as well. It is also where the error line, level 16, is expected.
    for (const auto& line : log.printLog()) {
      EXPECT_EQ(line.text.find("processor_state"), std::string::npos) << line.text;
      if (line.level == 16 && line.text.rfind("cannot create context", 0) == 0) {
        errors.push_back(line.text);
      }
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    ASSERT_EQ(echoes.size(), 1u);
    // The echo comes as one line: the line break of the graph text has become a space, which with
    // the eight spaces of indentation makes the nine between the two keys.
    EXPECT_NE(echoes[0].find(R"("node_id": "refused",         "node_type")"), std::string::npos)
        << echoes[0];
  }
#ifndef KIVO_ANDROID_TRIM
  // The key the line names, given as the guide shows it, builds the graph.
  const std::string graph = R"({"version": "12.2.2", "node_id": "pc",
      "node_type": "processor_node", "processor_name": "PitchCorrection",
      "processor_state": {"version": "12.2.2", "num_input_channels": 2, "parameters": {}},
      "ports": {"input_audio_channels": [2], "output_audio_channels": [2]}})";
  resourceParameter parameter{graph.c_str(), 0, nullptr};
  Handle built(KIVOCoreIdentify_GraphFromJsonText, &parameter);
  EXPECT_EQ(built.status(), 0);
#endif
}

// A path that names no regular file (a device that never ends, a FIFO
// without a writer, a folder), or a file above what it may hold, is refused
// on every route that takes a path with 130003 and a line naming the path,
// before a byte is read and without blocking; the handle keeps its graph.
TEST(GraphContextHandles, PathsThatNameNoRegularFileAreRefusedOnEveryRoute) {
  const std::filesystem::path dir = kivo_test::ScratchDir("no_regular_file");
  const std::string fifo = (dir / "fifo").string();
  // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a route that
  // opened it that way would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Sparse files above the graph text's and the effect file's bounds.
  const std::string bigText = (dir / "big.json").string();
  const std::string bigEffect = (dir / "big.effect").string();
  std::ofstream(bigText) << "{}";
  std::ofstream(bigEffect) << "{}";
  // Resizing sets the length without writing the content, so even the large file costs little.
  // Each is one byte over its bound: 16777217 and 268435457 bytes.
  std::filesystem::resize_file(bigText, (uint64_t{16} << 20) + 1);
  std::filesystem::resize_file(bigEffect, (uint64_t{256} << 20) + 1);
  const std::string text = gainMixerGraph(-6.0);
  const std::vector<uint8_t> file =
      effectFile("kept_graph", {{"config.json", config("preset", "kept_graph.json")},
                                {"kept_graph.json", text}});
  // The first field chooses the source: 1 for bytes in memory with their length, 0 for a path,
  // which the routes below pass with length 0.
  binaryContextCreateParameter fromEffect{1, file.data(), static_cast<int32_t>(file.size())};
  Handle effect(KIVOCoreIdentify_EffectFile, &fromEffect);
  ASSERT_EQ(effect.status(), 0);
  Handle gain(KIVOCoreIdentify_Gain, nullptr);
  ASSERT_EQ(gain.status(), 0);

  const struct {
    const char* route;
    std::string big;
    std::function<int32_t(const char*)> open;
  } routes[] = {
      {"identify 1", bigText,
       [](const char* path) {
         resourceParameter parameter{path, 0, nullptr};
         KIVOCoreHandle handle = nullptr;
         const int32_t status =
             KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_GraphFromJsonFile, &parameter);
         // The handle starts as null and is destroyed whatever the status was, so a route that
         // wrongly succeeded would not leak it.
         KIVOCoreDestroyHandle(handle);
         return status;
       }},
      {"identify 2000", bigEffect,
       [](const char* path) {
         binaryContextCreateParameter parameter{0, path, 0};
         KIVOCoreHandle handle = nullptr;
         const int32_t status =
             KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_EffectFile, &parameter);
         KIVOCoreDestroyHandle(handle);
         return status;
       }},
      {"property 1002", bigText,
       [&](const char* path) {
         // This route and the reload route below act on the handles made above, captured by
         // reference. Those handles have to outlive the table.
         return gain.set(KIVOCorePropertyId_GraphFromJsonFile,
                         resourceParameter{path, 0, nullptr});
       }},
      {"property 1301", bigEffect,
       [&](const char* path) {
         return effect.set(KIVOCorePropertyId_ReloadEffectFile,
                           binaryContextCreateParameter{0, path, 0});
       }},
  };
  PrintLogCapture capture;
  for (const auto& r : routes) {
    for (const std::string& path : {std::string("/dev/zero"), fifo, dir.string(), r.big}) {
      SCOPED_TRACE(std::string(r.route) + " " + path);
      // The same path is tried on every route, so without clearing, a line from an earlier route
      // could satisfy the check.
      capture.Clear();
      EXPECT_EQ(r.open(path.c_str()), KIVOCoreStatus_FileUnreadable);
      EXPECT_TRUE(logged(path));
    }
  }
  // Both handles still render their graphs.
  for (Handle* handle : {&effect, &gain}) {
    // Neither handle was prepared before the refusals. Preparing and rendering now shows that the
    // graph each was created with is still in place.
    ASSERT_EQ(handle->prepare(), 0);
    Signal input = noise(2, kMaxBlock);
    Signal output(2, std::vector<float>(kMaxBlock));
    EXPECT_EQ(handle->process(input, output, 0, kMaxBlock), 0);
  }
}

TEST(GraphContextHandles, TextFileAndEffectFileGiveTheSameOutput) {
  const std::string text = gainMixerGraph(-6.0);
  const std::string path = kivo_test::ScratchFile("gain_mixer.json");
  std::ofstream(path) << text;
  const std::vector<uint8_t> file =
      effectFile("same_output", {{"config.json", config("preset", "same_output.json")},
                                 {"same_output.json", text}});
  // The records hold bare pointers into text, path and file, so those three must stay alive and
  // unchanged until the last handle is created.
  resourceParameter fromText{text.c_str(), 0, nullptr};
  resourceParameter fromFile{path.c_str(), 0, nullptr};
  binaryContextCreateParameter fromEffect{1, file.data(), static_cast<int32_t>(file.size())};

  const Signal input = noise(2, 4096);
  Signal first;
  for (auto [identify, parameter] :
       {std::pair<KIVOCoreIdentify, void*>{KIVOCoreIdentify_GraphFromJsonText, &fromText},
        {KIVOCoreIdentify_GraphFromJsonFile, &fromFile},
        {KIVOCoreIdentify_EffectFile, &fromEffect}}) {
    Handle handle(identify, parameter);
    ASSERT_EQ(handle.status(), 0) << identify;
    ASSERT_EQ(handle.prepare(), 0);
    const Signal out = handle.run(input, {512});
    // The first route supplies the reference for the other two. Its level is checked too, because
    // three equal but wrong outputs would otherwise pass. A tolerance of 0.01 dB over the whole
    // signal leaves no room for a glide from 0 dB.
    if (first.empty()) {
      first = out;
      EXPECT_NEAR(rmsDb(out[0], 0, 4096) - rmsDb(input[0], 0, 4096), -6.0, 0.01);
    } else {
      EXPECT_EQ(out, first) << identify;
    }
  }
}

TEST(GraphContextHandles, EffectFilesTheirRefusalsRegistrationAndState) {
  const std::string text = gainMixerGraph(0.0);
  auto create = [](const std::vector<uint8_t>& bytes, KIVOCoreHandle* handle) {
    binaryContextCreateParameter parameter{1, bytes.data(), static_cast<int32_t>(bytes.size())};
    return KIVOCoreCreateHandleByIdentify(handle, KIVOCoreIdentify_EffectFile, &parameter);
  };
  KIVOCoreHandle handle = nullptr;
  // These four archives divide the refusals: a missing config or graph entry counts as unreadable,
  // while a config that is present but has another type or broken JSON means the graph was not
  // built.
  EXPECT_EQ(create(effectFile("not_preset", {{"config.json", config("instrument", "g.json")},
                                             {"g.json", text}}),
                   &handle),
            KIVOCoreStatus_GraphNotBuilt);
  EXPECT_EQ(create(effectFile("no_config", {{"g.json", text}}), &handle),
            KIVOCoreStatus_FileUnreadable);
  EXPECT_EQ(create(effectFile("no_graph", {{"config.json", config("preset", "absent.json")}}),
                   &handle),
            KIVOCoreStatus_FileUnreadable);
  EXPECT_EQ(create(effectFile("bad_config", {{"config.json", "[1, 2"}, {"g.json", text}}),
                   &handle),
            KIVOCoreStatus_GraphNotBuilt);
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>{}, std::vector<uint8_t>(15, 1), encrypt("")}) {
    EXPECT_EQ(create(bytes, &handle), KIVOCoreStatus_FileUnreadable) << bytes.size();
  }
  binaryContextCreateParameter missingPath{0, "/no/such/effect.bin", 0};
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_EffectFile, &missingPath),
            KIVOCoreStatus_FileUnreadable);

  // The archive is registered under its "res_file" name; the entries it
  // brings are found through the shared finder.
  auto& finder = ostrel::FileResourceFinder::getInstance();
  const auto first = effectFile("first", {{"config.json", config("preset", "reg_first.json")},
                                          {"reg_first.json", text},
                                          {"first_extra.txt", "one"}});
  const auto second = effectFile("second", {{"config.json", config("preset", "reg_second.json")},
                                            {"reg_second.json", text},
                                            {"first_extra.txt", "two"}});
  binaryContextCreateParameter one{1, first.data(), static_cast<int32_t>(first.size())};
  Handle a(KIVOCoreIdentify_EffectFile, &one);
  // The second handle comes from the same bytes, so its archive name is already registered.
  // Creation must still succeed.
  Handle b(KIVOCoreIdentify_EffectFile, &one);
  ASSERT_EQ(a.status(), 0);
  ASSERT_EQ(b.status(), 0);
  EXPECT_TRUE(finder.existsInZip("reg_first.json"));
  // False means that the name was already taken, which confirms the registration made by the
  // handles.
  EXPECT_FALSE(finder.addZipDataUnlessExists("reg_first.json", first.data(), first.size()));
  // Reloading a with another archive registers that archive's name as well. Handle b keeps the
  // first graph and is used for the state below.
  EXPECT_EQ(a.set(KIVOCorePropertyId_ReloadEffectBuffer,
                  binaryContextCreateParameter{1, second.data(), static_cast<int32_t>(second.size())}),
            0);
  EXPECT_TRUE(finder.existsInZip("reg_second.json"));
  EXPECT_EQ(a.set(KIVOCorePropertyId_ReloadEffectBuffer, 0, &one, sizeof(one) - 4),
            KIVOCoreStatus_InvalidArgument);

  // The encrypted state deciphers to the current graph's state.
  property state{};
  // Reading this property id returns the encrypted state, although writing the same id prepares
  // the handle.
  ASSERT_EQ(KIVOCoreGetPropertyById(b.get(), KIVOCorePropertyId_Prepare, &state), 0);
  ASSERT_NE(state.data, nullptr);
  const auto plain = ostrel::PackCipher(128).decrypt(
      {static_cast<const uint8_t*>(state.data), state.dataLength});
  ASSERT_TRUE(plain.has_value());
  const json described = json::parse(plain->begin(), plain->end());
  EXPECT_EQ(described["node_type"], "graph_container_node");
  // The two nodes are those of the graph from gainMixerGraph, which shows that the state describes
  // the loaded graph and not an empty container.
  EXPECT_EQ(described["nodes"].size(), 2u);
  // The library filled this property, so the library releases it. plain and described hold their
  // own data and do not depend on it.
  KIVOCoreDestroyProperty(&state);

  // Property 1300 installs an encrypted graph text.
  const auto quieter = encrypt(gainMixerGraph(-20.0));
  EXPECT_EQ(b.set(KIVOCorePropertyId_EncryptedGraph, 0, const_cast<uint8_t*>(quieter.data()),
                  static_cast<uint32_t>(quieter.size())),
            0);
  // The first seven bytes of a valid cipher text are not enough to decipher, so the answer is the
  // one for unreadable data and not for a bad graph.
  EXPECT_EQ(b.set(KIVOCorePropertyId_EncryptedGraph, 0, const_cast<uint8_t*>(quieter.data()), 7),
            KIVOCoreStatus_FileUnreadable);
}

TEST(GraphContextHandles, AReplacedGraphSoundsInTheNextBlock) {
  Handle gain(KIVOCoreIdentify_Gain, nullptr);
  ASSERT_EQ(gain.prepare(), 0);
  Signal in = noise(2, 1024);
  Signal out(2, std::vector<float>(1024));
  ASSERT_EQ(gain.process(in, out, 0, 512), 0);
  // Establishes that the first graph passes the signal at its own level, so the drop measured
  // later comes from the replacement.
  EXPECT_NEAR(rmsDb(out[0], 0, 512), rmsDb(in[0], 0, 512), 1e-6);
  const std::string silent = gainMixerGraph(-100.0);
  ASSERT_EQ(gain.set(KIVOCorePropertyId_GraphFromJsonText,
                     resourceParameter{silent.c_str(), 0, nullptr}),
            0);
  ASSERT_EQ(gain.process(in, out, 512, 512), 0);
  // The old graph fades out over 100 ms, so the second block is already
  // lower, and lower at its end than at its start.
  EXPECT_LT(rmsDb(out[0], 512, 1024), rmsDb(in[0], 512, 1024) - 0.05);
  // Compares the last 64 frames of the block with its first 64, to catch a level that dropped in
  // one step and then stayed there.
  EXPECT_LT(rmsDb(out[0], 960, 1024), rmsDb(out[0], 512, 576));
}

// The context writes straight into the host's output, after every graph has
// read the input: in place gives what separate buffers give, planar and
// interleaved, also while a replaced graph fades out (the fading graph reads
// the input after the current one has been rendered).
TEST(GraphContextHandles, InPlaceEqualsSeparateBuffersAlsoDuringACrossfade) {
  const Signal input = noise(2, 2048);
  const std::string quieter = gainMixerGraph(-12.0);
  for (const bool interleaved : {false, true}) {
    Handle separate(KIVOCoreIdentify_Gain, nullptr);
    Handle inPlace(KIVOCoreIdentify_Gain, nullptr);
    ASSERT_EQ(separate.prepare(), 0);
    ASSERT_EQ(inPlace.prepare(), 0);
    std::vector<float> separateOut, inPlaceOut;
    for (size_t start = 0; start < 2048; start += 256) {
      // Both handles get the new graph before the same block, the third of eight. A difference of
      // one block would make the two outputs differ through the fade alone.
      if (start == 512) {
        for (Handle* h : {&separate, &inPlace}) {
          ASSERT_EQ(h->set(KIVOCorePropertyId_GraphFromJsonText,
                           resourceParameter{quieter.c_str(), 0, nullptr}),
                    0);
        }
      }
      // The block as the host lays it out: two channels one after the
      // other, or frame by frame.
      std::vector<float> block(512);
      for (size_t i = 0; i < 256; ++i) {
        for (size_t c = 0; c < 2; ++c) {
          // Frame 10 of channel 1 goes to place 21 when interleaved and to 266 when planar.
          block[interleaved ? 2 * i + c : c * 256 + i] = input[c][start + i];
        }
      }
      std::vector<float> result(512, 9.0f);
      float* from[2] = {block.data(), block.data() + 256};
      float* to[2] = {result.data(), result.data() + 256};
      const int32_t flag = interleaved ? 1 : 0;
      audioBuffer in{2, 256, flag, from};
      audioBuffer out{2, 256, flag, to};
      // Uses the same pointer table as the input, so the library reads and writes the same memory.
      audioBuffer same{2, 256, flag, from};
      audioBlock inBlock{KIVOCoreDataType_AudioBuffer, 1, &in};
      audioBlock outBlock{KIVOCoreDataType_AudioBuffer, 1, &out};
      audioBlock sameBlock{KIVOCoreDataType_AudioBuffer, 1, &same};
      ASSERT_EQ(KIVOCoreProcess(separate.get(), &inBlock, &outBlock), 0);
      // Has to come after the separate call: it overwrites block, which is also the input of that
      // call.
      ASSERT_EQ(KIVOCoreProcess(inPlace.get(), &sameBlock, &sameBlock), 0);
      separateOut.insert(separateOut.end(), result.begin(), result.end());
      inPlaceOut.insert(inPlaceOut.end(), block.begin(), block.end());
    }
    EXPECT_EQ(inPlaceOut, separateOut) << (interleaved ? "interleaved" : "planar");
    // The crossfade is under way: the last block is quieter than the input.
    double inEnergy = 0.0, outEnergy = 0.0;
    // The last 512 samples are the final block of both channels, compared with input frames 1792
    // to 2047. Only 1536 of the 4800 fade frames have passed by then.
    for (size_t i = separateOut.size() - 512; i < separateOut.size(); ++i) {
      outEnergy += separateOut[i] * separateOut[i];
    }
    for (size_t i = 2048 - 256; i < 2048; ++i) {
      inEnergy += input[0][i] * input[0][i] + input[1][i] * input[1][i];
    }
    EXPECT_LT(outEnergy, inEnergy);
  }
}

TEST(GraphContextHandles, AECompressorAtIdentify113MatchesTheProcessor) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng missing";
  const Signal input = speech();
  ASSERT_FALSE(input.empty());
  Handle handle(KIVOCoreIdentify_AECompressor, nullptr);
  ASSERT_EQ(handle.status(), 0);
  ASSERT_EQ(handle.prepare(), 0);
  const Signal ours = handle.run(input, {512});

  AECompressor direct;
  direct.prepare({static_cast<double>(kRate), kMaxBlock});
  Quillmar::MusicDSP::Core::Block in(2, kMaxBlock);
  Quillmar::MusicDSP::Core::Block out(2, kMaxBlock);
  Signal expected(2, std::vector<float>(input[0].size()));
  for (size_t start = 0; start < input[0].size(); start += kMaxBlock) {
    // The last block may be shorter than the maximum. Its length is set on both blocks, matching
    // how run cuts the signal for the handle.
    const int n = static_cast<int>(std::min<size_t>(kMaxBlock, input[0].size() - start));
    in.context.num_samples = n;
    out.context.num_samples = n;
    for (int c = 0; c < 2; ++c) std::copy_n(&input[c][start], n, in.audio.getWritePointer(c, 0));
    direct.process(in, out);
    for (int c = 0; c < 2; ++c) std::copy_n(out.audio.getReadPointer(c, 0), n, &expected[c][start]);
  }
  // Exact equality requires the same rate, maximum block and block boundaries on both sides;
  // changing one of them here means changing it for the handle too.
  EXPECT_EQ(ours, expected);
  // A handle that passed the speech through unchanged would show that the processor does nothing,
  // which the equality above could not reveal.
  EXPECT_NE(ours, input) << "compressed at all";
}

TEST(GraphContextHandles, ProcessingAllocatesNothingAfterTheFirstBlock) {
  for (KIVOCoreIdentify identify : {KIVOCoreIdentify_Gain, KIVOCoreIdentify_AECompressor}) {
    Handle handle(identify, nullptr);
    ASSERT_EQ(handle.prepare(), 0);
    Signal in = noise(2, 4096);
    Signal out(2, std::vector<float>(4096));
    // The first block is left outside the count, so buffers may still be made there.
    ASSERT_EQ(handle.process(in, out, 0, 512), 0);
    // Sent before counting begins, so the change takes effect during the counted blocks and its
    // handling there must not allocate either.
    ASSERT_EQ(handle.set(KIVOCorePropertyId_ParameterChange,
                         parameterEvent{0, 1, 0.3f, 0.0f, nullptr}),
              0);
    // The host's records are made before counting; only their pointers move.
    float* inPointers[2];
    float* outPointers[2];
    audioBuffer inBuffer{2, 512, 0, inPointers};
    audioBuffer outBuffer{2, 512, 0, outPointers};
    audioBlock inBlock{KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
    audioBlock outBlock{KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
    kivo_test::AllocationCounter counter;
    // Counts seven blocks, starting at frames 512 to 3584. They call the C function directly,
    // because Handle::process builds vectors of pointers that would be counted as well.
    for (size_t start = 512; start + 512 <= 4096; start += 512) {
      for (size_t ch = 0; ch < 2; ++ch) {
        inPointers[ch] = in[ch].data() + start;
        outPointers[ch] = out[ch].data() + start;
      }
      ASSERT_EQ(KIVOCoreProcess(handle.get(), &inBlock, &outBlock), 0);
    }
    EXPECT_EQ(counter.stop(), 0u) << identify;
  }
}

}  // namespace
