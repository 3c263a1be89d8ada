// Effect handles driven through the public functions of kivo_core.h ("agc",
// the refusals of the effects the library does not hold) and, for the
// two-signal path, through the adapter with a stand-in echo effect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/agc/tests/speech_fixture.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"
#include "common_util/testing/allocation_counter_hooks.h"
#include "kivo_interface/src/capi/effect/kivo_core_effect.h"
#include "kivo_interface/src/capi/effect/tests/host_blocks.h"
#include "kivo_interface/src/capi/effect_adapter.h"
#include "kivo_interface/src/capi/tests/host_log.h"
#include "kivocore/kivo_core.h"

namespace {

using kivocore::testing_support::ScopedHostLog;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;

using Channels = std::vector<std::vector<float>>;

// The messages of the collected lines without their function and location
// prefixes (DEBUG lines carry both, ERROR lines the location).
std::vector<std::string> Messages(const ScopedHostLog& log) {
  std::vector<std::string> result;
  for (const auto& line : log.lines()) {
    // The offset 12 is the length of the tag with its trailing space, so the text starts right
    // behind it; a collected line is expected to carry the tag.
    std::string text = line.text.substr(line.text.find("[KIVO_CORE] ") + 12);
    const int prefixes = line.level == 4 ? 2 : line.level == 16 ? 1 : 0;
    // Only a bracket at the very start counts as a prefix, so "input data type wrong with [350]"
    // keeps its number. At level 4, "[f] [file] create handle by 302" loses both brackets in two
    // rounds.
    for (int p = 0; p < prefixes && !text.empty() && text[0] == '['; ++p) {
      text = text.substr(text.find("] ") + 2);
    }
    result.push_back(text);
  }
  return result;
}

// A host's audio: planar arrays, or one interleaved array behind data[0].
class HostAudio {
 public:
  // samples counts per channel, so 2 channels of 160 samples are two vectors of 160 planar or one
  // of 320 interleaved. The pointers are taken only once storage_ has its final size, because
  // growing it afterwards could leave them dangling.
  HostAudio(uint32_t channels, uint32_t samples, bool interleaved, float fill = 0.0f)
      : channels_(channels), interleaved_(interleaved) {
    if (interleaved) {
      storage_.assign(1, std::vector<float>(static_cast<size_t>(channels) * samples, fill));
      pointers_ = {storage_[0].data()};
    } else {
      storage_.assign(channels, std::vector<float>(samples, fill));
      for (auto& channel : storage_) pointers_.push_back(channel.data());
    }
    buffer_ = {channels, samples, interleaved ? 1 : 0, pointers_.data()};
  }
  // buffer_ points into pointers_, which points into storage_. A memberwise copy would describe
  // the samples of the object it was copied from.
  HostAudio(const HostAudio&) = delete;
  HostAudio& operator=(const HostAudio&) = delete;

  float& at(uint32_t c, uint32_t i) {
    // Interleaved samples lie frame by frame: with 2 channels, channel 1 of frame 3 is at 3 * 2 +
    // 1 = 7. The stride comes from channels_, not from buffer_, so a test may change the
    // descriptor without moving the samples.
    return interleaved_ ? storage_[0][static_cast<size_t>(i) * channels_ + c] : storage_[c][i];
  }
  audioBuffer* buffer() { return &buffer_; }
  // The returned record borrows buffer_, so this object has to outlive each call that uses it.
  // Passing another dataType yields a block whose label disagrees with its content, which the
  // refusal tests rely on.
  audioBlock block(int32_t dataType = KIVOCoreDataType_AudioBuffer) {
    return {dataType, 1, &buffer_};
  }

 private:
  uint32_t channels_;
  bool interleaved_;
  std::vector<std::vector<float>> storage_;
  std::vector<float*> pointers_;
  audioBuffer buffer_;
};

// Owns one handle for the length of a scope and keeps the creation status beside it, so that tests
// can look at a refused creation too. The refusal case relies on this: there the handle is still
// handed to the destroy call at scope end.
class EffectHandle {
 public:
  EffectHandle(int32_t identify, uint32_t rate, uint32_t channels) {
    audio3ACreateParameter format = {rate, channels};
    status_ = KIVOCoreCreateHandleByIdentify(&handle_, identify, &format);
  }
  ~EffectHandle() { KIVOCoreDestroyHandle(handle_); }
  // Two copies would destroy the same handle twice.
  EffectHandle(const EffectHandle&) = delete;
  EffectHandle& operator=(const EffectHandle&) = delete;
  KIVOCoreHandle get() const { return handle_; }
  int32_t status() const { return status_; }

