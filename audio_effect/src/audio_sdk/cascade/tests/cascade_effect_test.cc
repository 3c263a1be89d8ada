/*
 * Drives the cascade with stub children that record what reaches them and answer preset results,
 * then checks counts, samples, latency and flags. Tests that process audio lay buses over planar
 * samples they own, so the cascade's in-place changes show up in those samples. The last test
 * swaps the stubs for factory-built effects and compares the chain with the same effects called
 * one by one.
 */
#include "audio_effect/src/audio_sdk/cascade/cascade_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio_effect/src/audio_sdk/cascade/tests/named_effect.h"
#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"
#include "audio_effect/src/audio_sdk/yaml_command/yaml_parse_4_cmd.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

using kivotest::NamedEffect;
using kivotest::PrintLogCapture;
using ostrel::Bus;
using ostrel::CascadeEffect;

// Planar samples with buses over them.
struct Block {
  Block(int channels, int samples, float value)
      : data(channels, std::vector<float>(samples, value)) {
    for (auto& channel : data) pointers.push_back(channel.data());
  }
  // The bus writes straight into data, so the Block must outlive it. The length is read from the
  // first channel, so a Block needs at least one.
  Bus bus(const std::string& name) {
    return Bus(name, pointers.data(), static_cast<int>(pointers.size()),
               static_cast<int>(data[0].size()));
  }
  std::vector<std::vector<float>> data;
  // These aim into data, so a copied Block still points at the source's samples until its pointers
  // are set again.
  std::vector<float*> pointers;
};

// Shared ownership lets a test keep its handle and read the child's records after the cascade has
// taken it.
std::shared_ptr<NamedEffect> Child(const std::string& name, int64_t latency = 0) {
  return std::make_shared<NamedEffect>(name, latency);
}

int CountLines(const std::string& text) {
  int n = 0;
  for (const std::string& line : PrintLogCapture::Texts()) n += line == text;
  return n;
}

TEST(CascadeEffectTest, EmptyChainOnlyClampsTheMainBus) {
  CascadeEffect cascade(48000, 2);
  // Both buses start out of range: 1.5 on "master" must come back as 1.0, while -3.0 on "temp"
  // must stay.
  Block main(2, 64, 1.5f), side(1, 64, -3.0f);
  std::vector<Bus> buses{main.bus("master"), side.bus("temp")};
  EXPECT_EQ(cascade.process(buses), 64);
  EXPECT_EQ(main.data[1][63], 1.0f);
  EXPECT_EQ(side.data[0][0], -3.0f);
  EXPECT_STREQ(cascade.getName(), "cascade");
  EXPECT_EQ(cascade.getBlockSize(), 0);
}

TEST(CascadeEffectTest, ChildCountsReshapeTheBlockForTheRest) {
  const struct {
    int32_t firstAnswer;
    int32_t secondSees;
    int32_t result;
  } kCases[] = {
      {480, 480, 480},  // a shorter answer shortens every bus
      {-1, 512, 512},   // a failure counts as an unchanged block
      {900, 512, 512},  // more than the buses hold is cut to the block
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.firstAnswer);
    PrintLogCapture log;
    CascadeEffect cascade;
    auto first = Child("first"), second = Child("second");
    // Only the first child gets a preset answer. The second hands on the count it receives, so the
    // cascade's result equals what the second child saw.
    first->result = std::make_unique<int32_t>(c.firstAnswer);
    cascade.addEffect(first);
    cascade.addEffect(second);
    // With "master" beside it, the reference bus does not trigger the echo-path route, and its
    // length shows that the reshaping covers more than the main bus.
    Block main(1, 512, 0.5f), reference(1, 512, 0.0f);
    std::vector<Bus> buses{main.bus("master"), reference.bus("reference")};
    EXPECT_EQ(cascade.process(buses), c.result);
    EXPECT_EQ(second->seenCounts, std::vector<int32_t>{c.secondSees});
    EXPECT_EQ(buses[1].audio_buffer->getNumSamples(), c.result);
    EXPECT_EQ(CountLines("Error (-1) Occurred at: first"), c.firstAnswer < 0 ? 1 : 0);
  }
}

TEST(CascadeEffectTest, LoneReferenceBusRunsOnlyEchoPathChildren) {
  CascadeEffect cascade;
  auto agc = Child("agc"), aec = Child("aec"), bypassed = Child("preprocess");
  // The 160-sample block must come back as 100, which can only be the answer of this child.
  aec->result = std::make_unique<int32_t>(100);
  cascade.addEffect(agc);
  cascade.addEffect(aec);
  cascade.addEffect(bypassed);
  cascade.setBypass(2, true);
  Block reference(1, 160, 0.0f);
  std::vector<Bus> lone{reference.bus("reference")};
  EXPECT_EQ(cascade.process(lone), 100);
  EXPECT_TRUE(agc->seenCounts.empty());
  EXPECT_TRUE(bypassed->seenCounts.empty());

  CascadeEffect agcOnly;
  agcOnly.addEffect(Child("agc"));
  // With no echo-path child to run, the answer is 0 rather than the length of the bus.
  EXPECT_EQ(agcOnly.process(lone), 0);
}

