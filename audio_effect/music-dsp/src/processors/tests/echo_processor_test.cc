/*
 * Sends impulses, constant levels and speech through an echo processor and checks where the echoes
 * land and how strong they are. Most tests set parameters by name, call prepare, run a signal in
 * blocks and list the positions of the large samples. The processor keeps its delay memory and
 * smoothed settings between runs, and several tests rely on this by continuing one stream over
 * successive calls. Others read the smoothed settings directly or compare with ffmpeg.
 */
#include "music_dsp/processors/echo_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "audio_tool_files.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

// A missing name ends only this helper, through ASSERT_NE; the calling test goes on but is marked
// as failed.
void set(EchoProcessor& echo, const std::string& name, float plain) {
  Parameter* parameter = findParameterByName(echo, name);
  ASSERT_NE(parameter, nullptr) << name;
  parameter->setPlainValue(plain);
}

// Runs both channels through in blocks at the tempo; answers channel 0 and 1.
std::vector<std::vector<float>> run(EchoProcessor& echo, const std::vector<float>& x,
                                    double tempo = 120.0, int blockLength = 4096) {
  // Both channels get the same input. Nothing in the processor is reset here, so a second call on
  // the same object continues where the first one stopped.
  std::vector<std::vector<float>> y(2, std::vector<float>(x.size()));
  Core::Block in(2, blockLength), out(2, blockLength);
  for (std::size_t start = 0; start < x.size(); start += static_cast<std::size_t>(blockLength)) {
    // The last block is cut to what remains: 30000 samples make seven blocks of 4096 and one of
    // 1328.
    const int n = static_cast<int>(std::min<std::size_t>(blockLength, x.size() - start));
    in.setNumSamples(n);
    out.setNumSamples(n);
    in.context.tempo = tempo;
    for (int c = 0; c < 2; ++c) {
      std::copy_n(x.begin() + static_cast<long>(start), n, in.audio.getWritePointer(c, 0));
    }
    echo.process(in, out);
    for (int c = 0; c < 2; ++c) {
      std::copy_n(out.audio.getReadPointer(c, 0), n, y[c].begin() + static_cast<long>(start));
    }
  }
  return y;
}

std::vector<float> impulse(std::size_t length) {
  std::vector<float> x(length, 0.0f);
  // The length must be at least 1.
  x[0] = 1.0f;
  return x;
}

// Indices of samples above 0.5.
std::vector<std::size_t> peaks(const std::vector<float>& y) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < y.size(); ++i) {
    // The magnitude is compared, so an inverted echo would be listed as well.
    if (std::fabs(y[i]) > 0.5f) at.push_back(i);
  }
  return at;
}

TEST(EchoProcessor, DefaultsPassTheInputUnchanged) {
  EchoProcessor echo;
  echo.prepare({48000.0, 4096});
  std::vector<float> x(4096);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * std::sin(0.02f * static_cast<float>(i));
  const auto y = run(echo, x);
  for (std::size_t i = 0; i < x.size(); ++i) {
    ASSERT_NEAR(y[0][i], x[i], 1e-6f) << i;
    ASSERT_NEAR(y[1][i], x[i], 1e-6f) << i;
  }
  // The tail is the largest 32-bit signed integer, in effect an endless one.
  EXPECT_EQ(echo.getTailSamples(), 2147483647);
  EXPECT_EQ(echo.getParameters().size(), 21u);
}

TEST(EchoProcessor, FreeTapEchoesOnceAndDryBypassLeavesTheEchoes) {
  for (bool dryBypass : {false, true}) {
    EchoProcessor echo;
    set(echo, "Tap 1 Bypass", 0.0f);
    set(echo, "Tap 1 Sync", 0.0f);
    set(echo, "Tap 1 Delay Time", 0.1f);
    set(echo, "Dry Bypass", dryBypass ? 1.0f : 0.0f);
    echo.prepare({48000.0, 4096});
    const auto y = run(echo, impulse(30000));
    // The free delay is 0.1 x 5 s = 0.5 s, or 24000 samples at 48000 Hz. Index 0 is the dry
    // impulse and vanishes when the dry path is bypassed.
    const auto expected =
        dryBypass ? std::vector<std::size_t>{24000} : std::vector<std::size_t>{0, 24000};
    EXPECT_EQ(peaks(y[0]), expected);
    EXPECT_EQ(peaks(y[1]), expected);
    EXPECT_NEAR(y[0][24000], 1.0f, 1e-5f);
  }
}