 private:
  KIVOCoreHandle handle_ = nullptr;
  // Holds a value other than 0 until the creation call has answered, so an unset status cannot
  // pass for success.
  int32_t status_ = -1;
};

// Feeds the signal through KIVOCoreProcess in host blocks of the given
// lengths (cycled) and answers the output stream.
Channels ProcessStream(KIVOCoreHandle handle, const Channels& signal,
                       const std::vector<uint32_t>& blocks, bool interleaved_in = false,
                       bool interleaved_out = false) {
  // The channel count and the stream length are read from the signal itself, so it needs at least
  // one channel, and the other channels must be at least as long as the first.
  const uint32_t channels = static_cast<uint32_t>(signal.size());
  Channels result(channels);
  size_t at = 0;
  for (size_t call = 0; at < signal[0].size(); ++call) {
    // The last block is cut to what is left: 48000 samples in blocks of 441 make 108 full blocks
    // (47628 samples) and one of 372.
    const uint32_t n = static_cast<uint32_t>(
        std::min<size_t>(blocks[call % blocks.size()], signal[0].size() - at));
    // Fresh buffers of exactly n samples for each call: the output has no spare room, and in-place
    // processing touches this copy, not the caller's signal.
    HostAudio in(channels, n, interleaved_in), out(channels, n, interleaved_out);
    for (uint32_t c = 0; c < channels; ++c) {
      for (uint32_t i = 0; i < n; ++i) in.at(c, i) = signal[c][at + i];
    }
    audioBlock input = in.block(), output = {KIVOCoreDataType_AudioBuffer, 0, out.buffer()};
    // ASSERT_EQ cannot be used in a function that returns a value. After a failed call the loop
    // goes on and still appends n samples, so the result keeps the length of the signal.
    EXPECT_EQ(KIVOCoreProcess(handle, &input, &output), 0);
    for (uint32_t c = 0; c < channels; ++c) {
      for (uint32_t i = 0; i < n; ++i) result[c].push_back(out.at(c, i));
    }
    at += n;
  }
  return result;
}

std::vector<float> SecondHalf(const std::vector<float>& x) {
  // Leaves out the stretch in which the gain is still settling. For an odd length the half rounds
  // down at the start, so 5 samples give the last 3.
  return std::vector<float>(x.begin() + static_cast<long>(x.size() / 2), x.end());
}

std::vector<uint32_t> RandomBlocks() { return kivotest::RandomBlocks(1302); }

// Measured with 6 s of speech, over the second half: +5.8 to +6.0 dB for
// quiet speech at every format and block pattern; speech peaking at full
// scale gains about +1.6 dB and keeps its peaks below full scale.
TEST(EffectHandleAgc, RaisesQuietSpeechAndKeepsLoudSpeechUnclipped) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  for (uint32_t rate : {16000u, 44100u}) {
    // Pairs the two rates with the two channel counts: mono at 16 kHz, stereo at 44.1 kHz.
    const uint32_t channels = rate == 16000 ? 1 : 2;
    const std::vector<float> quiet = kivo_test::SpokenSpeech(static_cast<int>(rate), -40.0, 6.0);
    ASSERT_FALSE(quiet.empty());
    for (const std::vector<uint32_t>& blocks :
         {std::vector<uint32_t>{160}, {441}, {512}, RandomBlocks()}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, first block " + std::to_string(blocks[0]));
      // A new handle for each block pattern, because the gain adapts to what it has heard and
      // would otherwise carry over from the previous pattern.
      EffectHandle agc(KIVOCoreIdentify_Effect_AGC, rate, channels);
      ASSERT_EQ(agc.status(), 0);
      // Each channel gets the same speech, which is what makes the equality check between the two
      // outputs below meaningful.
      const Channels out = ProcessStream(agc.get(), Channels(channels, quiet), blocks);
      const double gain =
          kivo_test::RmsDb(SecondHalf(out[0])) - kivo_test::RmsDb(SecondHalf(quiet));
      // The bounds leave room around the measured gain of about 6 dB while still failing for an
      // effect that passes the speech through at 0 dB.
      EXPECT_GT(gain, 5.0);
      EXPECT_LT(gain, 9.5);
      if (channels == 2) {
        // Exact equality: equal channels must receive the same gain at each sample, so the stereo
        // image does not shift.
        EXPECT_EQ(out[1], out[0]);
      }
    }

    const std::vector<float> loud = kivo_test::SpokenSpeech(static_cast<int>(rate), 0.0, 6.0, true);
    EffectHandle agc(KIVOCoreIdentify_Effect_AGC, rate, channels);
    const Channels out = ProcessStream(agc.get(), Channels(channels, loud), {441});
    // The limit sits somewhat above the measured 1.6 dB. A gain like the one quiet speech receives
    // would break it.
    EXPECT_LT(kivo_test::RmsDb(SecondHalf(out[0])) - kivo_test::RmsDb(SecondHalf(loud)), 2.5);
    // Full scale is 1.0; the extra 0.02 tolerates a slight overshoot, not a clipped or runaway
    // signal.
    EXPECT_LE(kivo_test::Peak(out[0]), 1.02f);
  }
}

TEST(EffectHandleAgc, InterleavedBuffersAreReadAndWrittenInterleaved) {
  // 4410 samples are ten blocks of 441. The sides differ in both level and frequency, so swapped
  // channels or a wrong stride give a visibly different stream.
  std::vector<float> left(4410), right(4410);
  for (size_t i = 0; i < left.size(); ++i) {
    left[i] = 0.02f * std::sin(0.03f * static_cast<float>(i));
    right[i] = 0.3f * std::sin(0.11f * static_cast<float>(i));
  }
  const Channels signal{left, right};
  Channels reference;
  {
    // The planar run in both directions is the yardstick. Its handle ends with this scope, and
    // each layout below starts from a new one, so that all runs begin in the same state.
    EffectHandle agc(KIVOCoreIdentify_Effect_AGC, 44100, 2);
    reference = ProcessStream(agc.get(), signal, {441});
  }
  // Guards the comparison below: if both channels came out equal, exchanging them would go
  // unnoticed.
  EXPECT_NE(reference[0], reference[1]);
  // The three remaining pairings of input and output layout. The signal itself is the same, so the
  // results have to match sample for sample, not just closely.
  for (const auto& [in, out] : {std::pair{true, true}, {true, false}, {false, true}}) {
    EffectHandle agc(KIVOCoreIdentify_Effect_AGC, 44100, 2);
    EXPECT_EQ(ProcessStream(agc.get(), signal, {441}, in, out), reference) << in << out;
  }
}

// The input is processed in place, and only the N samples of each of the C
// channels that the effect answered are written into the output.
TEST(EffectHandleAgc, LargerOutputBufferKeepsItsTail) {
  EffectHandle agc(KIVOCoreIdentify_Effect_AGC, 16000, 1);
  // 480 samples are three 10 ms frames at 16 kHz. The output is larger in both directions, two
  // channels of 960 for a mono effect, and filled with 7.0 so that a stray write shows.
  HostAudio in(1, 480, false, 0.01f), out(2, 960, false, 7.0f);
  audioBlock input = in.block(), output = {KIVOCoreDataType_AudioBuffer, 0, out.buffer()};
  EXPECT_EQ(KIVOCoreProcess(agc.get(), &input, &output), 0);
  EXPECT_EQ(output.dataType, KIVOCoreDataType_AudioBuffer);
  // The block went in with count 0; a successful call sets it to 1.
  EXPECT_EQ(output.count, 1u);
  // The descriptor keeps the host's capacity. The number of valid samples is therefore not
  // reported here: the host has to take it from the length of its input.
  EXPECT_EQ(out.buffer()->numSamples, 960u);
  // The comparison is with in after the call, which by then holds the processed samples, so it
  // confirms both the in-place processing and the copy.
  for (uint32_t i = 0; i < 480; ++i) ASSERT_EQ(out.at(0, i), in.at(0, i)) << i;
  for (uint32_t i = 480; i < 960; ++i) ASSERT_EQ(out.at(0, i), 7.0f) << i;
  for (uint32_t i = 0; i < 960; ++i) ASSERT_EQ(out.at(1, i), 7.0f) << i;
}

