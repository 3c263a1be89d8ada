/*
 * Exercises AECompressor through its block interface and checks it against independent references:
 * the bare core, the untouched input, a list of defaults and the measured position of an impulse.
 * Most signals pass through runBlocks, which cuts them into blocks of at most kBlock samples and
 * joins the results. Parameters set before prepare count from the first block, whereas a threshold
 * change that arrives inside a block has to wait for reset, and the tests depend on that order.
 */
#include "kivo_interface/src/capi/ae_compressor.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"

namespace {

using Quillmar::MusicDSP::Core::Block;
using Quillmar::MusicDSP::Processors::PreparationSettings;

// Serves both as the size announced to prepare and as the cutting size, so no block from runBlocks
// exceeds what was prepared.
constexpr int kBlock = 512;

// Stereo speech: the spoken channel on the left, the same a little quieter
// and delayed on the right.
std::vector<std::vector<float>> speech() {
  const auto spoken = kivo_test::Speak("The quick brown fox jumps over the lazy dog", "fox.wav",
                                       "-s 170");
  // An empty result stands for unreadable speech; the caller must test for it before runBlocks
  // touches input[0].
  if (!spoken.readable) return {};
  std::vector<float> right(spoken.samples.size(), 0.0f);
  // right[37] is 0.7 times spoken[0], and the first 37 samples stay silent. Because the channels
  // differ, swapping them would show up in a comparison.
  for (std::size_t i = 37; i < right.size(); ++i) right[i] = 0.7f * spoken.samples[i - 37];
  return {spoken.samples, right};
}

// Runs the processor over the signal in blocks and joins the outputs.
std::vector<std::vector<float>> runBlocks(AECompressor& processor,
                                          const std::vector<std::vector<float>>& input) {
  // The length comes from the left channel alone, so both channels must be equally long.
  const int total = static_cast<int>(input[0].size());
  std::vector<std::vector<float>> out(2, std::vector<float>(input[0].size()));
  Block in(2, kBlock);
  Block result(2, kBlock);
  for (int start = 0; start < total; start += kBlock) {
    // The last block may be short: 3000 samples make five blocks of 512 and one of 440. Stale
    // samples remain in the buffer behind those 440, and num_samples keeps them out.
    const int n = std::min(kBlock, total - start);
    in.context.num_samples = n;
    for (int c = 0; c < 2; ++c) {
      std::copy_n(input[c].data() + start, n, in.audio.getWritePointer(c, 0));
    }
    processor.process(in, result);
    for (int c = 0; c < 2; ++c) std::copy_n(result.audio.getReadPointer(c, 0), n, &out[c][start]);
  }
  return out;
}

PreparationSettings at(double rate) { return {rate, kBlock}; }

TEST(AECompressor, MatchesTheCoreRunDirectlyBitForBit) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng missing";
  const auto input = speech();
  ASSERT_FALSE(input.empty());
  AECompressor processor;
  processor.prepare(at(48000));
  const auto ours = runBlocks(processor, input);

  DynamicsCompressorCore core;
  // 2.0 and 1.0 equal the last two defaults listed in the state test. If the processor's defaults
  // change, this call has to follow or the comparison fails.
  core.setup(48000, DynamicsCompressorCore::kDefaultSettings, 2.0f, 1.0f);
  std::vector<std::vector<float>> direct(2, std::vector<float>(input[0].size()));
  for (std::size_t start = 0; start < input[0].size(); start += kBlock) {
    const std::size_t n = std::min<std::size_t>(kBlock, input[0].size() - start);
    core.processStereo({input[0].data() + start, n}, {input[1].data() + start, n},
                       {direct[0].data() + start, n}, {direct[1].data() + start, n});
  }
  // Exact float equality with no tolerance, so even a reordered operation inside the processor can
  // break it.
  EXPECT_EQ(ours, direct);
  // And it does compress: the output is not the input.
  EXPECT_NE(ours, input);
}