TEST(EchoProcessor, SyncedDelayFollowsNoteValueAndTempo) {
  struct Case {
    float delayTime;
    int noteValue;
    float secondsAt120;
  };
  // At 120 bpm a beat lasts 0.5 s, so 0.75 s is a dotted quarter and 2 s a whole note. Tap 1 Sync
  // is left at its default here.
  for (const Case c : {Case{0.7f, 11, 0.75f}, Case{1.0f, 15, 2.0f}}) {
    EchoProcessor echo;
    set(echo, "Tap 1 Bypass", 0.0f);
    set(echo, "Tap 1 Delay Time", c.delayTime);
    echo.prepare({48000.0, 4096});
    run(echo, std::vector<float>(4096, 0.0f));
    // The run has to come first, as the synced delay depends on the tempo that arrives with the
    // blocks.
    const auto& tap = echo.getSmoothedSettings().taps[0];
    EXPECT_EQ(tap.noteValue, c.noteValue);
    EXPECT_NEAR(tap.syncedDelaySeconds, c.secondsAt120, 1e-6f);
  }
  // At 90 bpm the dotted quarter glides to 1 s with the 300 ms smoothing.
  EchoProcessor echo;
  set(echo, "Tap 1 Bypass", 0.0f);
  set(echo, "Tap 1 Delay Time", 0.7f);
  echo.prepare({48000.0, 4096});
  run(echo, std::vector<float>(4800, 0.0f), 90.0, 4800);
  // The glide starts from the 0.75 s that belongs to 120 bpm. The target at 90 bpm is 1.5 beats of
  // 2/3 s, or 1 s, so the distance of 0.25 s shrinks by the factor c at each of the 4800 samples.
  const float c = DSP::smootherCoefficient(300.0f, 48000.0);
  EXPECT_NEAR(echo.getSmoothedSettings().taps[0].syncedDelaySeconds,
              1.0f - 0.25f * std::pow(c, 4800.0f), 1e-4f);
  // The single-precision smoother stops moving within half a millisecond of
  // a one-second target, where its step falls below the rounding.
  run(echo, std::vector<float>(48000 * 3, 0.0f), 90.0);
  EXPECT_NEAR(echo.getSmoothedSettings().taps[0].syncedDelaySeconds, 1.0f, 5e-4f);
}

// A free tap's delay is "Delay Time" x 5 s at every rate the line is
// prepared at; a synced delay beyond 5 s (a slow tempo) is held at the
// line's 5 s.
TEST(EchoProcessor, LongDelaysClampToTheLineAndFeedbackOneRepeatsUndamped) {
  // The expected peak is the rate times the delay: 96000 x 0.6 x 5 s gives 288000. In the synced
  // case a whole note at 40 bpm would last 6 s, so it is held at 5 s, or 240000 samples.
  const struct {
    double rate;
    float delayTime;
    bool sync;
    double tempo;
    std::size_t peak;
  } cases[] = {
      {8000.0, 1.0f, false, 120.0, 40000},     {48000.0, 1.0f, false, 120.0, 240000},
      {96000.0, 0.6f, false, 120.0, 288000},   {96000.0, 1.0f, false, 120.0, 480000},
      {192000.0, 1.0f, false, 120.0, 960000},  {48000.0, 1.0f, true, 40.0, 240000},
  };
  for (const auto& c : cases) {
    EchoProcessor echo;
    set(echo, "Tap 1 Bypass", 0.0f);
    set(echo, "Tap 1 Sync", c.sync ? 1.0f : 0.0f);
    set(echo, "Tap 1 Delay Time", c.delayTime);
    set(echo, "Dry Bypass", 1.0f);
    echo.prepare({c.rate, 4096});
    // The 100 extra samples leave room to see an echo that comes slightly late.
    const auto y = run(echo, impulse(c.peak + 100), c.tempo);
    EXPECT_EQ(peaks(y[0]), std::vector<std::size_t>{c.peak}) << c.rate << " Hz, " << c.delayTime;
  }
  {
    EchoProcessor echo;
    set(echo, "Tap 1 Bypass", 0.0f);
    set(echo, "Tap 1 Sync", 0.0f);
    set(echo, "Tap 1 Delay Time", 0.001f);  // 5 ms, 240 samples
    set(echo, "Tap 1 Feedback", 1.0f);
    set(echo, "Dry Bypass", 1.0f);
    echo.prepare({48000.0, 4096});
    const auto y = run(echo, impulse(2400));
    std::vector<std::size_t> expected;
    // Repeats are expected at 240, 480 and so on up to 2160, the ninth pass. One at 2400 would lie
    // just past the end of the run.
    for (std::size_t k = 1; k * 240 < 2400; ++k) expected.push_back(k * 240);
    EXPECT_EQ(peaks(y[0]), expected);
    // 0.005 s in single precision is a hair under 240 samples; the
    // interpolation between two slots takes about 2e-5 per pass.
    EXPECT_NEAR(y[0][2160], 1.0f, 5e-4f);
  }
}

