#include "audio_effect/src/audio_algorithm/time_scaler/ae_time_scaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/time_scaler/tests/signal_measures.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace {

constexpr size_t kHop = 1024;

// A stereo signal with different content per channel, and buses over parts
// of it.
class AETimeScalerTest : public ::testing::Test {
 protected:
  AETimeScalerTest()
      : left_(kivotest::Sine(440.0, 44100.0, 40 * kHop, 0.4f)),
        right_(kivotest::Sine(660.0, 44100.0, 40 * kHop, 0.3f)) {}

  std::vector<Bus> InputBus(size_t offset, size_t frames) {
    float* channels[2] = {left_.data() + offset, right_.data() + offset};
    std::vector<Bus> buses;
    buses.emplace_back("master", channels, 2, static_cast<int>(frames));
    return buses;
  }

  // Runs blocks[i] hops per call and collects every fetch, per channel.
  std::vector<std::vector<float>> Run(AETimeScaler& effect, const std::vector<size_t>& blocks) {
    std::vector<std::vector<float>> out(2);
    size_t offset = 0;
    for (size_t count : blocks) {
      std::vector<Bus> in = InputBus(offset, count * kHop);
      EXPECT_EQ(effect.process(in, false), 0);
      offset += count * kHop;
      const uint64_t ready = effect.getAvailableFrames();
      std::vector<float> l(ready), r(ready);
      float* channels[2] = {l.data(), r.data()};
      std::vector<Bus> fetched;
      fetched.emplace_back("master", channels, 2, static_cast<int>(ready));
      EXPECT_EQ(effect.fetch(fetched), static_cast<int64_t>(ready));
      out[0].insert(out[0].end(), l.begin(), l.end());
      out[1].insert(out[1].end(), r.begin(), r.end());
    }
    return out;
  }

  std::vector<float> left_, right_;
  kivotest::PrintLogCapture log_;
};

TEST_F(AETimeScalerTest, DescribesItself) {
  AETimeScaler effect(44100, 2);
  EXPECT_STREQ(effect.getName(), "nrt-timescaler");
  EXPECT_EQ(effect.getBlockSize(), 1024);
  EXPECT_EQ(effect.getInputLatency(), 3072);
  ASSERT_EQ(effect.getParameters().size(), 1u);
  EXPECT_EQ(effect.getParameters()[0]->getName(), "alpha");
  EXPECT_EQ(effect.getParameter("alpha").getValue(), 1.0f);
  const std::vector<ParameterDescriptor> descriptors = effect.getParameterDescriptors();
  ASSERT_EQ(descriptors.size(), 1u);
  const ParameterDescriptor& d = descriptors[0];
  EXPECT_EQ(d.name, "alpha");
  EXPECT_EQ(d.kind, 0);
  EXPECT_EQ(d.defaultText, "1.0");
  EXPECT_EQ(d.minimumText, "0.5");
  EXPECT_EQ(d.maximumText, "2.0");
  EXPECT_EQ(d.description, "Time to scale");
  EXPECT_EQ(d.unitText, "ratio of input frames");
}

