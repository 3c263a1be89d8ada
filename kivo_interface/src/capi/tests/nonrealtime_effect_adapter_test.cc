// The time-scaler handles (identify 400), driven through the public header
// as a host drives them, with measured properties of what comes out.
#include "kivo_interface/src/capi/nonrealtime_effect_adapter.h"

#include <aubio/aubio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/time_scaler/tests/signal_measures.h"
#include "common_util/testing/espeak_speech.h"
#include "kivo_interface/src/capi/tests/host_log.h"
#include "kivocore/kivo_core.h"

namespace kivocore {
namespace capi {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using testing_support::ScopedHostLog;

constexpr size_t kBlock = 1024;

using Signal = std::vector<std::vector<float>>;  // one vector per channel

// One handle of identify 400, released at the end of the test.
class TimeScalerHandle {
 public:
  TimeScalerHandle(uint32_t rate, uint32_t channels) {
    audioTimeScalerCreateParameter parameter = {rate, channels};
    status_ = KIVOCoreCreateHandleByIdentify(&handle_, KIVOCoreIdentify_TimeScaler, &parameter);
  }
  ~TimeScalerHandle() { KIVOCoreDestroyHandle(handle_); }
  TimeScalerHandle(const TimeScalerHandle&) = delete;
  TimeScalerHandle& operator=(const TimeScalerHandle&) = delete;

  int32_t status() const { return status_; }
  KIVOCoreHandle get() const { return handle_; }

  int32_t setAlpha(float alpha, int32_t recordId = KIVOCorePropertyId_TimeScaler) {
    property prop = {KIVOCoreDataType_Float, recordId, 0, &alpha, sizeof alpha};
    return KIVOCoreSetProperty(handle_, KIVOCorePropertyId_TimeScaler, &prop);
  }

  // Processes the whole signal in one call; the output, or the status.
  int32_t process(Signal input, Signal* output) {
    std::vector<float*> table;
    for (auto& channel : input) table.push_back(channel.data());
    audioBuffer buffer = {static_cast<uint32_t>(input.size()),
                          input.empty() ? 0u : static_cast<uint32_t>(input[0].size()), 0,
                          table.data()};
    audioBlock in = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
    audioBlock out = {0, 0, nullptr};
    const int32_t status = KIVOCoreProcess(handle_, &in, &out);
    if (status != 0) return status;
    EXPECT_EQ(out.dataType, KIVOCoreDataType_AudioBuffer);
    EXPECT_EQ(out.count, 1u);
    const auto* result = static_cast<const audioBuffer*>(out.data);
    EXPECT_EQ(result->interleaved, 0);
    output->assign(result->numChannels, {});
    for (uint32_t c = 0; c < result->numChannels; ++c) {
      EXPECT_NE(result->data[c], nullptr);
      (*output)[c].assign(result->data[c], result->data[c] + result->numSamples);
    }
    EXPECT_EQ(KIVOCoreDestroyAudioBlock(&out), 0);
    return 0;
  }