TEST(EchoProcessor, BypassedTapResumesWithItsMemory) {
  EchoProcessor echo;
  set(echo, "Tap 1 Bypass", 0.0f);
  set(echo, "Tap 1 Sync", 0.0f);
  set(echo, "Tap 1 Delay Time", 0.001f);
  set(echo, "Dry Bypass", 1.0f);
  echo.prepare({48000.0, 100});
  // The run of 100 samples ends before the 240-sample delay has passed, so the impulse is stored
  // but not yet heard.
  auto first = run(echo, impulse(100), 120.0, 100);
  set(echo, "Tap 1 Bypass", 1.0f);
  run(echo, std::vector<float>(1000, 0.0f), 120.0, 100);
  set(echo, "Tap 1 Bypass", 0.0f);
  const auto resumed = run(echo, std::vector<float>(300, 0.0f), 120.0, 100);
  EXPECT_EQ(peaks(first[0]), std::vector<std::size_t>{});
  // Of the 240 samples of delay 100 had passed, so 140 remain. The 1000 bypassed samples do not
  // count; if the tap had kept running, the echo would have gone by unheard.
  EXPECT_EQ(peaks(resumed[0]), std::vector<std::size_t>{140});
}

TEST(EchoProcessor, SilentForMonoBlocksUnpreparedOrWithoutTempo) {
  EchoProcessor unprepared;
  // Without prepare even the dry impulse must not come through.
  EXPECT_EQ(peaks(run(unprepared, impulse(64))[0]).size(), 0u);
  EchoProcessor echo;
  echo.prepare({48000.0, 64});
  // A tempo of 0 silences the dry path too. The next line runs the same object at 120 bpm and
  // finds the impulse again, so the silence does not stick.
  EXPECT_EQ(peaks(run(echo, impulse(64), 0.0)[0]).size(), 0u);
  EXPECT_EQ(peaks(run(echo, impulse(64), 120.0)[0]).size(), 1u);
  Core::Block mono(1, 64), out(1, 64);
  mono.setNumSamples(64);
  out.setNumSamples(64);
  // A valid tempo is given so that the silence can only come from the channel count.
  mono.context.tempo = 120.0;
  std::fill_n(mono.audio.getWritePointer(0, 0), 64, 0.5f);
  echo.process(mono, out);
  EXPECT_EQ(out.audio.getPeakMagnitude(), 0.0f);
  // One channel on the output side alone is also enough to give silence.
  Core::Block stereo(2, 64), monoOut(1, 64);
  stereo.setNumSamples(64);
  monoOut.setNumSamples(64);
  stereo.context.tempo = 120.0;
  std::fill_n(stereo.audio.getWritePointer(0, 0), 64, 0.5f);
  echo.process(stereo, monoOut);
  EXPECT_EQ(monoOut.audio.getPeakMagnitude(), 0.0f);
}