// Each case breaks one thing about a good 16 kHz mono block; nothing of the
// output buffer may change and the input is only processed when every check
// before the effect has passed.
TEST(EffectHandleAgc, RefusedBlocks) {
  // call receives a handle and a good pair of buffers, breaks one thing and answers the status;
  // line is the single message the refusal has to log.
  struct Case {
    const char* what;
    std::function<int32_t(KIVOCoreHandle, HostAudio&, HostAudio&)> call;
    int32_t status;
    std::string line;
  };
  // Takes the blocks by value so that the cases can pass temporaries, while the call itself gets
  // addresses of named objects.
  const auto process = [](KIVOCoreHandle h, audioBlock input, audioBlock output) {
    return KIVOCoreProcess(h, &input, &output);
  };
  const std::vector<Case> cases = {
      {"null input",
       [](KIVOCoreHandle h, HostAudio&, HostAudio& out) {
         audioBlock output = {KIVOCoreDataType_AudioBuffer, 0, out.buffer()};
         return KIVOCoreProcess(h, nullptr, &output);
       },
       100001, "handle or inBlock or outBlock is null"},
      {"null output",
       [](KIVOCoreHandle h, HostAudio& in, HostAudio&) {
         audioBlock input = in.block();
         return KIVOCoreProcess(h, &input, nullptr);
       },
       100001, "handle or inBlock or outBlock is null"},
      {"output without buffer",
       [&](KIVOCoreHandle h, HostAudio& in, HostAudio&) {
         return process(h, in.block(), {50, 1, nullptr});
       },
       100001, "outAudioBuffer is null"},
      {"input without buffer",
       [&](KIVOCoreHandle h, HostAudio&, HostAudio& out) {
         return process(h, {50, 1, nullptr}, {KIVOCoreDataType_AudioBuffer, 0, out.buffer()});
       },
       100001, "input buffer invalid"},
      {"input of another data type",
       [&](KIVOCoreHandle h, HostAudio& in, HostAudio& out) {
         return process(h, in.block(KIVOCoreDataType_EchoInput), {KIVOCoreDataType_AudioBuffer, 0, out.buffer()});
       },
       100001, "input data type wrong with [350]"},
      {"input channel missing",
       [&](KIVOCoreHandle h, HostAudio& in, HostAudio& out) {
         // A shallow copy of the good descriptor whose only channel pointer is null. The counts
         // stay right, so the pointer itself must be what is refused, and in keeps its own
         // descriptor.
         float* none[1] = {nullptr};
         audioBuffer broken = *in.buffer();
         broken.data = none;
         return process(h, {50, 1, &broken}, {KIVOCoreDataType_AudioBuffer, 0, out.buffer()});
       },
       100001, "input buffer invalid"},
      {"more channels than created",
       [&](KIVOCoreHandle h, HostAudio&, HostAudio& out) {
         // A local stereo block replaces the mono input. Its very last sample is looked at after
         // the call, since processing would have happened in place and changed it.
         HostAudio stereo(2, 160, false, 0.25f);
         const int32_t status = process(h, stereo.block(), {KIVOCoreDataType_AudioBuffer, 0, out.buffer()});
         EXPECT_EQ(stereo.at(1, 159), 0.25f);
         return status;
       },
       100001, "input has 2 channels, the effect was created for 1"},
      {"output of another data type",
       [&](KIVOCoreHandle h, HostAudio& in, HostAudio& out) {
         return process(h, in.block(), {KIVOCoreDataType_Float, 1, out.buffer()});
       },
       100001, "output data type wrong with [0]"},
      {"output too short",
       [&](KIVOCoreHandle h, HostAudio& in, HostAudio& out) {
         audioBuffer shorter = *out.buffer();
         // One sample fewer than the 160 of the input, the smallest shortage there can be.
         shorter.numSamples = 159;
         return process(h, in.block(), {KIVOCoreDataType_AudioBuffer, 0, &shorter});
       },
       100001, "outAudioBuffer is insufficient"},
      {"output without channels",
       [&](KIVOCoreHandle h, HostAudio& in, HostAudio& out) {
         audioBuffer none = *out.buffer();
         none.numChannels = 0;
         return process(h, in.block(), {KIVOCoreDataType_AudioBuffer, 0, &none});
       },
       100001, "outAudioBuffer is insufficient"},
      {"output channel missing",
       [&](KIVOCoreHandle h, HostAudio& in, HostAudio& out) {
         float* none[1] = {nullptr};
         audioBuffer broken = *out.buffer();
         broken.data = none;
         return process(h, in.block(), {KIVOCoreDataType_AudioBuffer, 0, &broken});
       },
       100001, "outAudioBuffer is insufficient"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own handle, so a refusal cannot influence the next one. The log is opened
    // after the handle, which keeps the creation messages out of the exact comparison below.
    EffectHandle agc(KIVOCoreIdentify_Effect_AGC, 16000, 1);
    HostAudio in(1, 160, false, 0.01f), out(1, 160, false, 7.0f);
    ScopedHostLog log;
    EXPECT_EQ(c.call(agc.get(), in, out), c.status);
    EXPECT_THAT(Messages(log), ElementsAre(c.line));
    // The fill value must survive in the whole output, also in the cases where the output itself
    // is what was wrong.
    for (uint32_t i = 0; i < 160; ++i) ASSERT_EQ(out.at(0, i), 7.0f);
  }
}

// A loud tone in blocks that are not whole frames: every block comes back
// processed (the stream handled in whole frames, delayed by the adapter's
// latency), never as the host's own input.
TEST(EffectHandleAgc, BlocksOfAnyLengthComeBackProcessed) {
  // One second at 48 kHz. The level is high enough for the effect to alter the tone, which lets
  // the peak check at the end tell processed samples from an untouched input.
  std::vector<float> tone(48000);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.9f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
  }
  Channels whole;
  {
    EffectHandle agc(KIVOCoreIdentify_Effect_AGC, 48000, 1);
    // Blocks of 480 samples are whole 10 ms frames at this rate and come back without delay, so
    // this stream serves as the undelayed reference.
    whole = ProcessStream(agc.get(), {tone}, {480});
  }
  for (const std::vector<uint32_t>& blocks : {std::vector<uint32_t>{441}, {100}, RandomBlocks()}) {
    SCOPED_TRACE("first block " + std::to_string(blocks[0]));
    EffectHandle agc(KIVOCoreIdentify_Effect_AGC, 48000, 1);
    const Channels out = ProcessStream(agc.get(), {tone}, blocks);
    // 479 is the most that can wait for a frame of 480 to fill. With blocks of 441, the first call
    // completes no frame and answers zeros; after the second, 882 samples are in, one frame is
    // done, and 479 zeros plus 403 processed samples have gone out.
    for (size_t k = 0; k < 479; ++k) ASSERT_EQ(out[0][k], 0.0f) << k;
    // The rest is the reference shifted by that delay, bit for bit. The last 479 samples of the
    // reference have no counterpart, as the stream ends before they come out.
    for (size_t k = 479; k < tone.size(); ++k) ASSERT_EQ(out[0][k], whole[0][k - 479]) << k;
    // The input peaks at 0.9, so a block handed back unprocessed would reach this bound.
    EXPECT_LT(kivo_test::Peak(out[0]), 0.9f);
  }
}

