#include "audio_effect/src/audio_algorithm/agc/agc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/agc/tests/speech_fixture.h"
#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"

namespace {

using ostrel::Bus;

// Runs channels through an effect in planar blocks of `block` samples and
// answers what came back (a block answered with 0 comes back as it went in).
std::vector<std::vector<float>> RunBlocks(ostrel::Effect& effect,
                                          std::vector<std::vector<float>> channels, int block) {
  const size_t n = channels[0].size();
  for (size_t at = 0; at + block <= n; at += block) {
    float* pointers[2] = {channels[0].data() + at,
                          channels.size() > 1 ? channels[1].data() + at : nullptr};
    std::vector<Bus> buses{Bus("master", pointers, static_cast<int>(channels.size()), block)};
    const int32_t result = effect.process(buses);
    EXPECT_TRUE(result == block || result == 0) << result;
  }
  return channels;
}

std::vector<float> RunMono(ostrel::Effect& effect, const std::vector<float>& x, int block) {
  return RunBlocks(effect, {x}, block)[0];
}

std::vector<float> Tail(const std::vector<float>& x, double fraction) {
  return std::vector<float>(x.begin() + static_cast<long>(x.size() * (1.0 - fraction)), x.end());
}

TEST(AGC, FactoryBuildsItWithItsParameters) {
  std::unique_ptr<ostrel::Effect> effect = EffectFactory::instance().create("agc", 16000, 1);
  ASSERT_NE(effect, nullptr);
  EXPECT_STREQ(effect->getName(), "agc");
  EXPECT_EQ(effect->getParameter("target_level").getValue(), 3.0f);
  EXPECT_EQ(effect->getParameter("gain_db").getValue(), 9.0f);
  EXPECT_EQ(effect->getParameter("enable_limiter").getValue(), 1.0f);
  EXPECT_EQ(effect->getLatency(), 0);
  EXPECT_EQ(effect->getBlockSize(), 0);
  EXPECT_EQ(effect->getNumInputBuses(), 1);
  // The two unregistered names are not parameters.
  effect->setParameter("input_mic_level", 100.0f);
  EXPECT_THROW(effect->getParameter("input_mic_level"), std::invalid_argument);
}

int Clipped(const std::vector<float>& x) {
  int count = 0;
  for (float v : x) count += std::abs(v) >= 0.999f;
  return count;
}

// Quiet speech gains what the compressor's gain curve gives at -40 dBFS; speech
// whose peaks reach full scale gains little and its peaks are held below full
// scale. Measured (6 s of speech, second half): +5.8 to +6.0 dB quiet, +1.5 to
// +1.7 dB loud at every rate.
TEST(AGC, QuietSpeechIsRaisedAndLoudSpeechIsNotClipped) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  struct Case {
    int rate, channels, block;
  };
  for (const Case& c : {Case{16000, 1, 160}, Case{8000, 1, 441}, Case{32000, 1, 512},
                        Case{44100, 2, 441}, Case{48000, 1, 480}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz");
    const std::vector<float> quiet = kivo_test::SpokenSpeech(c.rate, -40.0, 6.0);
    ASSERT_FALSE(quiet.empty());
    ostrel::AGC effect(c.rate, c.channels);
    const auto out = RunBlocks(effect, std::vector<std::vector<float>>(c.channels, quiet), c.block);
    const double gain = kivo_test::RmsDb(Tail(out[0], 0.5)) - kivo_test::RmsDb(Tail(quiet, 0.5));
    EXPECT_GT(gain, 5.0);
    EXPECT_LT(gain, 9.5);  // never more than "gain_db"
    if (c.channels == 2) {
      EXPECT_EQ(out[0], out[1]);
    }

    const std::vector<float> loud = kivo_test::SpokenSpeech(c.rate, 0.0, 6.0, true);
    ostrel::AGC loud_effect(c.rate, c.channels);
    const auto loud_out =
        RunBlocks(loud_effect, std::vector<std::vector<float>>(c.channels, loud), c.block);
    const double loud_gain =
        kivo_test::RmsDb(Tail(loud_out[0], 0.5)) - kivo_test::RmsDb(Tail(loud, 0.5));
    EXPECT_LT(loud_gain, gain - 3.0);
    EXPECT_LT(loud_gain, 2.5);
    EXPECT_LE(kivo_test::Peak(loud_out[0]), 1.02f);
    EXPECT_LE(Clipped(loud_out[0]), Clipped(loud) + 2);
  }
}

// Each channel has its own gain control: a stereo effect's left channel is
// exactly what a mono effect makes of it, whatever the right channel holds.
TEST(AGC, StereoChannelsAreLevelledIndependently) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  const std::vector<float> speech = kivo_test::SpokenSpeech(44100, -35.0, 3.0);
  ASSERT_FALSE(speech.empty());
  std::vector<float> loud(speech.size());
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  ostrel::AGC stereo(44100, 2), mono(44100, 1);
  const auto both = RunBlocks(stereo, {speech, loud}, 441);
  EXPECT_EQ(both[0], RunMono(mono, speech, 441));
  EXPECT_NE(both[1], both[0]);
}