 private:
  KIVOCoreHandle handle_ = nullptr;
  int32_t status_ = -1;
};

// Frames out for n frames in: every frame of a call is scaled.
size_t ExpectedLength(size_t n, double alpha) {
  return static_cast<size_t>(std::llround(static_cast<double>(n) * alpha));
}

TEST(TimeScalerHandleTest, StereoSineKeepsItsFrequencyAndLevel) {
  const double rate = 44100.0;
  TimeScalerHandle handle(44100, 2);
  ASSERT_EQ(handle.status(), 0);
  ASSERT_EQ(handle.setAlpha(1.5f), 0);
  const Signal input = {kivotest::Sine(440.0, rate, 5 * 44100, 0.5f),
                        kivotest::Sine(440.0, rate, 5 * 44100, 0.2f)};
  Signal output;
  ASSERT_EQ(handle.process(input, &output), 0);
  ASSERT_EQ(output.size(), 2u);
  ASSERT_EQ(output[0].size(), ExpectedLength(input[0].size(), 1.5));
  ASSERT_EQ(output[1].size(), output[0].size());
  for (size_t c = 0; c < 2; ++c) {
    const size_t first = 4096, last = output[c].size() - 4096;
    // 1% in frequency, 1 dB in level.
    EXPECT_NEAR(kivotest::ToneFrequency(output[c], first, last, rate), 440.0, 4.4) << c;
    EXPECT_NEAR(kivotest::LevelDb(output[c], first, last),
                kivotest::LevelDb(input[c], 0, input[c].size()), 1.0)
        << c;
  }
}

// One call is one whole signal: every frame of it is taken and the scaler
// is flushed, so that the output is round(length x alpha) frames long and
// carries the signal to its end.
TEST(TimeScalerHandleTest, EveryFrameOfACallComesOutScaled) {
  const double rate = 44100.0;
  const size_t hop = 1536;
  TimeScalerHandle handle(44100, 2);
  ASSERT_EQ(handle.setAlpha(1.5f), 0);
  for (size_t n : {size_t{1}, size_t{64}, size_t{1024}, size_t{4096}, size_t{10000},
                   size_t{44100}}) {
    const Signal input = {kivotest::Sine(440.0, rate, n, 0.5f),
                          kivotest::Sine(660.0, rate, n, 0.25f)};
    Signal output;
    ASSERT_EQ(handle.process(input, &output), 0) << n;
    ASSERT_EQ(output.size(), 2u) << n;
    const size_t length = ExpectedLength(n, 1.5);
    for (size_t c = 0; c < 2; ++c) {
      ASSERT_EQ(output[c].size(), length) << n;
      if (n < 4096) continue;
      const double level = kivotest::LevelDb(input[c], 0, n);
      // The middle, and the last stretch: 1 dB each.
      EXPECT_NEAR(kivotest::LevelDb(output[c], length / 4, 3 * length / 4), level, 1.0)
          << n << " " << c;
      EXPECT_NEAR(kivotest::LevelDb(output[c], length - 2 * hop, length), level, 1.0)
          << n << " " << c;
    }
  }
}

// Where a tone burst centred on input frame P comes out: the centre of its
// energy, in frames.
double EnergyCentre(const std::vector<float>& x) {
  double sum = 0.0, moment = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double e = static_cast<double>(x[i]) * x[i];
    sum += e;
    moment += e * static_cast<double>(i);
  }
  return moment / sum;
}

// Output frame t shows input frame t / alpha, from the start of a call to
// its end: a burst moves to alpha times its place, for stretches and
// compressions alike. (The output once ran (alpha - 1) x 2048 frames ahead
// of the input it showed.)
TEST(TimeScalerHandleTest, OutputFramesShowTheInputAtAlphaTimesTheirPlace) {
  const double rate = 44100.0;
  const size_t n = 24000;
  const double centre = 9000.0, spread = 1200.0;
  std::vector<float> burst = kivotest::Sine(1000.0, rate, n, 0.5f);
  for (size_t i = 0; i < n; ++i) {
    const double z = (static_cast<double>(i) - centre) / spread;
    burst[i] *= static_cast<float>(std::exp(-0.5 * z * z));
  }
  for (float alpha : {0.5f, 1.5f, 2.0f}) {
    TimeScalerHandle handle(44100, 1);
    ASSERT_EQ(handle.setAlpha(alpha), 0);
    Signal output;
    ASSERT_EQ(handle.process({burst}, &output), 0);
    // 1.5 ms: the frames smear a burst symmetrically about its place.
    EXPECT_NEAR(EnergyCentre(output[0]), alpha * centre, 64.0) << alpha;
  }
}

// The level of 100-frame windows (one period of a 441 Hz tone) against the
// tone's own level, in dB, window by window in steps of 10 frames.
std::vector<double> WindowLevels(const std::vector<float>& x, double toneDb) {
  std::vector<double> levels;
  for (size_t first = 0; first + 100 <= x.size(); first += 10) {
    levels.push_back(kivotest::LevelDb(x, first, first + 100) - toneDb);
  }
  return levels;
}

// How long the output's end stays below -6 dB of the tone, in ms: from the
// end of the last window at or above it to the end of the output.
double FadedTailMs(const std::vector<float>& x, double toneDb, double rate) {
  const std::vector<double> levels = WindowLevels(x, toneDb);
  size_t end = 0;
  for (size_t w = 0; w < levels.size(); ++w) {
    if (levels[w] >= -6.0) end = w * 10 + 100;
  }
  return 1000.0 * static_cast<double>(x.size() - end) / rate;
}

// Both ends of a stretched or compressed tone keep its level: no faded tail
// (Rubber Band, offline, fades 0 ms at x1.25 and 5.8-7.3 ms at x2 on such a
// tone), no dipped window anywhere in the output, and a call of one block
// keeps the level of its input. Those ends once fell into the flush's
// silence: 5.8-11.6 ms at x1.25 and 23-46 ms at x2 below -6 dB, 15 dipped
// windows in a 44,100-frame call at x2, 1.76 dB lost by a 1,024-frame call
// at x1.5.
TEST(TimeScalerHandleTest, BothEndsOfTheOutputKeepTheLevel) {
  const double rate = 44100.0;
  const float amplitude = 0.354f;
  const double toneDb = 20.0 * std::log10(amplitude / std::sqrt(2.0));
  // A call shorter than one frame is scaled from frames that hold mostly
  // padding: its tail is held to Rubber Band's at x2.
  const struct {
    float alpha;
    size_t frames;
    double tailMs;
  } cases[] = {{1.25f, 1023, 0.5}, {1.25f, 10000, 0.5}, {1.25f, 44100, 0.5}, {2.0f, 1023, 5.8},
               {2.0f, 10000, 0.5}, {2.0f, 44100, 0.5},  {0.75f, 10000, 0.5}, {1.5f, 1024, 0.5}};
  for (const auto& c : cases) {
    TimeScalerHandle handle(44100, 1);
    ASSERT_EQ(handle.setAlpha(c.alpha), 0);
    const std::vector<float> tone = kivotest::Sine(441.0, rate, c.frames, amplitude);
    Signal output;
    ASSERT_EQ(handle.process({tone}, &output), 0);
    ASSERT_EQ(output[0].size(), ExpectedLength(c.frames, c.alpha));
    const std::string name = std::to_string(c.alpha) + " x " + std::to_string(c.frames);
    EXPECT_LE(FadedTailMs(output[0], toneDb, rate), c.tailMs) << name;
    // The whole call's level.
    EXPECT_NEAR(kivotest::LevelDb(output[0], 0, output[0].size()),
                kivotest::LevelDb(tone, 0, tone.size()), 0.5)
        << name;
    if (c.frames < 4096) continue;
    // No window of 256 frames, from the first to the last, 3 dB down.
    for (size_t first = 0; first + 256 <= output[0].size(); first += 256) {
      EXPECT_GT(kivotest::LevelDb(output[0], first, first + 256), toneDb - 3.0)
          << name << " at " << first;
    }
  }
}

// A call much shorter than the scaler's frame still reaches its end: the
// frames' copies of so short a signal lie an output hop apart, so past the
// input's own length the output once held only the far edges of windows
// (at x1.5, the last 32 / 64 / 128 frames of 64 / 128 / 256-frame calls were
// 30-40 dB down). A tone of a quarter of the Nyquist rate fills every
// 16-frame window with two whole periods, so each window's level is the
// tone's own.
TEST(TimeScalerHandleTest, ShortCallsKeepTheLevelToTheirEnd) {
  const float amplitude = 0.3f;
  std::vector<float> tone(4095);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = amplitude * static_cast<float>(std::sin(M_PI * (static_cast<double>(i) / 4.0 + 0.125)));
  }
  const double toneDb = 20.0 * std::log10(amplitude / std::sqrt(2.0));
  for (float alpha : {0.5f, 0.75f, 1.5f, 2.0f}) {
    for (size_t n : {size_t{1}, size_t{2}, size_t{7}, size_t{16}, size_t{64}, size_t{128},
                     size_t{256}, size_t{511}, size_t{1500}, size_t{4095}}) {
      TimeScalerHandle handle(44100, 1);
      ASSERT_EQ(handle.setAlpha(alpha), 0);
      const std::vector<float> input(tone.begin(), tone.begin() + static_cast<std::ptrdiff_t>(n));
      Signal output;
      ASSERT_EQ(handle.process({input}, &output), 0);
      const std::vector<float>& y = output[0];
      ASSERT_EQ(y.size(), ExpectedLength(n, alpha));
      const std::string name = std::to_string(alpha) + " x " + std::to_string(n);
      if (y.empty()) continue;
      // Too short for a whole window (and, at one or two frames, a constant
      // signal, which the phase vocoder does not keep): finite samples.
      if (y.size() < 16) {
        for (float v : y) EXPECT_TRUE(std::isfinite(v)) << name;
        continue;
      }
      const double reference = n < 16 ? kivotest::LevelDb(input, 0, n) : toneDb;
      for (size_t first = 0; first + 16 <= y.size(); first += 8) {
        EXPECT_GT(kivotest::LevelDb(y, first, first + 16), reference - 6.0)
            << name << " at " << first;
      }
      EXPECT_LT(kivotest::LevelDb(y, 0, y.size()), reference + 3.0) << name;
    }
  }
}