TEST(EchoProcessor, BandsShapeOnlyTheEchoesAndNothingAllocates) {
  EchoProcessor echo;
  set(echo, "Tap 1 Bypass", 0.0f);
  set(echo, "Tap 2 Bypass", 0.0f);
  set(echo, "Tap 1 Sync", 0.0f);
  set(echo, "Tap 1 Delay Time", 0.01f);
  set(echo, "Tap 1 Feedback", 0.5f);
  set(echo, "HPF Is Active", 1.0f);
  set(echo, "HPF Frequency", 2000.0f);
  set(echo, "LPF Is Active", 1.0f);
  set(echo, "LPF Frequency", 4000.0f);
  echo.prepare({48000.0, 512});
  // DC: the dry path passes it, the high-passed echoes add nothing at last.
  std::vector<float> dc(48000, 0.25f);
  // One NaN goes in to see whether it stays in the filters or circulates through the tap's
  // feedback.
  dc[100] = std::nanf("");
  const auto warm = run(echo, dc, 120.0, 512);
  EXPECT_NEAR(warm[0].back(), 0.25f, 1e-3f);
  // Checking starts at 101 because the dry path may pass the NaN at sample 100 itself; after it
  // every output sample must be finite.
  EXPECT_TRUE(std::all_of(warm[1].begin() + 101, warm[1].end(), [](float v) { return std::isfinite(v); }));
  Core::Block in(2, 512), out(2, 512);
  in.setNumSamples(512);
  out.setNumSamples(512);
  // The tempo moves from the 120 bpm of the warm-up to 100, so the counted blocks also cover a
  // tempo change.
  in.context.tempo = 100.0;
  kivo_test::AllocationCounter counter;
  // The normalised values climb from 0 to 0.95, so the filter and the tap delay get a new target
  // in each block while allocations are counted.
  for (int b = 0; b < 20; ++b) {
    in.parameter_changes.clear();
    in.parameter_changes.addParameterChange({16, 0.0, 0.05f * b});  // HPF Frequency
    in.parameter_changes.addParameterChange({10, 0.0, 0.05f * b});  // Tap 2 Delay Time
    echo.process(in, out);
  }
  EXPECT_EQ(counter.stop(), 0u);
}

TEST(EchoProcessor, OneTapOnSpeechMatchesFfmpegEcho) {
  if (!kivo_test::EspeakAvailable() || !Testing::toolAvailable("ffmpeg")) {
    GTEST_SKIP() << "no espeak-ng/ffmpeg";
  }
  const auto speech = kivo_test::Speak("An echo answers half a second later.", "echo.wav");
  ASSERT_TRUE(speech.readable);
  const std::string reference = kivo_test::ScratchFile("echo_ffmpeg.wav");
  // The filter's gains and decay are 1 and its delay is 500 ms, which matches the tap's 0.1 x 5 s.
  ASSERT_TRUE(Testing::runQuietly("ffmpeg -y -i '" + speech.path +
                                  "' -af aecho=1:1:500:1 -c:a pcm_f32le '" + reference + "'"));
  const auto expected = Testing::readWavChannels(reference);
  ASSERT_EQ(expected.size(), 1u);
  EchoProcessor echo;
  set(echo, "Tap 1 Bypass", 0.0f);
  set(echo, "Tap 1 Sync", 0.0f);
  set(echo, "Tap 1 Delay Time", 0.1f);
  echo.prepare({static_cast<double>(speech.rate), 4096});
  const auto y = run(echo, speech.samples);
  // The two outputs can differ in length, so only the common part is compared.
  const std::size_t n = std::min(expected[0].size(), y[0].size());
  // More than one second is required, so that at least half a second of the comparison contains
  // the echo.
  ASSERT_GT(n, static_cast<std::size_t>(speech.rate));
  double worst = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    worst = std::max(worst, std::fabs(static_cast<double>(y[0][i]) - expected[0][i]));
  }
  EXPECT_LE(worst, 1e-4);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