// The allocating form: the output block receives a new planar buffer with
// the processed samples, which the host releases; the data it held before is
// the host's and is left alone.
TEST(EffectHandleAgc, AllocatingProcessHandsOutANewBuffer) {
  using kivocore::capi::KIVOCoreEffect;
  KIVOCoreEffect* effect = nullptr;
  // This test calls the adapter directly, with an effect record and not a public handle, as the
  // allocating form is reached there.
  ASSERT_EQ(kivocore::capi::KIVOCoreEffectCreate(&effect, KIVOCoreIdentify_Effect_AGC, 16000, 2), 0);
  HostAudio reference(2, 320, true, 0.0f);
  Channels expected;
  {
    EffectHandle agc(KIVOCoreIdentify_Effect_AGC, 16000, 2);
    Channels signal(2, std::vector<float>(320));
    for (size_t i = 0; i < 320; ++i) {
      signal[0][i] = 0.01f * static_cast<float>(std::sin(0.05 * i));
      signal[1][i] = 0.3f * static_cast<float>(std::sin(0.2 * i));
    }
    // ProcessStream works on copies, so signal is still unprocessed here and can be copied into
    // the interleaved input afterwards. The expected result comes from a separate handle fed the
    // same single block of 320.
    expected = ProcessStream(agc.get(), signal, {320});
    for (uint32_t c = 0; c < 2; ++c) {
      for (uint32_t i = 0; i < 320; ++i) reference.at(c, i) = signal[c][i];
    }
  }
  audioBuffer hostOwned = {};
  audioBlock input = reference.block();
  // The block deliberately starts out pointing at a record of the host's, which shows that the
  // call replaces the pointer and does not write through it.
  audioBlock output = {0, 0, &hostOwned};
  ASSERT_EQ(kivocore::capi::KIVOCoreEffectProcess(effect, &input, &output), 0);
  EXPECT_EQ(output.dataType, KIVOCoreDataType_AudioBuffer);
  EXPECT_EQ(output.count, 1u);
  ASSERT_NE(output.data, &hostOwned);
  const auto* made = static_cast<const audioBuffer*>(output.data);
  EXPECT_EQ(made->numChannels, 2u);
  EXPECT_EQ(made->numSamples, 320u);
  // The input was interleaved, yet the new buffer is planar: the layout of the result does not
  // follow that of the input.
  EXPECT_EQ(made->interleaved, 0);
  for (uint32_t c = 0; c < 2; ++c) {
    EXPECT_EQ(std::vector<float>(made->data[c], made->data[c] + 320), expected[c]) << c;
  }
  // Releasing the block also clears its data pointer, so the check after the refusals below can
  // tell whether a buffer was handed out.
  EXPECT_EQ(KIVOCoreDestroyAudioBlock(&output), 0);
  EXPECT_EQ(output.data, nullptr);

  ScopedHostLog log;
  // The buffer is valid, but the input block announces no record. A count of 0 is refused for an
  // input here, whereas output blocks regularly start with it.
  audioBlock empty = {KIVOCoreDataType_AudioBuffer, 0, reference.buffer()};
  EXPECT_EQ(kivocore::capi::KIVOCoreEffectProcess(effect, &empty, &output), 100001);
  EXPECT_EQ(kivocore::capi::KIVOCoreEffectProcess(effect, nullptr, &output), 100001);
  audioBlock noBuffer = {KIVOCoreDataType_AudioBuffer, 1, nullptr};
  EXPECT_EQ(kivocore::capi::KIVOCoreEffectProcess(effect, &noBuffer, &output), 100001);
  // Still null after three refusals: a refused call leaves no buffer behind for the host to
  // release.
  EXPECT_EQ(output.data, nullptr);
  EXPECT_THAT(Messages(log), ElementsAre("input block holds no record (count 0)",
                                         "handle or inBlock or outBlock is null",
                                         "input buffer invalid"));
  kivocore::capi::KIVOCoreEffectDestroy(effect);
}