TEST_F(AETimeScalerTest, ConstructionRefusesAFormatBelowOneAsInvalidArgument) {
  const struct {
    int32_t rate, channels;
    const char* text;
  } cases[] = {
      {0, 2, "Error at AETimeScaler::Impl - samplerate=0, channels=2\n"},
      {44100, 0, "Error at AETimeScaler::Impl - samplerate=44100, channels=0\n"},
      {-5, -1, "Error at AETimeScaler::Impl - samplerate=-5, channels=-1\n"},
  };
  for (const auto& c : cases) {
    try {
      AETimeScaler effect(c.rate, c.channels);
      ADD_FAILURE() << "no exception for " << c.rate << "/" << c.channels;
    } catch (const std::exception& e) {  // what the C boundary catches
      EXPECT_NE(dynamic_cast<const std::invalid_argument*>(&e), nullptr);
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST_F(AETimeScalerTest, ParametersByName) {
  AETimeScaler effect(44100, 2);
  try {
    effect.getParameter("beta");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "[AETimeScaler]Parameter not found: beta");
  }
  effect.setParameter("beta", 3.0f);   // ignored
  effect.setParameter("alpha", 3.0f);  // outside the nominal range, still usable
  EXPECT_EQ(effect.getParameter("alpha").getValue(), 3.0f);
  EXPECT_TRUE(log_.Lines().empty());

  // Factors whose hop the buffers cannot hold are refused; 3 stays.
  for (float alpha : {4.5f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    effect.setParameter("alpha", alpha);
    EXPECT_EQ(effect.getParameter("alpha").getValue(), 3.0f) << alpha;
  }
  ASSERT_EQ(log_.Lines().size(), 4u);
  EXPECT_EQ(log_.Lines()[0].level, 6);
  EXPECT_EQ(log_.Lines()[0].text, "[AETimeScaler]alpha 4.5 refused: allowed are 1/2048 to 4\n");
  EXPECT_EQ(Run(effect, {1, 1, 1, 1})[0].size(), 3072u);
}

TEST_F(AETimeScalerTest, MalformedBusesAreAnsweredWithCodesAndChangeNothing) {
  AETimeScaler effect(44100, 2);
  std::vector<Bus> odd = InputBus(0, 1000);
  EXPECT_EQ(effect.process(odd, false), -3);
  std::vector<Bus> two = InputBus(0, kHop);
  two.push_back(two[0]);
  EXPECT_EQ(effect.process(two, false), -1);
  std::vector<Bus> none;
  EXPECT_EQ(effect.process(none, false), -1);
  float* mono[1] = {left_.data()};
  std::vector<Bus> one_channel;
  one_channel.emplace_back("master", mono, 1, static_cast<int>(kHop));
  EXPECT_EQ(effect.process(one_channel, false), -2);

  // Nothing was consumed: the next four hops give the first output.
  Run(effect, {3});
  std::vector<Bus> in = InputBus(3 * kHop, kHop);
  ASSERT_EQ(effect.process(in, false), 0);
  ASSERT_EQ(effect.getAvailableFrames(), kHop);
  std::vector<Bus> wrong = InputBus(0, kHop - 1);
  EXPECT_EQ(effect.fetch(wrong), -3);
  EXPECT_EQ(effect.fetch(one_channel), -2);
  EXPECT_EQ(effect.getAvailableFrames(), kHop);

  // An empty block consumes nothing and makes nothing available.
  std::vector<Bus> empty = InputBus(0, 0);
  EXPECT_EQ(effect.process(empty, false), 0);
  EXPECT_EQ(effect.getAvailableFrames(), 0u);
}

TEST_F(AETimeScalerTest, OneHopPerCallMakesOutputFromTheFourthCallOn) {
  AETimeScaler effect(44100, 2);
  effect.setParameter("alpha", 1.5f);
  for (int call = 0; call < 6; ++call) {
    std::vector<Bus> in = InputBus(call * kHop, kHop);
    ASSERT_EQ(effect.process(in, false), 0);
    EXPECT_EQ(effect.getAvailableFrames(), call < 3 ? 0u : 1536u) << call;
    if (call < 3) continue;
    std::vector<float> l(1536), r(1536);
    float* channels[2] = {l.data(), r.data()};
    std::vector<Bus> out;
    out.emplace_back("master", channels, 2, 1536);
    ASSERT_EQ(effect.fetch(out), 1536);
    if (call == 3) {
      // The stream begins with its input (sample 0 being silence).
      EXPECT_EQ(l[0], 0.0f);
      for (size_t n = 1; n < 1536; ++n) ASSERT_NEAR(l[n], left_[n], 2e-4f) << n;
      for (size_t n = 1; n < 1536; ++n) ASSERT_NEAR(r[n], right_[n], 2e-4f) << n;
    }
  }
}

TEST_F(AETimeScalerTest, EightHopCallsCarryTheirFirstPartialOutputToTheNextFetch) {
  AETimeScaler effect(44100, 2);
  std::vector<Bus> first = InputBus(0, 8 * kHop);
  ASSERT_EQ(effect.process(first, false), 0);
  EXPECT_EQ(effect.getAvailableFrames(), 0u);
  std::vector<Bus> second = InputBus(8 * kHop, 8 * kHop);
  ASSERT_EQ(effect.process(second, false), 0);
  EXPECT_EQ(effect.getAvailableFrames(), 8192u);
}

TEST_F(AETimeScalerTest, OutputDoesNotDependOnHowTheInputIsCut) {
  // The reference: one hop per call, 33 hops out of 36 in. A call whose
  // first hops only filled the frame holds its output back, and from then on
  // each fetch takes as many frames as one full call makes, so that many
  // frames stay held. The cuts below make fewer frames available per call
  // than are held, fetch nothing while frames are held, and cut anew.
  AETimeScaler reference(44100, 2);
  const std::vector<std::vector<float>> expected = Run(reference, std::vector<size_t>(36, 1));
  ASSERT_EQ(expected[0].size(), 33u * kHop);
  const struct {
    std::vector<size_t> cut;
    size_t held;
  } cases[] = {
      {{8, 8, 8, 8, 4}, 5 * kHop},
      {{8, 1, 1, 1, 1, 3, 0, 1, 8, 12}, 5 * kHop},
      {{2, 2, 2, 0, 5, 25}, kHop},
      {{36}, 33 * kHop},
  };
  for (const auto& c : cases) {
    AETimeScaler effect(44100, 2);
    const std::vector<std::vector<float>> out = Run(effect, c.cut);
    ASSERT_EQ(out[0].size() + c.held, expected[0].size()) << c.cut.size();
    for (size_t ch = 0; ch < 2; ++ch) {
      for (size_t n = 0; n < out[ch].size(); ++n) {
        ASSERT_EQ(out[ch][n], expected[ch][n]) << "channel " << ch << " frame " << n;
      }
    }
  }
}

// After restart the scaler answers exactly what a new one answers, whatever
// it held: the phases of the last stream are not carried into the next.
TEST_F(AETimeScalerTest, RestartStartsANewSignalAsANewScalerWould) {
  AETimeScaler fresh(44100, 2), used(44100, 2);
  fresh.setParameter("alpha", 1.5f);
  used.setParameter("alpha", 1.5f);
  Run(used, {8, 3});  // a stream, and a partial frame held in its buffers
  used.restart();
  EXPECT_EQ(used.getAvailableFrames(), 0u);
  EXPECT_EQ(Run(used, {4, 4}), Run(fresh, {4, 4}));
}

TEST_F(AETimeScalerTest, AlphaChangesTakeEffectAtTheNextHop) {
  AETimeScaler effect(44100, 2);
  EXPECT_EQ(Run(effect, {1, 1, 1, 1})[0].size(), 1024u);
  effect.setParameter("alpha", 0.5f);
  EXPECT_EQ(Run(effect, {1})[0].size(), 512u);
  effect.setParameter("alpha", 2.0f);
  EXPECT_EQ(Run(effect, {3})[0].size(), 3u * 2048u);
}

}  // namespace
}  // namespace ostrel