// A host that streams short calls gets each scaled on its own, whatever came
// before: the same block answers the same samples.
TEST(TimeScalerHandleTest, StreamedCallsAreScaledOneByOne) {
  const double rate = 44100.0;
  TimeScalerHandle handle(44100, 2);
  ASSERT_EQ(handle.setAlpha(1.5f), 0);
  const std::vector<float> tone = kivotest::Sine(440.0, rate, 40 * kBlock, 0.5f);
  Signal first;
  for (size_t call = 0; call < 40; ++call) {
    const std::vector<float> block(tone.begin() + call * kBlock, tone.begin() + (call + 1) * kBlock);
    Signal output;
    ASSERT_EQ(handle.process({block, block}, &output), 0) << call;
    ASSERT_EQ(output[0].size(), 1536u) << call;
    EXPECT_EQ(output[1], output[0]) << call;
    EXPECT_NEAR(kivotest::LevelDb(output[0], 0, output[0].size()),
                kivotest::LevelDb(block, 0, kBlock), 0.5)
        << call;
    if (call == 0) first = output;
  }
  Signal again;
  const std::vector<float> block(tone.begin(), tone.begin() + kBlock);
  ASSERT_EQ(handle.process({block, block}, &again), 0);
  EXPECT_EQ(again, first);
}