TEST(EffectHandleCreation, EffectsTheFactoryDoesNotHoldAreRefused) {
  for (int32_t identify : {303, 304, 305}) {
    SCOPED_TRACE(identify);
    ScopedHostLog log;
    KIVOCoreHandle handle = nullptr;
    audio3ACreateParameter format = {16000, 1};
    // 305 ends with a different status from 303 and 304, and the log differs with it: it stops
    // before the "processor is null" line that the other two write.
    EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, identify, &format),
              identify == 305 ? 100002 : 100001);
    EXPECT_EQ(handle, nullptr);
    std::vector<std::string> expected = {
        "create handle by " + std::to_string(identify),
        "create effect id: " + std::to_string(identify) + ", sample_rate: 16000, num_channel: 1"};
    if (identify != 305) expected.push_back("processor is null");
    EXPECT_EQ(Messages(log), expected);
  }
  // The echo canceller exists; a rate without a 10 ms frame is refused.
  {
    EffectHandle aec(300, 16000, 1);
    EXPECT_EQ(aec.status(), 0);
    EXPECT_NE(aec.get(), nullptr);
    ScopedHostLog low;
    // 50 samples per second divided by 100 frames per second gives 0 in whole numbers, so there is
    // no frame to work on.
    EffectHandle too_low(300, 50, 1);
    EXPECT_EQ(too_low.status(), 100001);
    EXPECT_THAT(Messages(low), Contains("processor is null"));
  }
  // A format the factory refuses ends the same way.
  ScopedHostLog log;
  KIVOCoreHandle handle = nullptr;
  // The rate is one that identify 302 accepts in the other tests, which leaves the zero channel
  // count as the reason for the refusal.
  audio3ACreateParameter noChannels = {16000, 0};
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, 302, &noChannels), 100001);
  EXPECT_THAT(Messages(log), Contains("processor is null"));

  // The microphone-selection effect checks its format first.
  static const char model[4] = {1, 2, 3, 4};
  kivotest::PrintLogCapture print;
  // Each record breaks one rule only: this one the rate, with one channel; the next the channel
  // count, at 16 kHz. That ties the statuses 100005 and 100006 to their causes.
  executorContextCreateParameter at48k = {48000, 512, model, 4, 1};
  executorContextCreateParameter threeChannels = {16000, 512, model, 4, 3};
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, 301, &at48k), 100005);
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, 301, &threeChannels), 100006);
  // These messages arrive through the print log and not the host log, hence the second capture
  // object.
  EXPECT_THAT(kivotest::PrintLogCapture::Texts(), Contains("only 16k and 44.1k supported"));
  EXPECT_THAT(kivotest::PrintLogCapture::Texts(),
              Contains("only mono or stereo channel supported"));
}

TEST(EffectHandleCreation, AgcHandleLogsItsLifecycle) {
  // Opened before the handle so that creation is collected; the inner scope then destroys the
  // handle before the messages are read, which brings in the destruction line.
  ScopedHostLog log;
  {
    EffectHandle agc(KIVOCoreIdentify_Effect_AGC, 44100, 2);
    EXPECT_EQ(agc.status(), 0);
    EXPECT_NE(agc.get(), nullptr);
  }
  EXPECT_THAT(Messages(log),
              ElementsAre("create handle by 302",
                          "create effect id: 302, sample_rate: 44100, num_channel: 2",
                          "create agc successfully", "destruct kivo core effect"));
}

TEST(EffectHandleProperty, ModelSeekAndUnknownRecordIds) {
  EffectHandle agc(KIVOCoreIdentify_Effect_AGC, 16000, 1);
  ScopedHostLog log;
  audio3ASeekParameter seek = {480, 0};
  char model[3] = {1, 2, 3};
  // The log lines below show how the record is read: first the type, then the id, and last the
  // byte count, 8 for a whole seek record.
  property seekRecord = {0, 800, 0, &seek, sizeof seek};
  property modelRecord = {0, 700, 0, model, 3};
  property noModel = {0, 700, 0, nullptr, 0};
  property noSeek = {0, 800, 0, nullptr, 0};
  property other = {2, 900, 0, nullptr, 0};
  // The id argument stays 700 in all these calls while the record's own id changes. The logged ids
  // and the statuses follow the record, so that is what selects the action.
  EXPECT_EQ(KIVOCoreSetProperty(agc.get(), 700, &seekRecord), 0);
  EXPECT_EQ(KIVOCoreSetProperty(agc.get(), 700, &modelRecord), 0);
  EXPECT_EQ(KIVOCoreSetProperty(agc.get(), 700, &noModel), 100001);
  EXPECT_EQ(KIVOCoreSetProperty(agc.get(), 700, &noSeek), 100001);
  // An id that is not known gets 100002, apart from the 100001 given to a known id with unusable
  // data.
  EXPECT_EQ(KIVOCoreSetProperty(agc.get(), 700, &other), 100002);
  EXPECT_THAT(Messages(log),
              ElementsAre("id: 800, type: 0, date len: 8", "id: 700, type: 0, date len: 3",
                          "id: 700, type: 0, date len: 0", "id: 800, type: 0, date len: 0",
                          "id: 900, type: 2, date len: 0", "can't support this id 900"));
  // Only the position of a seek record: refused, nothing read past it.
  log.clear();
  uint32_t positionOnly = 480;
  property shortSeek = {0, 800, 0, &positionOnly, sizeof positionOnly};
  EXPECT_EQ(KIVOCoreSetProperty(agc.get(), 700, &shortSeek), 100001);
  EXPECT_THAT(Messages(log), ElementsAre("id: 800, type: 0, date len: 4"));
  log.clear();
  // The null check comes before the record is read: the id line that other calls log is absent.
  EXPECT_EQ(kivocore::capi::KIVOCoreEffectSetProperty(nullptr, &other), 100001);
  EXPECT_THAT(Messages(log), ElementsAre("handle is null"));
}