TEST(AECompressor, BypassPassesTheInputExactly) {
  AECompressor processor;
  processor.getParameters()[AECompressor::kBypass].setPlainValue(1.0f);
  // 40 dB is a factor of 100, so any gain applied despite the bypass would be obvious. Exact
  // equality also rules out a delay on the bypassed path.
  processor.getParameters()[AECompressor::kPreGainDb].setPlainValue(40.0f);
  processor.prepare(at(44100));
  std::vector<std::vector<float>> input(2, std::vector<float>(3000));
  for (std::size_t i = 0; i < 3000; ++i) {
    input[0][i] = 0.9f * std::sin(0.01f * i);
    input[1][i] = -0.5f * std::cos(0.03f * i);
  }
  EXPECT_EQ(runBlocks(processor, input), input);
}

TEST(AECompressor, StateListsSixteenParametersAndAppliesPartialStates) {
  AECompressor processor;
  const auto state = nlohmann::json::parse(processor.getState());
  const nlohmann::json expected = {
      {"Bypass", false},          {"Pre Gain dB", 0.0},        {"Threshold", -24.0},
      {"Knee", 30.0},             {"Ratio", 12.0},             {"Attack", 0.003},
      {"Release", 0.25},          {"Pre Delay", 0.006},        {"Release Zone 1", 0.09},
      {"Release Zone 2", 0.16},   {"Release Zone 3", 0.42},    {"Release Zone 4", 0.98},
      {"Post Gain dB", 0.0},      {"Wet", 1.0},                {"Attenuation dB Threshold", 2.0},
      {"Detector Avg Threshold", 1.0}};
  // The count is checked first because the loop visits expected names only and would not notice an
  // extra parameter.
  ASSERT_EQ(state["parameters"].size(), 16u);
  for (const auto& item : expected.items()) {
    if (item.value().is_boolean()) {
      EXPECT_EQ(state["parameters"][item.key()], item.value()) << item.key();
    } else {
      // A float holding 0.003 differs slightly from the double 0.003, so numbers get a tolerance
      // while the boolean is compared exactly.
      EXPECT_NEAR(state["parameters"][item.key()].get<double>(), item.value().get<double>(), 1e-6)
          << item.key();
    }
  }
  // Names one parameter only; the threshold and knee checks below show that the others keep their
  // values instead of being cleared.
  const std::string ratioOnly = R"({"parameters":{"Ratio":4.0},"version":"12.2.2"})";
  ASSERT_TRUE(processor.setState({ratioOnly.begin(), ratioOnly.end()}));
  auto& parameters = processor.getParameters();
  EXPECT_FLOAT_EQ(parameters[AECompressor::kRatio].getPlainValue(), 4.0f);
  EXPECT_FLOAT_EQ(parameters[AECompressor::kThreshold].getPlainValue(), -24.0f);
  EXPECT_FLOAT_EQ(parameters[AECompressor::kKnee].getPlainValue(), 30.0f);
  const std::string broken = "{not json";
  EXPECT_FALSE(processor.setState({broken.begin(), broken.end()}));
  EXPECT_EQ(processor.getName(), "AECompressor");
}

// The left output of one block.
std::vector<float> leftOf(AECompressor& processor, const Block& in, Block& out) {
  processor.process(in, out);
  // The samples are copied out, so both sides of one comparison can share the same out block. A
  // full kBlock is read, which means the input must be a full block too.
  return {out.audio.getReadPointer(0, 0), out.audio.getReadPointer(0, 0) + kBlock};
}