TEST(TimeScalerHandleTest, EveryChannelIsCollected) {
  const double rate = 44100.0;
  const double tones[] = {300.0, 500.0, 700.0};
  TimeScalerHandle handle(44100, 3);
  ASSERT_EQ(handle.setAlpha(2.0f), 0);
  Signal input;
  for (double tone : tones) input.push_back(kivotest::Sine(tone, rate, 20 * kBlock, 0.3f));
  Signal output;
  ASSERT_EQ(handle.process(input, &output), 0);
  ASSERT_EQ(output.size(), 3u);
  for (size_t c = 0; c < 3; ++c) {
    ASSERT_EQ(output[c].size(), 40u * kBlock) << c;
    EXPECT_NEAR(kivotest::ToneFrequency(output[c], 4096, output[c].size() - 4096, rate), tones[c],
                tones[c] / 100)
        << c;
  }
}

TEST(TimeScalerHandleTest, PropertyNineHundredSetsAlphaOnly) {
  ScopedHostLog log;
  TimeScalerHandle handle(44100, 1);
  log.clear();
  EXPECT_EQ(handle.setAlpha(1.25f), 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, 4);
  EXPECT_THAT(log.lines()[0].text, EndsWith("id: 900, type: 0, date len: 4"));

  // The record's own id decides.
  log.clear();
  EXPECT_EQ(handle.setAlpha(1.5f, 901), 100002);
  EXPECT_THAT(log.messages().back(), "can't support this id 901");

  // A factor whose hop the scaler's buffers cannot hold is refused.
  const struct {
    float alpha;
    const char* text;
  } refused[] = {{4.5f, "alpha 4.5 is out of range"},
                 {0.0f, "alpha 0 is out of range"},
                 {-1.0f, "alpha -1 is out of range"},
                 {std::numeric_limits<float>::quiet_NaN(), "alpha nan is out of range"}};
  for (const auto& r : refused) {
    log.clear();
    EXPECT_EQ(handle.setAlpha(r.alpha), 100001) << r.alpha;
    EXPECT_EQ(log.lines().back().level, 16);
    EXPECT_EQ(log.messages().back(), r.text);
  }
  property noData = {KIVOCoreDataType_Float, 900, 0, nullptr, 0};
  log.clear();
  EXPECT_EQ(KIVOCoreSetProperty(handle.get(), 900, &noData), 100001);
  EXPECT_EQ(log.lines().size(), 1u);  // the DEBUG line only
  // A payload shorter than one float is refused like a missing one.
  const uint16_t halfFloat = 0x3f80;
  property shortData = {KIVOCoreDataType_Float, 900, 0, const_cast<uint16_t*>(&halfFloat),
                        sizeof halfFloat};
  log.clear();
  EXPECT_EQ(KIVOCoreSetProperty(handle.get(), 900, &shortData), 100001);
  EXPECT_EQ(log.lines().size(), 1u);

  // 1.25 is still in effect.
  Signal output;
  ASSERT_EQ(handle.process({std::vector<float>(8 * kBlock + 1, 0.1f)}, &output), 0);
  EXPECT_EQ(output[0].size(), ExpectedLength(8 * kBlock + 1, 1.25));
}