// Frames are cut at 10 ms: whole frames come back from the first block, a
// shorter first block comes back unchanged.
TEST(AGC, BlocksAreCutIntoTenMillisecondFrames) {
  ostrel::AGC effect(16000, 1);
  std::vector<float> block(100, 0.01f);
  float* mono[] = {block.data()};
  std::vector<Bus> buses{Bus("master", mono, 1, 100)};
  // Part of a frame: the adapter's latency (one frame less a sample) comes
  // back as silence, never the dry input.
  EXPECT_EQ(effect.process(buses), 100);
  EXPECT_EQ(block, std::vector<float>(100, 0.0f));
  EXPECT_EQ(effect.getLatency(), 159);
  EXPECT_EQ(effect.process(buses), 100);

  ostrel::AGC exact(16000, 1);
  std::vector<float> frame(320, 0.01f);
  float* f[] = {frame.data()};
  std::vector<Bus> frame_buses{Bus("master", f, 1, 320)};
  EXPECT_EQ(exact.process(frame_buses), 320);
}

TEST(AGC, WiderBusThanCreatedIsRefusedUntouched) {
  ostrel::AGC effect(16000, 1);
  std::vector<float> left(160, 0.1f), right(160, 0.2f);
  float* stereo[] = {left.data(), right.data()};
  std::vector<Bus> buses{Bus("master", stereo, 2, 160)};
  EXPECT_EQ(effect.process(buses), -1);
  EXPECT_EQ(left, std::vector<float>(160, 0.1f));
  EXPECT_EQ(right, std::vector<float>(160, 0.2f));
  std::vector<Bus> none;
  EXPECT_EQ(effect.process(none), -1);

  // Rates too low for a 10 ms frame never reach the gain control.
  ostrel::AGC tiny(50, 1);
  float* mono[] = {left.data()};
  std::vector<Bus> one{Bus("master", mono, 1, 160)};
  EXPECT_EQ(tiny.process(one), -1);
}

// Parameters are applied by running the same signal through effects set up
// differently: settings that must be equivalent give identical output,
// settings that must matter give different output.
class AGCSettings : public testing::Test {
 protected:
  void SetUp() override {
    if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    quiet_ = kivo_test::SpokenSpeech(16000, -40.0, 3.0);
    loud_ = kivo_test::SpokenSpeech(16000, 0.0, 3.0, true);
    ASSERT_FALSE(quiet_.empty());
  }
  std::vector<float> Levelled(const std::vector<std::pair<std::string, float>>& settings,
                              const std::vector<float>& x) {
    ostrel::AGC effect(16000, 1);
    for (const auto& [name, value] : settings) effect.setParameter(name, value);
    return RunMono(effect, x, 160);
  }
  std::vector<float> quiet_, loud_;
};

TEST_F(AGCSettings, TargetLevelAboveThirtyOneKeepsThePreviousConfiguration) {
  const std::vector<float> target20 = Levelled({{"target_level", 20}}, loud_);
  EXPECT_NE(target20, Levelled({}, loud_));
  EXPECT_EQ(Levelled({{"target_level", 20}, {"target_level", 40}}, loud_), target20);
  EXPECT_NE(Levelled({{"target_level", 31}}, loud_), target20);
  EXPECT_EQ(Levelled({{"target_level", 20.9f}}, loud_), target20);
  // A host value beyond any integer is refused the same way.
  EXPECT_EQ(Levelled({{"target_level", 20}, {"target_level", 1e30f}}, loud_), target20);
}

TEST_F(AGCSettings, GainAndLimiter) {
  // Over these 3 s at -40 dBFS: +1.1 dB with no compression gain, +5.6 dB
  // with the default 9 dB, +7.5 dB with 20 dB.
  const double in = kivo_test::RmsDb(quiet_);
  const double standard = kivo_test::RmsDb(Levelled({}, quiet_));
  EXPECT_LT(kivo_test::RmsDb(Levelled({{"gain_db", 0}}, quiet_)), in + 2.0);
  EXPECT_GT(standard, in + 4.0);
  EXPECT_GT(kivo_test::RmsDb(Levelled({{"gain_db", 20}}, quiet_)), standard + 1.0);
  const std::vector<float> limited = Levelled({}, loud_);
  const std::vector<float> unlimited = Levelled({{"enable_limiter", 0}}, loud_);
  EXPECT_NE(limited, unlimited);
  EXPECT_EQ(Levelled({{"enable_limiter", 0.1f}}, loud_), unlimited);
  EXPECT_EQ(Levelled({{"enable_limiter", 0}, {"enable_limiter", 0.11f}}, loud_), limited);
}

TEST_F(AGCSettings, VirtualMicrophoneAndToldLevel) {
  const std::vector<float> plain = Levelled({}, quiet_);
  const std::vector<float> virtual200 =
      Levelled({{"adaptive_mode", 1}, {"input_mic_level", 200}}, quiet_);
  EXPECT_NE(Levelled({{"adaptive_mode", 1}}, quiet_), plain);
  EXPECT_EQ(Levelled({{"adaptive_mode", 1}, {"input_mic_level", 200.9f}}, quiet_), virtual200);
  EXPECT_NE(Levelled({{"adaptive_mode", 1}, {"input_mic_level", 127}}, quiet_), virtual200);
  // Neither name is a registered parameter, and "adaptive_mode" 0 is the default.
  EXPECT_EQ(Levelled({{"adaptive_mode", 0}, {"input_mic_level", 3}}, quiet_).size(), plain.size());
}

}  // namespace