TEST(CascadeEffectTest, LatencyFollowsBypassAndRemoval) {
  CascadeEffect cascade;
  auto a = Child("a", 160), b = Child("b", 80);
  cascade.addEffect(a);
  cascade.addEffect(b);
  EXPECT_EQ(cascade.getLatency(), 240);
  cascade.setBypass(0, true);
  // Repeating the bypass must not subtract again: 240 - 160 leaves 80, and a second subtraction
  // would give -80.
  cascade.setBypass(0, true);
  EXPECT_EQ(cascade.getLatency(), 80);
  // The nearest indexes on either side of a chain of two.
  for (int32_t index : {-1, 2}) {
    cascade.setBypass(index, false);
    cascade.removeEffect(index);
    EXPECT_FALSE(cascade.isBypassed(index));
    EXPECT_EQ(cascade.getEffect(index), nullptr);
  }
  EXPECT_EQ(cascade.getLatency(), 80);
  // Removing b takes off its 80 and leaves 0, since a was already left out of the sum when it was
  // bypassed.
  cascade.removeEffect(1);
  EXPECT_EQ(cascade.getLatency(), 0);
  EXPECT_EQ(cascade.getEffectCount(), 1);
  EXPECT_TRUE(cascade.isBypassed(0));
  EXPECT_EQ(cascade.getEffect(0), a);

  // A bypassed child is not processed, but still reset and seeked.
  Block main(1, 32, 0.25f);
  std::vector<Bus> buses{main.bus("master")};
  cascade.process(buses);
  cascade.reset();
  // The bypassed child is the only one left, so a true answer from seek proves that it was asked.
  a->seekAnswer = true;
  EXPECT_TRUE(cascade.seek(10, 0));
  cascade.updatePosition(5);
  EXPECT_TRUE(a->seenCounts.empty());
  EXPECT_EQ(a->resets, 1);
  EXPECT_EQ(a->seeks, 1);
  EXPECT_EQ(a->positionUpdates, 1);

  cascade.clear();
  EXPECT_EQ(cascade.getEffectCount(), 0);
  EXPECT_EQ(cascade.getLatency(), 0);
}

TEST(CascadeEffectTest, FlagsReachOnlyActiveChildren) {
  CascadeEffect cascade;
  auto a = Child("a"), b = Child("b");
  cascade.addEffect(a);
  cascade.addEffect(b);
  cascade.setBypass(1, true);
  cascade.setFlag(true);
  EXPECT_TRUE(a->flag);
  EXPECT_FALSE(b->flag);
  EXPECT_TRUE(cascade.getFlag());
  a->flag = false;
  // Set directly on the bypassed child, so getFlag would turn true if it looked at b at all.
  b->flag = true;
  EXPECT_FALSE(cascade.getFlag());
}

// "noise_suppression" then "agc" built from a command list give the same
// samples as the two effects run by hand, whatever the block sizes.
TEST(CascadeEffectTest, CommandListChainMatchesTheEffectsRunByHand) {
  constexpr int kRate = 16000;
  ostrel::YAMLParse4Cmd commands;
  commands.loadFromString("- effect: noise_suppression\n- effect: agc\n");
  CascadeEffect cascade(kRate, 1);
  EffectFactory& factory = EffectFactory::instance();
  for (const ostrel::CmdParameters& command : commands.getCmdParameters()) {
    cascade.addEffect(factory.create(command.effect, kRate, 1));
  }
  ASSERT_EQ(cascade.getEffectCount(), 2);
  // Separate instances keep the state of the hand-run effects apart from that of the chain.
  auto ns = factory.create("noise_suppression", kRate, 1);
  auto agc = factory.create("agc", kRate, 1);

  // The fixed seed repeats the same sizes and noise on each run, so a failing block number can be
  // reproduced.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sizes(1, 700);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  // Runs on across blocks, so the sine has no jump where one block ends and the next begins.
  size_t t = 0;
  for (int block = 0; block < 60; ++block) {
    const int n = block < 3 ? 160 : sizes(random);
    Block chained(1, n, 0.0f);
    for (int s = 0; s < n; ++s, ++t) {
      chained.data[0][s] = 0.3f * std::sin(0.07f * static_cast<float>(t)) + noise(random);
    }
    Block byHand = chained;
    // The copy's pointers still lead to the chained samples; without this line both runs would
    // work on the same memory.
    byHand.pointers = {byHand.data[0].data()};
    std::vector<Bus> a{chained.bus("master")}, b{byHand.bus("master")};
    const int32_t chainCount = cascade.process(a);
    int32_t handCount = ns->process(b);
    // A changed count has to reach the next effect through the buffer, as the cascade does between
    // children.
    if (handCount != n) b[0].audio_buffer->setNumSamples(handCount);
    handCount = agc->process(b);
    for (int s = 0; s < handCount; ++s)
      byHand.data[0][s] = std::fmin(std::fmax(byHand.data[0][s], -1.0f), 1.0f);
    ASSERT_EQ(chainCount, handCount) << "block " << block;
    // Exact equality over the whole block, including samples beyond the returned count.
    ASSERT_EQ(chained.data[0], byHand.data[0]) << "block " << block;
  }
}

}  // namespace