TEST(EffectHandleAgc, ProcessingAllocatesNothingAfterTheFirstBlock) {
  struct Case {
    uint32_t rate, channels, block;
    bool interleaved;
  };
  // Blocks of 512 at 16 kHz are three frames of 160 and 32 samples over, so this case also covers
  // samples carried from one call to the next.
  for (const Case& c : {Case{16000, 1, 160, false}, Case{16000, 1, 512, false},
                        Case{44100, 2, 441, false}, Case{44100, 2, 441, true}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, block " + std::to_string(c.block));
    EffectHandle agc(KIVOCoreIdentify_Effect_AGC, c.rate, c.channels);
    HostAudio in(c.channels, c.block, c.interleaved, 0.01f),
        out(c.channels, c.block, c.interleaved);
    audioBlock input = in.block(), output = {KIVOCoreDataType_AudioBuffer, 0, out.buffer()};
    // This call stays outside the count, as buffers may still be allocated during it.
    ASSERT_EQ(KIVOCoreProcess(agc.get(), &input, &output), 0);

    kivo_test::AllocationCounter count;
    // The same buffers go in again, already processed in place. That is fine here, because only
    // the number of allocations is judged.
    for (int call = 0; call < 100; ++call) KIVOCoreProcess(agc.get(), &input, &output);
    EXPECT_EQ(count.stop(), 0u);
  }
}

// Echo handles carry a block longer than their scratch in pieces: blocks of
// whole frames of any length (beyond the scratch too) give the same stream
// as 10 ms blocks, and no call after the first allocates, whichever lengths
// follow it.
TEST(EffectHandleEcho, BlocksOfAnyLengthMatchTenMillisecondBlocksAndAllocateNothing) {
  struct Case {
    int32_t identify;
    uint32_t rate, channels;
    bool interleaved;
  };
  for (const Case& c : {Case{KIVOCoreIdentify_Effect_AEC, 48000, 1, false},
                        Case{KIVOCoreIdentify_Effect_AECMicSelection, 16000, 2, true}}) {
    SCOPED_TRACE(std::to_string(c.identify) + ", " + std::to_string(c.rate) + " Hz");
    // 480 samples at 48 kHz and 160 at 16 kHz, the length of one 10 ms block.
    const uint32_t frame = c.rate / 100;
    const size_t length = static_cast<size_t>(c.rate) * 2;
    // A fixed seed gives the same noise on each run of the test.
    std::mt19937 rng(17);
    std::normal_distribution<float> noise(0.f, 0.1f);
    Channels render(c.channels, std::vector<float>(length)), mic = render;
    // The echo arrives 20 ms late: 960 samples at 48 kHz, 320 at 16 kHz. Before that point the
    // microphone holds only its own faint noise.
    const size_t delay = c.rate / 50;
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
      for (size_t i = 0; i < length; ++i) render[ch][i] = noise(rng);
      for (size_t i = 0; i < length; ++i)
        mic[ch][i] = (i >= delay ? 0.5f * render[ch][i - delay] : 0.f) + 0.01f * noise(rng);
    }
    // The stream in blocks of the given lengths (cycled); allocations of
    // every call after the first are added up in *allocations.
    const auto run = [&](const std::vector<uint32_t>& blocks, size_t* allocations) {
      // Identify 301 takes the executor record (no model here).
      KIVOCoreHandle handle = nullptr;
      audio3ACreateParameter format = {c.rate, c.channels};
      executorContextCreateParameter executor = {static_cast<int32_t>(c.rate), 0, nullptr, 0,
                                                 static_cast<int32_t>(c.channels)};
      EXPECT_EQ(KIVOCoreCreateHandleByIdentify(
                    &handle, c.identify,
                    c.identify == KIVOCoreIdentify_Effect_AEC ? static_cast<void*>(&format)
                                                               : static_cast<void*>(&executor)),
                0);
      Channels out(c.channels);
      // The buffers are made once, for the longest block in the list, and reused for all calls of
      // the run.
      const uint32_t largest = *std::max_element(blocks.begin(), blocks.end());
      HostAudio r(c.channels, largest, c.interleaved), m(c.channels, largest, c.interleaved),
          o(c.channels, largest, c.interleaved);
      size_t at = 0;
      for (size_t call = 0; at < length; ++call) {
        const uint32_t n =
            static_cast<uint32_t>(std::min<size_t>(blocks[call % blocks.size()], length - at));
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
          for (uint32_t i = 0; i < n; ++i) {
            r.at(ch, i) = render[ch][at + i];
            m.at(ch, i) = mic[ch][at + i];
          }
        }
        // Only the descriptors shrink to the current length; the storage stays at its largest
        // size. at() does not depend on numSamples, so both layouts remain addressable.
        r.buffer()->numSamples = m.buffer()->numSamples = o.buffer()->numSamples = n;
        echoInputBuffers echo = {r.buffer(), m.buffer()};
        audioBlock input = {KIVOCoreDataType_EchoInput, 1, &echo};
        audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, o.buffer()};
        // The counter spans the processing call alone. It is stopped before the status check and
        // the copying below, whose own allocations would otherwise be counted.
        kivo_test::AllocationCounter count;
        const int32_t status = KIVOCoreProcess(handle, &input, &output);
        const size_t made = count.stop();
        EXPECT_EQ(status, 0) << "call " << call << ", block " << n;
        // The first call is left out of the sum, so a block longer than the first must not cause
        // an allocation later on.
        if (call > 0) *allocations += made;
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
          for (uint32_t i = 0; i < n; ++i) out[ch].push_back(o.at(ch, i));
        }
        at += n;
      }
      KIVOCoreDestroyHandle(handle);
      return out;
    };
    size_t steady_allocations = 0, grown_allocations = 0, ragged_allocations = 0;
    const Channels steady = run({frame}, &steady_allocations);
    // 30 frames are 14400 samples at 48 kHz and 4800 at 16 kHz, both more than the 4096 of the
    // scratch. The stream has 200 frames; three rounds of 52 and then 1, 30 and 7 make 194, so the
    // final block is cut to 6 frames and is still whole.
    const Channels grown = run({frame, 30 * frame, 7 * frame, 13 * frame, frame}, &grown_allocations);
    // These lengths are not whole frames, so the output could be shifted against the steady run.
    // It is dropped, and only the allocations are compared.
    run({frame, 5000, 1, 2047, 9000, 333}, &ragged_allocations);
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
      ASSERT_EQ(grown[ch].size(), steady[ch].size());
      // The largest deviation is gathered over the channel so that a failure gives one figure and
      // not thousands of lines. Zero is demanded: cutting a block into pieces must not alter a
      // single sample.
      float largest_difference = 0.f;
      for (size_t i = 0; i < steady[ch].size(); ++i) {
        largest_difference = std::max(largest_difference, std::abs(grown[ch][i] - steady[ch][i]));
      }
      EXPECT_EQ(largest_difference, 0.f) << "channel " << ch;
    }
    EXPECT_EQ(steady_allocations, 0u);
    EXPECT_EQ(grown_allocations, 0u);
    EXPECT_EQ(ragged_allocations, 0u);
  }
}