TEST(TimeScalerHandleTest, InternalOperationsRefuseNullArguments) {
  ScopedHostLog log;
  KIVOCoreNonRealEffect* effect = nullptr;
  EXPECT_EQ(KIVOCoreNonRealtimeEffectCreate(&effect, 401, 44100, 2), 100001);
  EXPECT_EQ(KIVOCoreNonRealtimeEffectCreate(&effect, 400, 44100, 0), 100001);
  // More channels than a bus can carry could never be processed.
  EXPECT_EQ(KIVOCoreNonRealtimeEffectCreate(&effect, 400, 44100, 33), 100001);
  EXPECT_EQ(KIVOCoreNonRealtimeEffectCreate(&effect, 400, 44100, 4000000000u), 100001);
  EXPECT_EQ(effect, nullptr);
  property prop = {0, 900, 0, nullptr, 0};
  EXPECT_EQ(KIVOCoreNonRealtimeEffectSetProperty(nullptr, &prop), 100001);
  audioBlock block = {0, 0, nullptr};
  EXPECT_EQ(KIVOCoreNonRealtimeEffectProcess(nullptr, &block, &block), 100001);
  KIVOCoreNonRealtimeEffectDestroy(nullptr);
  std::vector<std::string> errors;
  const std::vector<std::string> messages = log.messages();
  for (size_t i = 0; i < messages.size(); ++i) {
    if (log.lines()[i].level == 16) errors.push_back(messages[i]);
  }
  EXPECT_THAT(
      errors,
      ElementsAre("handle create fail", "handle create fail",
                  "time scaler takes at most 32 channels, not 33", "handle create fail",
                  "time scaler takes at most 32 channels, not 4000000000", "handle create fail",
                  "handle or data is null", "handle or inBlock or outBlock is null"));
}

TEST(TimeScalerHandleTest, BadInputIsRefusedAndLeavesTheOutputBlockAlone) {
  ScopedHostLog log;
  TimeScalerHandle handle(44100, 2);
  std::vector<float> left(8 * kBlock, 0.1f), right(8 * kBlock, 0.1f);
  float* planar[2] = {left.data(), right.data()};
  float* oneMissing[2] = {left.data(), nullptr};
  audioBuffer good = {2, 8 * kBlock, 0, planar};
  audioBuffer interleaved = {2, 4 * kBlock, 1, planar};
  audioBuffer mono = {1, 8 * kBlock, 0, planar};
  audioBuffer threeChannels = {3, 8 * kBlock, 0, planar};
  audioBuffer missing = {2, 8 * kBlock, 0, oneMissing};
  audioBuffer noTable = {2, 8 * kBlock, 0, nullptr};
  audioBlock goodBlock = {50, 1, &good};
  const struct {
    audioBlock* in;
    audioBlock given;
    const char* error;
  } cases[] = {
      {nullptr, {}, "handle or inBlock or outBlock is null"},
      {&goodBlock, {0, 1, &good}, "input data type wrong with [0]"},
      {&goodBlock, {50, 1, nullptr}, "time scaler input invalid"},
      {&goodBlock, {50, 1, &interleaved}, "time scaler input must be planar"},
      {&goodBlock,
       {50, 1, &mono},
       "time scaler input has 1 channels, the handle was created for 2"},
      {&goodBlock,
       {50, 1, &threeChannels},
       "time scaler input has 3 channels, the handle was created for 2"},
      {&goodBlock, {50, 1, &missing}, "time scaler input invalid"},
      {&goodBlock, {50, 1, &noTable}, "time scaler input invalid"},
  };
  int sentinel = 0;
  for (const auto& c : cases) {
    audioBlock in = c.given;
    audioBlock out = {7, 3, &sentinel};
    log.clear();
    EXPECT_EQ(KIVOCoreProcess(handle.get(), c.in == nullptr ? nullptr : &in, &out), 100001)
        << c.error;
    EXPECT_THAT(log.messages(), ElementsAre(c.error));
    EXPECT_EQ(out.dataType, 7);
    EXPECT_EQ(out.count, 3u);
    EXPECT_EQ(out.data, &sentinel);
  }
  log.clear();
  EXPECT_EQ(KIVOCoreProcess(handle.get(), &goodBlock, nullptr), 100001);
  // The refusals consumed nothing: a full call still starts a fresh stream.
  Signal output;
  ASSERT_EQ(handle.process({left, right}, &output), 0);
  EXPECT_EQ(output[0].size(), left.size());
}