TEST(AECompressor, ThresholdChangeInABlockWaitsForTheNextReset) {
  Block in(2, kBlock);
  Block out(2, kBlock);
  in.context.num_samples = kBlock;
  for (int c = 0; c < 2; ++c) {
    // The peak of 0.9 is about -0.9 dB, well above the default threshold of -24 dB, so the
    // threshold has an audible effect on this signal.
    for (int i = 0; i < kBlock; ++i) in.audio.getWritePointer(c, i)[0] = 0.9f * std::sin(0.05f * i);
  }
  AECompressor changed;
  AECompressor unchanged;
  AECompressor preparedAtZero;  // threshold 0 dB from the start
  preparedAtZero.getParameters()[AECompressor::kThreshold].setPlainValue(0.0f);
  for (AECompressor* p : {&changed, &unchanged, &preparedAtZero}) p->prepare(at(48000));

  Block withChange(2, kBlock);
  withChange.audio = in.audio;
  withChange.context = in.context;
  // The event carries a normalized value: 1.0 is the top of the range, which the check below reads
  // back as 0 dB.
  withChange.parameter_changes.addParameterChange({AECompressor::kThreshold, 0.0, 1.0f});
  EXPECT_EQ(leftOf(changed, withChange, out), leftOf(unchanged, in, out));
  // The parameter already shows the new value although the block just processed still sounded like
  // the old one.
  EXPECT_FLOAT_EQ(changed.getParameters()[AECompressor::kThreshold].getPlainValue(), 0.0f);

  // All three are reset so that they start from equal histories; otherwise leftovers of the first
  // block could decide the comparison.
  changed.reset();
  unchanged.reset();
  preparedAtZero.reset();
  const auto afterReset = leftOf(changed, in, out);
  EXPECT_EQ(afterReset, leftOf(preparedAtZero, in, out));
  // Guards the check above: it would prove nothing if the threshold made no difference to this
  // signal.
  EXPECT_NE(afterReset, leftOf(unchanged, in, out));
}

TEST(AECompressor, ReportedLatencyIsTheMeasuredLagOfAnImpulse) {
  for (const double rate : {44100.0, 48000.0}) {
    // 0.006 s is 288 samples at 48 kHz. 0.5 s would be 24000, past the end of the 4096-sample
    // input, so that case passes only if the processor holds the delay far shorter and reports the
    // shortened one.
    for (const float preDelay : {0.006f, 0.5f}) {
      AECompressor processor;
      processor.getParameters()[AECompressor::kPreDelay].setPlainValue(preDelay);
      // Latency is counted in samples and stays 0 until prepare supplies a rate.
      EXPECT_EQ(processor.getLatencySamples(), 0);
      processor.prepare(at(rate));
      // An impulse after silence: the output's peak is where it lands.
      std::vector<std::vector<float>> input(2, std::vector<float>(4096, 0.0f));
      // 0.01 is -40 dB, below the default threshold, and the start at index 100 is subtracted
      // again when the lag is computed.
      input[0][100] = input[1][100] = 0.01f;
      const auto output = runBlocks(processor, input);
      const auto peak = std::max_element(output[0].begin(), output[0].end(),
                                         [](float a, float b) { return std::fabs(a) < std::fabs(b); });
      ASSERT_NE(*peak, 0.0f);
      EXPECT_EQ(static_cast<int>(peak - output[0].begin()) - 100, processor.getLatencySamples())
          << rate << " " << preDelay;
    }
  }
}

TEST(AECompressor, ProcessAllocatesNothing) {
  AECompressor processor;
  processor.prepare(at(48000));
  Block in(2, kBlock);
  Block out(2, kBlock);
  in.context.num_samples = kBlock;
  in.parameter_changes.addParameterChange({AECompressor::kRatio, 3.0, 0.5f});
  // Runs once before counting starts, so first-call work is not held against the later blocks.
  processor.process(in, out);
  kivo_test::AllocationCounter counter;
  // The ratio change is still attached to the input, so handling parameter changes is counted as
  // well.
  for (int i = 0; i < 8; ++i) processor.process(in, out);
  // Switched while the counter runs, which brings the setter and the bypass path under the same
  // rule.
  processor.getParameters()[AECompressor::kBypass].setPlainValue(1.0f);
  processor.process(in, out);
  EXPECT_EQ(counter.stop(), 0u);
}

TEST(AECompressor, ShortOrLongBlocksNeverReadPastTheAudio) {
  AECompressor processor;
  processor.prepare(at(48000));
  Block in(2, 64);
  Block out(2, 32);
  // Also above the 512 announced to prepare. No expectation follows this call; returning normally
  // is the result.
  in.context.num_samples = 1000;  // longer than either buffer
  processor.process(in, out);
  Block mono(1, 64);
  mono.context.num_samples = 64;
  // A block without a second channel is refused by an exception instead of being processed as
  // mono.
  EXPECT_THROW(processor.process(mono, out), std::out_of_range);
}

}  // namespace
