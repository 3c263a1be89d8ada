// The phase check and the level statistics on signals whose answers are
// known in closed form: cancelling and identical channels, a square wave,
// silence, tones in quadrature, and ffmpeg's own meter on spoken audio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/models/audio_metrics/phase_check.h"
#include "kivo_engine/src/models/audio_metrics/rms.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace AudioMetrics {
namespace {

const float kFloorDb = 20.0f * std::log10(1.1920929e-7f);  // about -138.47

// phase is in radians, and the angle is worked out in double so that long signals do not drift
// before the cast to float.
std::vector<float> Sine(int n, double freq, double rate, double amp, double phase = 0.0) {
  std::vector<float> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    out[i] = static_cast<float>(amp * std::sin(2.0 * M_PI * freq * i / rate + phase));
  }
  return out;
}

// Feeds planar channels in blocks of `block` samples.
void Feed(AudioMetricProcessor& p, std::vector<std::vector<float>>& channels, int block) {
  // The pointers stay at the start of each channel; the position of a block travels in the start
  // argument. The channels must all be as long as the first, whose size sets the loop.
  std::vector<float*> pointers;
  for (auto& c : channels) pointers.push_back(c.data());
  const int64_t n = static_cast<int64_t>(channels[0].size());
  for (int64_t start = 0; start < n; start += block) {
    // The last block takes what is left: 100 samples in blocks of 64 arrive as 64 and then 36.
    const int64_t length = std::min<int64_t>(block, n - start);
    p.process(AmAudioBuffer(pointers.data(), static_cast<int64_t>(pointers.size()), start, length));
  }
}

// A reference in double, independent of the float sums under test. Ten times the log of the mean
// square equals twenty times the log of the RMS. Silence would give minus infinity here, so the
// silent cases expect kFloorDb instead.
double RmsDb(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += double{v} * v;
  return 10.0 * std::log10(sum / x.size());
}

// Two accessor calls without data must each log, and still answer with usable values: 0 for the
// flag and the epsilon floor for the level.
TEST(AudioMetricsPhaseCheck, NothingMeasuredLogsAndAnswersNoIssue) {
  PhaseCheck check;
  kivo_test::LogCapture capture;
  EXPECT_EQ(check.hasPhaseIssue(), 0);
  EXPECT_NEAR(check.rmsBeforeDownmix(), kFloorDb, 1e-3);
  const std::vector<std::string> bodies = capture.Bodies();
  ASSERT_EQ(bodies.size(), 2u);  // one line for every accessor call
  EXPECT_EQ(bodies[0], "ERROR: number of samples not larger than 0.....\n");
  // A mono block changes nothing.
  std::vector<std::vector<float>> mono = {Sine(100, 440, 44100, 0.5)};
  Feed(check, mono, 64);
  kivo_test::LogCapture again;
  EXPECT_EQ(check.hasPhaseIssue(), 0);
  // Had the mono blocks been counted, num_samples would be above 0 and this call would log
  // nothing.
  EXPECT_EQ(again.Bodies().size(), 1u);
}

// Each case pairs the same left tone with a different right channel, so that the flag and both
// levels follow from the relation between the two.
TEST(AudioMetricsPhaseCheck, ChannelRelationsGiveTheirFlagAndLevels) {
  const int n = 44100;
  const std::vector<float> left = Sine(n, 997, 44100, 0.5);
  const double left_db = RmsDb(left);
  std::vector<float> inverted(left), silent(n, 0.0f);
  for (float& v : inverted) v = -v;
  struct Case {
    const char* name;
    std::vector<float> right;
    int flag;
    double before_db, after_db;
  };
  // With the right channel muted, the average RMS and the mid RMS are both half the left RMS, so
  // the ratio is 1 and no flag is raised. In quadrature the mid is weaker by the square root of 2:
  // a ratio of 1.4142 against a threshold of 1.4125, a loss of 3.0103 dB that only just counts as
  // an issue.
  const Case cases[] = {
      {"identical", left, 0, left_db, left_db},
      {"inverted", inverted, 1, left_db, kFloorDb},
      {"right muted", silent, 0, left_db - 6.0206, left_db - 6.0206},
      {"quadrature", Sine(n, 997, 44100, 0.5, M_PI / 2), 1, left_db, left_db - 3.0103},
  };
  for (const Case& c : cases) {
    PhaseCheck check;
    check.init(44100, 1024);
    check.prepare(44100, 2, 1024);
    std::vector<std::vector<float>> channels = {left, c.right};
    Feed(check, channels, 1024);
    EXPECT_EQ(check.hasPhaseIssue(), c.flag) << c.name;
    EXPECT_NEAR(check.rmsBeforeDownmix(), c.before_db, 0.01) << c.name;
    EXPECT_NEAR(check.rmsAfterDownmix(), c.after_db, 0.01) << c.name;
    const Results results = check.results();
    ASSERT_EQ(results.count(kResultPhaseCheck), 1u) << c.name;
    // The entry holds the flag, the level before and the level after, in that order.
    const std::vector<float>& values = results.at(kResultPhaseCheck)[0].values;
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], static_cast<float>(c.flag)) << c.name;
    // Results are worked out afresh and leave the sums as they were.
    EXPECT_EQ(values[1], check.rmsBeforeDownmix()) << c.name;
  }
}