// --- Speech: the pitch track survives stretching. ---

struct PitchFrame {
  float hz;
  bool voiced;
};

// aubio's yin, 2048-sample windows every 256 samples.
constexpr uint32_t kPitchHop = 256;

std::vector<PitchFrame> PitchTrack(const std::vector<float>& x, uint32_t rate) {
  aubio_pitch_t* pitch = new_aubio_pitch("yin", 2048, kPitchHop, rate);
  aubio_pitch_set_unit(pitch, "Hz");
  aubio_pitch_set_silence(pitch, -40.0f);
  fvec_t* in = new_fvec(kPitchHop);
  fvec_t* out = new_fvec(1);
  std::vector<PitchFrame> track;
  for (size_t offset = 0; offset + kPitchHop <= x.size(); offset += kPitchHop) {
    std::copy(x.begin() + offset, x.begin() + offset + kPitchHop, in->data);
    aubio_pitch_do(pitch, in, out);
    const float hz = out->data[0];
    track.push_back({hz, hz > 60.0f && hz < 400.0f && aubio_pitch_get_confidence(pitch) > 0.85f});
  }
  del_fvec(out);
  del_fvec(in);
  del_aubio_pitch(pitch);
  return track;
}

TEST(TimeScalerHandleTest, SpeechKeepsItsPitchTrackWhenStretched) {
  if (!kivo_test::EspeakAvailable() || std::system("command -v sox >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "espeak-ng or sox is not installed";
  }
  // The synthesiser speaks at 22050 Hz; the scaler's frames are sized for
  // 44100 Hz, the rate hosts use, so the speech is resampled to it.
  const kivo_test::SpokenWav spoken = kivo_test::Speak(
      "The early morning rain was gently falling on the old green meadow, and "
      "everyone was waiting for the summer.",
      "spoken.wav");
  ASSERT_EQ(spoken.status, 0);
  const std::string wav = kivo_test::ScratchFile("speech.wav");
  const std::string command = "sox -R '" + spoken.path + "' -r 44100 '" + wav + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const kivo_test::WavSamples resampled = kivo_test::ReadPcm16Wav(wav);
  const uint32_t rate = static_cast<uint32_t>(resampled.rate);
  const std::vector<float>& speech = resampled.samples;
  ASSERT_EQ(rate, 44100u);
  ASSERT_GT(speech.size(), 2u * rate);
  const std::vector<PitchFrame> reference = PitchTrack(speech, rate);

  for (float alpha : {0.5f, 1.25f, 2.0f}) {
    TimeScalerHandle handle(rate, 1);
    ASSERT_EQ(handle.setAlpha(alpha), 0);
    Signal output;
    ASSERT_EQ(handle.process({speech}, &output), 0);
    const std::vector<PitchFrame> track = PitchTrack(output[0], rate);
    // Output near t shows the input near t / alpha.
    // aubio reports each pitch for the window that ends with the hop just
    // given: its centre lies 1024 - 256 samples back.
    const double lag = 2048.0 / 2 - kPitchHop;
    // The input span one output window covers grows as alpha shrinks.
    const long reach = std::max(1L, std::lround(1.0 / alpha));
    int compared = 0, agreeing = 0;
    for (size_t j = 0; j < track.size(); ++j) {
      const double centre = static_cast<double>((j + 1) * kPitchHop) - lag;
      const double source = centre / alpha;
      const long i = std::lround((source + lag) / kPitchHop) - 1;
      if (i < reach || i + reach >= static_cast<long>(reference.size())) continue;
      // Steady voiced input: the frame and its neighbours agree within 3%.
      const PitchFrame& r = reference[i];
      bool steady = true;
      for (long k = i - reach; k <= i + reach; ++k) {
        steady = steady && reference[k].voiced && std::fabs(reference[k].hz / r.hz - 1) <= 0.03f;
      }
      if (!steady) continue;
      ++compared;
      if (std::fabs(track[j].hz / r.hz - 1) <= 0.03f) ++agreeing;
    }
    const double agreement = compared == 0 ? 0.0 : static_cast<double>(agreeing) / compared;
    std::printf("alpha %.2f: %d voiced frames compared, %.1f%% within 3%%\n", alpha, compared,
                100.0 * agreement);
    EXPECT_GE(compared, 50) << alpha;
    // yin's own octave slips on the stretched output stay below 5%.
    EXPECT_GE(agreement, 0.95) << alpha;
  }
}

}  // namespace
}  // namespace capi
}  // namespace kivocore