// A two-bus effect that checks how it is fed and removes the reference from
// the microphone.
class EchoStandIn : public ostrel::Effect {
 public:
  // Answers the same name as the real echo effect, although the fixture puts it into the record
  // directly.
  const char* getName() override { return "aec"; }
  void reset() override {}
  int32_t process(std::vector<ostrel::Bus>& buses) override {
    // Counted before the refusal, so calls tells whether the effect was reached at all, not
    // whether it accepted the block.
    ++calls;
    if (refuse) return -1;
    EXPECT_EQ(buses.size(), 2u);
    // The order matters as much as the names: the microphone is the first bus and the reference
    // the second, and the result is written over the microphone.
    EXPECT_EQ(buses[0].getName(), "master");
    EXPECT_EQ(buses[1].getName(), "reference");
    EXPECT_TRUE(buses[0].isInterleaved() && buses[1].isInterleaved());
    ostrel::AudioBuffer& mic = *buses[0].audio_buffer;
    ostrel::AudioBuffer& ref = *buses[1].audio_buffer;
    for (int c = 0; c < mic.getNumChannels(); ++c) {
      for (int i = 0; i < mic.getNumSamples(); ++i) mic.getChannel(c)[i] -= ref.getChannel(c)[i];
    }
    // A negative answer, as above, means refusal; on success the number of samples is returned.
    return mic.getNumSamples();
  }
  // Keeps a copy of the bytes, so a test can compare them after the host's own array has changed
  // or gone.
  void loadModel(const char* data, size_t size) override { model.assign(data, data + size); }
  bool seek(int64_t position, int32_t mode) override {
    seeks.emplace_back(position, mode);
    return true;
  }
  int calls = 0;
  bool refuse = false;
  std::vector<char> model;
  std::vector<std::pair<int64_t, int32_t>> seeks;
};

class EchoPath : public testing::Test {
 protected:
  EchoPath()
      : effect_(std::make_shared<EchoStandIn>()),
        record_(effect_, KIVOCoreIdentify_Effect_AEC, 2),
        mic_(2, 4, false),
        ref_(2, 4, false),
        out_(2, 4, false, 7.0f) {
    for (uint32_t c = 0; c < 2; ++c) {
      for (uint32_t i = 0; i < 4; ++i) {
        // The microphone is a constant per channel plus the reference: channel 1, sample 3 holds
        // 20 + 3 = 23 against a reference of 3. A correct subtraction leaves 10 on channel 0 and
        // 20 on channel 1, so a mix-up of channels or samples shows.
        mic_.at(c, i) = static_cast<float>(10 * (c + 1) + i);
        ref_.at(c, i) = static_cast<float>(i);
      }
    }
  }
  int32_t Process(echoInputBuffers* echo, audioBuffer* out,
                  int32_t dataType = KIVOCoreDataType_EchoInput) {
    audioBlock input = {dataType, 1, echo};
    audioBlock output = {KIVOCoreDataType_AudioBuffer, 0, out};
    const int32_t status = kivocore::capi::KIVOCoreEffectRealtimeProcess(&record_, &input, &output);
    // The output block is stamped only for a block that was accepted; a refused one makes no
    // promise about these fields.
    if (status == 0) {
      EXPECT_EQ(output.dataType, KIVOCoreDataType_AudioBuffer);
      EXPECT_EQ(output.count, 1u);
    }
    return status;
  }
  void ExpectCleaned(HostAudio& out) {
    for (uint32_t c = 0; c < 2; ++c) {
      for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(out.at(c, i), static_cast<float>(10 * (c + 1))) << c << i;
    }
  }
  std::shared_ptr<EchoStandIn> effect_;
  kivocore::capi::KIVOCoreEffect record_;
  HostAudio mic_, ref_, out_;
};

TEST_F(EchoPath, MicrophoneMinusReferenceReachesTheOutputInEveryLayout) {
  // The reference comes first in this record and the microphone second, the reverse of the order
  // of the buses.
  echoInputBuffers echo = {ref_.buffer(), mic_.buffer()};
  EXPECT_EQ(Process(&echo, out_.buffer()), 0);
  ExpectCleaned(out_);

  HostAudio mic(2, 4, true), out(2, 4, true);
  for (uint32_t c = 0; c < 2; ++c) {
    for (uint32_t i = 0; i < 4; ++i) mic.at(c, i) = mic_.at(c, i);
  }
  // Combines a planar reference with an interleaved microphone: the layout is handled for each
  // buffer on its own.
  echoInputBuffers interleaved = {ref_.buffer(), mic.buffer()};
  EXPECT_EQ(Process(&interleaved, out.buffer()), 0);
  ExpectCleaned(out);
  // The host's microphone itself is not written.
  EXPECT_EQ(mic.at(1, 3), 23.0f);
  EXPECT_EQ(effect_->calls, 2);
}