TEST(AudioMetricsRms, LevelsOfKnownSignals) {
  PhaseCheck unused;
  EXPECT_EQ(unused.name(), "phase_check");
  RMS empty;
  EXPECT_EQ(empty.name(), "rms");
  for (float v : {empty.leftTotal(), empty.rightTotal(), empty.peak(), empty.minimum()}) {
    EXPECT_EQ(v, kNoMeasurementDb);
  }
  EXPECT_TRUE(empty.results().empty());

  std::vector<float> square(4410);
  // Every sample has magnitude 1, so the RMS, the peak and the minimum are all 0 dB whatever the
  // sign.
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 ? 1.0f : -1.0f;
  std::vector<float> quiet(square);
  for (float& v : quiet) v *= 0.25f;
  quiet[0] = 0.0f;  // a first sample of 0 does not fix the minimum at 1
  // 0.001 is the smallest magnitude above 0 and sets the expected minimum of -60 dB, while the
  // peak stays at 0.25, about -12.04 dB.
  quiet[100] = 0.001f;
  struct Case {
    const char* name;
    std::vector<std::vector<float>> channels;
    double left, right, peak, minimum;
  };
  // A mono signal answers -300 for the right channel, whereas a silent right channel was measured
  // and answers the floor near -138.47. In the second case each pair contains a 0, so no minimum
  // is found despite the full-scale left channel.
  const Case cases[] = {
      {"square mono", {square}, 0.0, -300.0, 0.0, 0.0},
      {"square and silence",
       {square, std::vector<float>(4410, 0.0f)},
       0.0,
       kFloorDb,
       0.0,
       kFloorDb},
      {"silence",
       {std::vector<float>(4410, 0.0f), std::vector<float>(4410, 0.0f)},
       kFloorDb,
       kFloorDb,
       kFloorDb,
       kFloorDb},
      {"quiet square", {quiet}, RmsDb(quiet), -300.0, 20 * std::log10(0.25), -60.0},
  };
  for (const Case& c : cases) {
    RMS rms;
    rms.init(44100, 4096);
    std::vector<std::vector<float>> channels = c.channels;
    Feed(rms, channels, 1000);
    EXPECT_NEAR(rms.leftTotal(), c.left, 0.01) << c.name;
    EXPECT_NEAR(rms.rightTotal(), c.right, 0.01) << c.name;
    EXPECT_NEAR(rms.peak(), c.peak, 0.01) << c.name;
    EXPECT_NEAR(rms.minimum(), c.minimum, 0.01) << c.name;
    const Results results = rms.results();
    // The RMS entry carries one value for mono and two for stereo.
    EXPECT_EQ(results.at(kResultRms)[0].values.size(), c.channels.size()) << c.name;
    EXPECT_EQ(results.at(kResultPeak)[0].values[0], rms.peak()) << c.name;
    EXPECT_EQ(results.at(kResultMinimum)[0].values[0], rms.minimum()) << c.name;
  }
}

TEST(AudioMetricsRms, ResetStartsANewMeasurementAndProcessDoesNotAllocate) {
  RMS rms;
  PhaseCheck check;
  std::vector<std::vector<float>> loud = {Sine(4096, 440, 44100, 0.9), Sine(4096, 440, 44100, 0.9)};
  std::vector<float*> pointers = {loud[0].data(), loud[1].data()};
  // The buffer is built from pointers into loud, so those vectors have to stay alive and keep
  // their size while it is in use.
  const AmAudioBuffer block(pointers.data(), 2, 0, 4096);
  rms.process(block);
  check.process(block);
  {
    // The counter starts after one block has gone through both processors and covers only the
    // eight repeated rounds.
    kivo_test::AllocationCounter counter;
    for (int i = 0; i < 8; ++i) {
      rms.process(block);
      check.process(block);
    }
    EXPECT_EQ(counter.count(), 0u);
  }
  rms.reset();
  // The answer is exactly -300 because the accessor returns before any arithmetic when no samples
  // are counted.
  EXPECT_EQ(rms.leftTotal(), kNoMeasurementDb);
  std::vector<std::vector<float>> soft = {Sine(4096, 440, 44100, 0.1)};
  Feed(rms, soft, 512);
  EXPECT_NEAR(rms.peak(), 20 * std::log10(0.1), 0.01);  // the loud peak is gone
  // The earlier blocks were stereo; after the reset, the mono blocks set the channel count to 1
  // and the right total disappears again.
  EXPECT_EQ(rms.rightTotal(), kNoMeasurementDb);
}

// ffmpeg's astats over the same samples: per-channel RMS and peak levels.
bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(AudioMetricsRms, MatchesFfmpegOnSpeech) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  if (!Have("sox")) GTEST_SKIP() << "sox is not installed";
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const kivo_test::SpokenWav spoken =
      kivo_test::Speak("The quick brown fox measures every level twice.");
  ASSERT_EQ(spoken.status, 0);
  // Left the voice, right the voice a little quieter and delayed, at 44.1
  // kHz as 32-bit floats so that both meters read the very same samples.
  const std::string raw = kivo_test::ScratchFile("speech_stereo.f32");
  // Both outputs come from input channel 1, the right one at half amplitude and 0.01 s late. The
  // .f32 output carries no header, so its bytes can be read straight into floats.
  const std::string command = "sox '" + spoken.path + "' -r 44100 -c 2 -b 32 -e floating-point '" +
                              raw + "' remix 1 1v0.5 delay 0 0.01 >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Opening at the end makes tellg the file size; the read must first seek back to the start.
  std::ifstream file(raw, std::ios::binary | std::ios::ate);
  const std::streamsize bytes = file.tellg();
  file.seekg(0);
  std::vector<float> interleaved(static_cast<size_t>(bytes) / sizeof(float));
  file.read(reinterpret_cast<char*>(interleaved.data()), bytes);
  ASSERT_GT(interleaved.size(), 44100u);
  const size_t n = interleaved.size() / 2;
  std::vector<std::vector<float>> channels(2, std::vector<float>(n));
  for (size_t i = 0; i < n; ++i) {
    channels[0][i] = interleaved[2 * i];
    channels[1][i] = interleaved[2 * i + 1];
  }

  const std::string log = kivo_test::ScratchFile("astats.txt");
  // Without the overall section, the log has just one peak line and one RMS line per channel,
  // which the counts below rely on. The meter writes to stderr, hence the 2> redirection.
  const std::string ffmpeg = "ffmpeg -hide_banner -nostats -f f32le -ar 44100 -ac 2 -i '" + raw +
                             "' -af astats=measure_overall=none -f null - 2> '" + log + "'";
  ASSERT_EQ(std::system(ffmpeg.c_str()), 0);
  std::ifstream lines(log);
  std::string line;
  std::vector<double> peak, rms;
  while (std::getline(lines, line)) {
    double value = 0.0;
    // Log lines start with a bracketed prefix. Cutting after it puts the label at the start of the
    // text, where sscanf needs it to match.
    const size_t at = line.find("] ");
    const std::string body = at == std::string::npos ? line : line.substr(at + 2);
    if (std::sscanf(body.c_str(), "Peak level dB: %lf", &value) == 1) peak.push_back(value);
    if (std::sscanf(body.c_str(), "RMS level dB: %lf", &value) == 1) rms.push_back(value);
  }
  ASSERT_EQ(peak.size(), 2u) << "astats gave no per-channel lines";
  ASSERT_EQ(rms.size(), 2u);

  RMS meter;
  meter.init(44100, 4096);
  Feed(meter, channels, 4096);
  EXPECT_NEAR(meter.leftTotal(), rms[0], 0.01);
  EXPECT_NEAR(meter.rightTotal(), rms[1], 0.01);
  // RMS keeps a single peak for both channels, so it is compared with the louder of the two that
  // ffmpeg reports.
  EXPECT_NEAR(meter.peak(), std::max(peak[0], peak[1]), 0.01);
  // Each channel alone, for its own peak.
  for (int c = 0; c < 2; ++c) {
    RMS mono;
    std::vector<std::vector<float>> one = {channels[c]};
    Feed(mono, one, 4096);
    EXPECT_NEAR(mono.leftTotal(), rms[c], 0.01) << "channel " << c;
    EXPECT_NEAR(mono.peak(), peak[c], 0.01) << "channel " << c;
  }
}

}  // namespace
}  // namespace AudioMetrics
}  // namespace kivo