TEST_F(EchoPath, RefusedBlocks) {
  ScopedHostLog log;
  echoInputBuffers echo = {ref_.buffer(), mic_.buffer()};
  echoInputBuffers noReference = {nullptr, mic_.buffer()};
  HostAudio mono(1, 4, false), wide(3, 4, false), shorter(2, 3, false, 7.0f);
  echoInputBuffers mismatched = {mono.buffer(), mic_.buffer()};
  // The same wide buffer serves as both signals, so they agree with each other and only the limit
  // of two channels is broken.
  echoInputBuffers tooWide = {wide.buffer(), wide.buffer()};
  EXPECT_EQ(Process(&echo, out_.buffer(), KIVOCoreDataType_AudioBuffer), 100001);
  EXPECT_EQ(Process(nullptr, out_.buffer()), 100001);
  EXPECT_EQ(Process(&noReference, out_.buffer()), 100001);
  EXPECT_EQ(Process(&tooWide, out_.buffer()), 100001);
  EXPECT_EQ(effect_->calls, 0);
  // Four refusals but three lines: one of the two null cases is answered without a message in the
  // host log.
  EXPECT_THAT(Messages(log), ElementsAre("input data type wrong with [50]", "aceInput is null",
                                         "input has 3 channels, the effect was created for 2"));
  {
    kivotest::PrintLogCapture print;
    // Here the reference has one channel and the microphone two. This message goes to the print
    // log, so it needs its own capture.
    EXPECT_EQ(Process(&mismatched, out_.buffer()), 100001);
    EXPECT_THAT(kivotest::PrintLogCapture::Texts(),
                ElementsAre("aec input ref different with mic"));
  }
  // Too small an output is found after the effect has run.
  log.clear();
  // Room for 3 samples where 4 are due. Unlike the refusals above, this one comes when the effect
  // has already consumed the block, so its state has moved on although the host gets an error.
  EXPECT_EQ(Process(&echo, shorter.buffer()), 100001);
  EXPECT_EQ(effect_->calls, 1);
  EXPECT_THAT(Messages(log), ElementsAre("outAudioBuffer is insufficient"));
  EXPECT_EQ(shorter.at(1, 2), 7.0f);

  log.clear();
  // Changing the field on a live record takes effect at the next call, which shows that the path
  // is chosen from identify per block and not fixed at construction.
  record_.identify = 306;
  EXPECT_EQ(Process(&echo, out_.buffer()), 100001);
  EXPECT_THAT(Messages(log), ElementsAre("can't support this identify 306"));
}

// A block of no samples is answered before any sample buffer is touched
// (none need exist), the effect not run: for the stand-in and for a real
// two-channel "aec" handle.
TEST_F(EchoPath, ABlockOfNoSamplesTouchesNoBuffer) {
  audioBuffer emptyMic = {2, 0, 0, nullptr};
  audioBuffer emptyRef = {2, 0, 0, nullptr};
  audioBuffer noRoom = {2, 0, 0, nullptr};
  echoInputBuffers echo = {&emptyRef, &emptyMic};
  // Success, not an error: Process also checks that the output block was stamped with count 1.
  EXPECT_EQ(Process(&echo, &noRoom), 0);
  EXPECT_EQ(effect_->calls, 0);

  KIVOCoreHandle aec = nullptr;
  audio3ACreateParameter format = {48000, 2};
  ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&aec, KIVOCoreIdentify_Effect_AEC, &format), 0);
  // The empty block sits between two full ones of 10 ms, so the handle must also keep working
  // after it. For 0 the descriptors with null data are used in place of the host buffers.
  for (uint32_t n : {480u, 0u, 480u}) {
    HostAudio mic(2, n, false, 0.1f), ref(2, n, false, 0.05f), out(2, n, false, 7.0f);
    echoInputBuffers block = {n == 0 ? &emptyRef : ref.buffer(), n == 0 ? &emptyMic : mic.buffer()};
    audioBlock input = {KIVOCoreDataType_EchoInput, 1, &block};
    audioBlock output = {KIVOCoreDataType_AudioBuffer, 0, n == 0 ? &noRoom : out.buffer()};
    EXPECT_EQ(KIVOCoreProcess(aec, &input, &output), 0) << n;
    EXPECT_EQ(output.count, 1u) << n;
  }
  EXPECT_EQ(KIVOCoreDestroyHandle(aec), 0);
}

TEST_F(EchoPath, ABlockTheEffectRefusesAnswersNoOutput) {
  ScopedHostLog log;
  effect_->refuse = true;
  echoInputBuffers echo = {ref_.buffer(), mic_.buffer()};
  // 140001 reports that the effect itself declined, as opposed to 100001 for blocks the adapter
  // turns away.
  EXPECT_EQ(Process(&echo, out_.buffer()), 140001);
  EXPECT_THAT(Messages(log), ElementsAre("effect refused the block with -1"));
  for (uint32_t c = 0; c < 2; ++c) {
    // The copy to the host takes place only after the effect has accepted the block, so the fill
    // value is still there.
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(out_.at(c, i), 7.0f);
  }
}

TEST_F(EchoPath, PropertiesReachTheEffect) {
  char model[3] = {4, 5, 6};
  audio3ASeekParameter seek = {0xFFFFFFFFu, 2};
  property modelRecord = {0, 700, 0, model, 3};
  property seekRecord = {0, 800, 0, &seek, sizeof seek};
  EXPECT_EQ(kivocore::capi::KIVOCoreEffectSetProperty(&record_, &modelRecord), 0);
  EXPECT_EQ(kivocore::capi::KIVOCoreEffectSetProperty(&record_, &seekRecord), 0);
  EXPECT_EQ(effect_->model, (std::vector<char>{4, 5, 6}));
  // Exactly one seek was recorded, so the model record did not trigger one as well.
  ASSERT_EQ(effect_->seeks.size(), 1u);
  EXPECT_EQ(effect_->seeks[0].first, 4294967295LL);  // widened without sign
  EXPECT_EQ(effect_->seeks[0].second, 2);

  // A byte count beyond the signed 32-bit range never reaches the effect.
  property huge = {0, 700, 0, model, 0x80000000u};
  // 0x80000000 is 2147483648, one more than a signed 32-bit number can hold. The array has only 3
  // bytes, so the count must be refused before the data is read.
  EXPECT_EQ(kivocore::capi::KIVOCoreEffectSetProperty(&record_, &huge), 100001);
  // The model loaded earlier is still in place after the refused record.
  EXPECT_EQ(effect_->model, (std::vector<char>{4, 5, 6}));
}

}  // namespace
