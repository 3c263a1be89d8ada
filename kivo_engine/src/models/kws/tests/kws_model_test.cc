/*
 * Tests the keyword spotter model from small packs built in memory: its settings, its keyword
 * lists, its scoring, its feature path and its use through the C interface. The helpers build the
 * network, the transform and the keyword table as byte strings; KwsPack wraps them into a pack for
 * Init, and audio then goes in as chunks of 160 samples. Many expectations rest on one count: with
 * windows of 400 samples the third call completes the first frame, so a model with min_window m
 * collects for m + 2 calls and first scores on the next. The fixture reseeds the global random
 * generator before each test.
 */
#include "kivo_engine/src/models/kws/kws_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/models/kws/kws_resource.h"
#include "kivo_engine/src/models/kws/tests/kws_test_nets.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

// Output size of the test networks. Valid unit numbers are 0 to 5, so kUnits itself serves as the
// first one out of range.
constexpr int kUnits = 6;

// A network whose posteriors do not depend on the input: zero weights and
// output biases that give unit `favoured` nearly all the mass.
std::string ConstantNet(int favoured) {
  // The input size 440 is a context window of 11 frames with 40 bands each.
  kivo_test::KwsTestNet net = kivo_test::MakeKwsTestNet(440, {{8, 8}}, kUnits, 2, 0, false, false);
  std::fill(net.out_w.begin(), net.out_w.end(), int8_t{0});
  // With zero weights the output accumulators equal these biases. At scale 4096 they are about 8
  // and -8, so after the log-softmax the favoured unit is near 0 and the others are near -16, the
  // value the tests expect.
  for (int j = 0; j < kUnits; ++j) net.out_bias[j] = j == favoured ? 32767 : -32768;
  return kivo_test::KwsNetBlob(net, false);
}

// Keeps the weights the helper made, for tests that need a working network but no chosen winner.
std::string RandomNet() {
  return kivo_test::KwsNetBlob(
      kivo_test::MakeKwsTestNet(440, {{16, 8}, {16, 8}}, kUnits, 3, 0, true, false), false);
}

// Two runs of 440 floats, one value of each for every network input. The first cycles from -0.3 to
// 0.3 with period 7, the second from 0.50 to 0.54 with period 5, so neighbouring values differ and
// a shift by one position would change the result. The floats are stored in the host's byte order.
std::string Trans() {
  std::vector<float> values(880);
  for (int i = 0; i < 440; ++i) {
    values[i] = 0.1f * static_cast<float>(i % 7) - 0.3f;
    values[440 + i] = 0.5f + 0.01f * static_cast<float>(i % 5);
  }
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

// Keyword table: per keyword its units and text.
std::string KeywordTable(const std::vector<std::pair<std::vector<int>, std::string>>& keywords) {
  std::string s;
  kivo_test::KwsPutU16(s, static_cast<int>(keywords.size()));
  kivo_test::KwsPutU16(s, 500);
  for (const auto& k : keywords) {
    // The unit count and the text length are one byte each, so this layout cannot describe a
    // keyword of more than 255 units or 255 bytes.
    s.push_back(static_cast<char>(k.first.size()));
    for (int id : k.first) kivo_test::KwsPutU16(s, id);
    s.push_back(static_cast<char>(k.second.size()));
    s += k.second;
  }
  return s;
}

// The sample rate alone is not enough: the first row of RefusedSettingsAndPacks gives only that
// and is refused. A window of 400 samples is 25 ms at 16 kHz.
const char* const kGoodParams =
    "<sample_rate>16000</sample_rate><fft_len>400</fft_len><window_len>400</window_len>";

// Holds the pack bytes for as long as the model reads them.
struct KwsPack {
  // Declared before pack, so it is destroyed after it.
  std::string bytes;
  std::unique_ptr<ModelPack> pack;
  KwsPack(const std::string& params, std::vector<std::string> names,
          std::vector<std::string> payloads) {
    // The xml entry goes in front of both lists, which keeps names and payloads paired by index.
    names.insert(names.begin(), "xml");
    payloads.insert(payloads.begin(), kivo_test::ModelXml("KwsModel", "", "", params));
    EXPECT_EQ(WriteModelPack(names, payloads, &bytes), 0);
    pack = std::make_unique<ModelPack>(bytes);
  }
  // Needs an entry named "model" in the pack, as the result is dereferenced untested. The KwsPack
  // has to outlive a model initialised from this reference.
  const SubmodelPack& sub() const { return *pack->FindSubmodel("model"); }
};

// One chunk of 10 ms at 16 kHz. The pointer must lead to at least 160 samples; callers keep the
// buffer alive across the Forward call. Type code 0 goes with float data, 4 with characters and 1
// with integers, as the accessors used in these tests show.
std::vector<Tensor> Audio(const float* samples) {
  return {Tensor(TensorDims::FromVector({int64_t{160}}), 0, samples)};
}

// The length travels as the element count, so no terminating zero is included.
std::vector<Tensor> Text(const std::string& text) {
  return {Tensor(TensorDims::FromVector({static_cast<int64_t>(text.size())}), 4, text.data())};
}

// Reads by element count, since the tensor's characters need not end in a zero.
std::string OutputText(const Tensor& t) {
  return std::string(static_cast<const char*>(t.Data()), size_t(t.ElementCount()));
}

// The frame code draws from the process-wide generator on every frame;
// a fixed seed keeps these runs repeatable.
class KwsModelTest : public ::testing::Test {
 protected:
  void SetUp() override { std::srand(7); }
};

// ERROR lines only: the spectrum also reports its window round-up at INFO.
std::vector<std::string> Errors(kivo_test::LogCapture& log) {
  std::vector<std::string> bodies;
  for (const auto& r : log.Take()) {
    if (r.level == "ERROR") bodies.push_back(r.body);
  }
  return bodies;
}

// Follows one stream across the change from collecting to scoring. Call 102 completes the 100th
// frame and still answers kKwsCollecting; call 103 completes the next one and runs the first pass.
// The five outputs are a detection flag, the detected text, the number of keywords, their scores
// and a one-hot vector of the detected keyword, and they are present in both phases.
TEST_F(KwsModelTest, PhasesAndTheirOutputs) {
  KwsPack pack(std::string(kGoodParams) + "<min_window>100</min_window>",
               {"model", "model_trans", "model_cmds"},
               {ConstantNet(3), Trans(), KeywordTable({{{1, 2}, "ni3-hao3"}, {{4}, "zai4"}})});
  KwsModel model;
  ASSERT_EQ(model.Init(pack.sub()), 0);
  std::vector<float> chunk(160);
  std::vector<Tensor> out;
  for (int call = 1; call <= 104; ++call) {
    // The phase uses the position in the whole stream, so the sine continues without a jump from
    // one chunk to the next.
    for (int i = 0; i < 160; ++i) chunk[i] = 0.3f * std::sin(0.05f * float(call * 160 + i));
    const int status = model.Forward(Audio(chunk.data()), &out, nullptr);
    ASSERT_EQ(status, call <= 102 ? kKwsCollecting : 0) << "call " << call;
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].FloatData()[0], 0.0f);
    EXPECT_EQ(out[1].ElementCount(), 0);
    EXPECT_EQ(out[1].DataType(), 4);
    EXPECT_EQ(out[2].FloatData()[0], 2.0f);
    ASSERT_EQ(out[3].ElementCount(), 2);
    ASSERT_EQ(out[4].ElementCount(), 2);
    EXPECT_EQ(out[4].DataType(), 1);
    // The sum of the one-hot vector is zero as long as no keyword has fired.
    EXPECT_EQ(out[4].IntData()[0] + out[4].IntData()[1], 0);
    // Scores stay at their built value until the first pass decodes.
    const float score = out[3].FloatData()[1];
    if (call <= 102) {
      // The score read is that of "zai4", the second keyword, whose single unit is 4 while the
      // network favours unit 3.
      EXPECT_EQ(score, -10000.0f);
    } else {
      // Unit 4 holds almost nothing: its log posterior is near -16.
      EXPECT_NEAR(score, -16.0f, 0.01f);
    }
  }
  // The first pass ran 32 steps (centres 0, 3, ... 93); call 104 adds one.
  EXPECT_EQ(model.keywords()->steps, 33u);
  // A text input answers 0 and leaves the outputs alone.
  {
    kivo_test::LogCapture log;
    // This pack has no lexicon to turn words into units, so the list is refused, and the tensors
    // of the last audio call stay in out.
    EXPECT_EQ(model.Forward(Text("ni3-hao3"), &out, nullptr), kKwsBadKeywordList);  // no lexicon
  }
  EXPECT_EQ(out.size(), 5u);
}

// Sends a keyword list as text in each mode and checks the units, the stored text and the
// threshold of every entry. A word is looked up in the lexicon for its symbols, and model_bpe maps
// those to numbers: ni3 to a to 1, hao3 to b to 2, so "ni3-hao3" becomes 1, 2.
TEST_F(KwsModelTest, KeywordListsAcrossModes) {
  // In the character row the longest match matters: 你好 is taken as one word and gives 1, 2,
  // although 你 alone is also in the lexicon and would give 2. In the English row the lower-case
  // list matches because it is upper-cased first, and the stored text is the upper-cased one.
  const struct {
    const char* name;
    int mode;
    const char* dict;
    const char* list;
    std::vector<std::vector<int>> units;
    std::vector<std::string> texts;
    // A line without a threshold gets a default that differs with the keyword: -0.6 for two units
    // here, -1.5 for seven. The value -0.72 is taken from a line of two fields, while the line
    // with a third field keeps the default and its -0.5 is not used.
    std::vector<float> thresholds;
  } cases[] = {
      {"pinyin defaults and given thresholds", 1, "ni3 a\nhao3 b\n",
       "ni3-hao3\nni3-hao3-ni3-hao3-ni3-hao3-ni3\nhao3-ni3 -0.72\nni3-ni3 -0.5 extra\n",
       {{1, 2}, {1, 2, 1, 2, 1, 2, 1}, {2, 1}, {1, 1}},
       {"ni3-hao3", "ni3-hao3-ni3-hao3-ni3-hao3-ni3", "hao3-ni3", "ni3-ni3"},
       {-0.6f, -1.5f, -0.72f, -0.6f}},
      {"characters by longest lexicon word", 0, "你好 a b\n再见 b a\n你 b\n",
       "你好再见 -1\n你\n", {{1, 2, 2, 1}, {2}}, {"你好再见", "你"}, {-1.0f, -0.6f}},
      {"english upper-cased", 2, "HELLO a b\nGO b\n", "hello-go -2\n",
       {{1, 2, 2}}, {"HELLO-GO"}, {-2.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Mode 1 finds its lexicon under model_pinyin, the other two under model_dict.
    KwsPack pack(std::string(kGoodParams) + "<auto_res>1</auto_res><kws_mode>" +
                     std::to_string(c.mode) + "</kws_mode>",
                 {"model", "model_trans", c.mode == 1 ? "model_pinyin" : "model_dict",
                  "model_bpe"},
                 {RandomNet(), Trans(), c.dict, "a 1\nb 2\n"});
    KwsModel model;
    ASSERT_EQ(model.Init(pack.sub()), 0);
    // Init alone sets no keywords in this configuration; the first Forward does, from a text or
    // from the built-in list.
    EXPECT_EQ(model.keywords(), nullptr);
    std::vector<Tensor> out;
    kivo_test::LogCapture log;
    ASSERT_EQ(model.Forward(Text(c.list), &out, nullptr), 0);
    EXPECT_TRUE(out.empty());
    const auto bodies = log.Bodies();
    ASSERT_FALSE(bodies.empty());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(bodies[0].rfind("Set kws wakeup word by user\n", 0), 0u);
    const KeywordSet* set = model.keywords();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->entries.size(), c.texts.size());
    for (size_t k = 0; k < c.texts.size(); ++k) {
      EXPECT_EQ(set->entries[k].text, c.texts[k]);
      // Copied into a vector of int so that it compares with the table whatever integer type the
      // entry stores.
      EXPECT_EQ(std::vector<int>(set->entries[k].units.begin(), set->entries[k].units.end()),
                c.units[k]);
      EXPECT_FLOAT_EQ(set->entries[k].threshold, c.thresholds[k]);
    }
  }
}

// The lexicon and the unit table are stored through PackResource, so Init succeeds only if they
// unpack. No list is sent before the first audio chunk, which makes the model install its built-in
// English keywords. The lexicon must therefore hold every word of that list.
TEST_F(KwsModelTest, PackedLexiconAndTheBuiltInEnglishList) {
  KwsPack pack(std::string(kGoodParams) +
                   "<auto_res>1</auto_res><kws_mode>2</kws_mode><enable_packed>1</enable_packed>",
               {"model", "model_trans", "model_dict", "model_bpe"},
               {RandomNet(), Trans(),
                PackResource("AMAZING a\nFANTASTIC b\nHOORAY a b\nOH a\nYEAH b\nGO a\nSTOP b\n"),
                PackResource("a 1\nb 2\n")});
  KwsModel model;
  ASSERT_EQ(model.Init(pack.sub()), 0);
  std::vector<float> silence(160, 0.0f);
  std::vector<Tensor> out;
  kivo_test::LogCapture log;
  // The first chunk only starts the collecting phase, yet the list is already installed and its
  // size of 6 shows in the outputs.
  EXPECT_EQ(model.Forward(Audio(silence.data()), &out, nullptr), kKwsCollecting);
  const auto bodies = log.Bodies();
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies[0], std::string("Set kws wakeup word to default\n") + KwsModel::BuiltInKeywords(2));
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[2].FloatData()[0], 6.0f);
  // A hyphenated keyword is made of separate lexicon words, here OH and YEAH.
  EXPECT_EQ(model.keywords()->entries[3].text, "OH-YEAH");
  EXPECT_FLOAT_EQ(model.keywords()->entries[3].threshold, -6.0f);
}

// Each row must make Init answer kKwsBadSettings, with one ERROR line naming the cause or, where
// log_part is null, with none. Forward must then fail as well, so a refused model cannot be used
// by mistake.
TEST_F(KwsModelTest, RefusedSettingsAndPacks) {
  // Shared by the rows whose fault lies elsewhere. The cut row keeps its first 7 bytes: the two
  // leading 16-bit numbers, the unit count and the first of two units, so the second unit is
  // missing.
  const std::string good_cmds = KeywordTable({{{1, 2}, "ni3-hao3"}});
  const struct {
    const char* name;
    std::string params;
    std::string net, trans, cmds;
    const char* log_part;  // null: no log line expected
  } cases[] = {
      {"default window of 4000", "<sample_rate>16000</sample_rate>", RandomNet(), Trans(),
       good_cmds, "480"},
      {"8 kHz", "<sample_rate>8000</sample_rate>", RandomNet(), Trans(), good_cmds, nullptr},
      {"mel_dim 20", std::string(kGoodParams) + "<mel_dim>20</mel_dim>", RandomNet(), Trans(),
       good_cmds, "mel_dim 20"},
      {"min_window 50", std::string(kGoodParams) + "<min_window>50</min_window>", RandomNet(),
       Trans(), good_cmds, "min_window 50"},
      {"short network", kGoodParams, RandomNet().substr(0, 1000), Trans(), good_cmds, "network"},
      {"short model_trans", kGoodParams, RandomNet(), Trans().substr(0, 100), good_cmds,
       "model_trans"},
      {"keyword of no units", kGoodParams, RandomNet(), Trans(),
       KeywordTable({{{}, "x"}}), "no units"},
      {"unit beyond the network", kGoodParams, RandomNet(), Trans(),
       KeywordTable({{{1, kUnits}, "x"}}), "names unit"},
      {"keyword table cut", kGoodParams, RandomNet(), Trans(), good_cmds.substr(0, 7),
       "cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KwsPack pack(c.params, {"model", "model_trans", "model_cmds"}, {c.net, c.trans, c.cmds});
    KwsModel model;
    kivo_test::LogCapture log;
    EXPECT_EQ(model.Init(pack.sub()), kKwsBadSettings);
    // Filtered to errors, because a refused Init may also have written INFO lines.
    const auto bodies = Errors(log);
    if (c.log_part == nullptr) {
      EXPECT_TRUE(bodies.empty());
    } else {
      ASSERT_EQ(bodies.size(), 1u);
      EXPECT_NE(bodies[0].find(c.log_part), std::string::npos) << bodies[0];
    }
    std::vector<Tensor> out;
    std::vector<float> silence(160, 0.0f);
    EXPECT_NE(model.Forward(Audio(silence.data()), &out, nullptr), 0);
  }
}

// A refused keyword list must leave the previous one working, and audio input of the wrong shape
// must get its own status.
TEST_F(KwsModelTest, RefusedInputsAndKeywordLists) {
  KwsPack pack(std::string(kGoodParams) + "<auto_res>1</auto_res><kws_mode>1</kws_mode>",
               {"model", "model_trans", "model_pinyin", "model_bpe"},
               {RandomNet(), Trans(), "ni3 a\nhao3 b\n", "a 1\nb 2\n"});
  KwsModel model;
  ASSERT_EQ(model.Init(pack.sub()), 0);
  std::vector<Tensor> out;
  // Installs a valid list of one entry; the loop below checks after each refusal that this entry
  // is still the only one.
  ASSERT_EQ(model.Forward(Text("ni3-hao3\n"), &out, nullptr), 0);
  std::string long_keyword = "ni3";
  for (int i = 0; i < 255; ++i) long_keyword += "-ni3";  // 256 units, 1023 bytes
  std::string many_units = "nn";
  const struct { const char* name; std::string list; } lists[] = {
      {"a word the lexicon lacks", "ni3-hao3\nzai4-jian4\n"},
      {"more than 255 units or bytes", long_keyword + "\n"},
      {"no keywords", "\n \n"},
  };
  for (const auto& c : lists) {
    kivo_test::LogCapture log;
    EXPECT_EQ(model.Forward(Text(c.list), &out, nullptr), kKwsBadKeywordList) << c.name;
    EXPECT_EQ(log.Bodies().size(), 2u) << c.name;  // the INFO line and the refusal
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(model.keywords(), nullptr);
    EXPECT_EQ(model.keywords()->entries.size(), 1u) << "the previous list stays";
  }
  kivo_test::LogCapture log;
  // No tensor at all and a chunk of 100 samples instead of 160 are told apart by their status, and
  // each logs one line.
  EXPECT_EQ(model.Forward({}, &out, nullptr), kKwsNoInput);
  const std::vector<float> few(100, 0.0f);
  EXPECT_EQ(model.Forward({Tensor(TensorDims::FromVector({int64_t{100}}), 0, few.data())}, &out,
                          nullptr),
            kKwsBadAudio);
  const auto bodies = log.Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], "Invalid input num: 0, required at least one input.\n");
}

// A keyword table of the given keywords over posteriors of `kUnits` units.
std::unique_ptr<KeywordSet> Set(const std::vector<std::pair<std::vector<int>, std::string>>& k) {
  // Built through Parse from the same bytes a pack would hold, so the search tests use the real
  // table reader. Parse is given kUnits, the length of the posterior vectors that the tests pass
  // to Decode.
  std::string error;
  auto set = KeywordSet::Parse(KeywordTable(k), kUnits, &error);
  EXPECT_TRUE(set) << error;
  return set;
}

// Calls Decode directly with posteriors written by hand, without audio or a network. Decode
// returns the index of the keyword that fired, or -1.
TEST_F(KwsModelTest, KeywordSearchOnScriptedPosteriors) {
  // Unit 1 then unit 2 three steps later: "ni3-hao3" fires once, at the
  // step of its second unit.
  auto set = Set({{{1, 2}, "ni3-hao3"}});
  set->entries[0].threshold = -1.0f;
  std::vector<int> fired_at;
  for (int step = 0; step < 40; ++step) {
    // The background is log 0.01, about -4.6, and the two peaks are log 0.9, about -0.1, so they
    // lie on either side of the threshold of -1. The keyword must not fire at step 5, when only
    // its first unit has been seen, nor again after step 8.
    std::vector<float> p(kUnits, std::log(0.01f));
    if (step == 5) p[1] = std::log(0.9f);
    if (step == 8) p[2] = std::log(0.9f);
    if (set->Decode(p.data(), false) >= 0) fired_at.push_back(step);
  }
  EXPECT_EQ(fired_at, std::vector<int>({8}));

  // A score equal to the threshold does not fire; just above it does.
  auto single = Set({{{3}, "a"}, {{3}, "b"}});
  // With one unit, the score of a keyword is that unit's log posterior, so both scores are exactly
  // -0.5 and can be set against an equal threshold.
  std::vector<float> p(kUnits, -0.5f);
  single->entries[0].threshold = -0.5f;
  single->entries[1].threshold = -0.5f;
  EXPECT_EQ(single->Decode(p.data(), false), -1);
  EXPECT_FLOAT_EQ(single->entries[0].current_score, -0.5f);
  // Both fire: the later in the list is reported.
  single->entries[0].threshold = -0.51f;
  single->entries[1].threshold = -0.51f;
  EXPECT_EQ(single->Decode(p.data(), false), 1);
  // After a detection in this call, scores no longer update.
  p.assign(kUnits, -3.0f);
  // The second argument tells Decode that a keyword has already fired. The posteriors are now -3,
  // and the score staying at -0.5 shows that they were not taken in.
  EXPECT_EQ(single->Decode(p.data(), true), -1);
  EXPECT_FLOAT_EQ(single->entries[0].current_score, -0.5f);
}

TEST_F(KwsModelTest, LongKeywordHistorySlidesWithoutLosingThePath) {
  // Three units, each favoured in turn four steps apart, long after the
  // history has filled: the path is still found.
  auto set = Set({{{1, 2, 3}, "x"}});
  set->entries[0].threshold = -1.0f;
  int fired = 0;
  for (int step = 0; step < 200; ++step) {
    // The peaks are 0, the log of 1, over a background of about -4.6. They come after 150 quiet
    // steps, and the 41 steps after the last peak must not fire again.
    std::vector<float> p(kUnits, std::log(0.01f));
    if (step == 150) p[1] = 0.0f;
    if (step == 154) p[2] = 0.0f;
    if (step == 158) p[3] = 0.0f;
    if (set->Decode(p.data(), false) >= 0) ++fired;
  }
  EXPECT_EQ(fired, 1);
}

// The network favours unit 1 on every frame, so "ni3-hao3" with units 1, 1 fires and "zai4" with
// unit 4 cannot. The firing keyword is second in the list, which separates its index from a
// default of 0.
TEST_F(KwsModelTest, ModelReportsADetection) {
  KwsPack pack(std::string(kGoodParams) + "<min_window>100</min_window>",
               {"model", "model_trans", "model_cmds"},
               {ConstantNet(1), Trans(), KeywordTable({{{4}, "zai4"}, {{1, 1}, "ni3-hao3"}})});
  KwsModel model;
  ASSERT_EQ(model.Init(pack.sub()), 0);
  std::vector<float> chunk(160, 0.01f);
  std::vector<Tensor> out;
  // These calls only collect; call 103 below is the first that scores, and it already detects.
  for (int call = 1; call <= 102; ++call) model.Forward(Audio(chunk.data()), &out, nullptr);
  ASSERT_EQ(model.Forward(Audio(chunk.data()), &out, nullptr), 0);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].FloatData()[0], 1.0f);
  EXPECT_EQ(OutputText(out[1]), "ni3-hao3");
  EXPECT_EQ(out[4].IntData()[0], 0);
  // The one-hot position is the index in the keyword table and agrees with the text in out[1].
  EXPECT_EQ(out[4].IntData()[1], 1);
  // The score reported is the one of the step that fired (near 0).
  EXPECT_NEAR(out[3].FloatData()[1], 0.0f, 0.01f);
}

// The from-file constructor's settings stand for model_param: from a
// container file (network, feature transform, keyword table) it answers
// every call of a stream as the model Init makes from the same pack. A
// missing file, or settings Init refuses, leave it without a network.
TEST_F(KwsModelTest, FromAContainerFile) {
  const std::string params = std::string(kGoodParams) + "<min_window>10</min_window>";
  std::string model_string;
  ASSERT_EQ(WriteModelPack({"xml", "model", "model_trans", "model_cmds"},
                           {kivo_test::ModelXml("KwsModel", "", "kws_model", params), RandomNet(),
                            Trans(), KeywordTable({{{1, 2}, "ni3-hao3"}, {{4, 5, 3}, "zai4"}})},
                           &model_string),
            0);
  const std::string path = kivo_test::ScratchFile("kws.model");
  // The temporary stream is destroyed at the end of this statement, so the file is complete before
  // a model opens it.
  std::ofstream(path, std::ios::binary) << kivo_test::SealModelContainer(model_string);
  const ModelPack pack(model_string);
  KwsModel by_init;
  ASSERT_EQ(by_init.Init(*pack.FindSubmodel("model")), 0);
  const FrameOptions options(0.0f, 0.97f, true, 2, 0.0f);
  // Only the path and mel_dim vary: 40 matches the pack, and 24 serves below as a setting that is
  // refused. The remaining arguments stand in for what Init reads from the params string.
  const auto make = [&options](const std::string& at, int mel_dim) {
    return std::make_unique<KwsModel>(at, std::vector<std::string>{"feature"},
                                      std::vector<std::string>{"out"}, 400, 160, 400, 16000,
                                      mel_dim, 0.0f, 8000.0f, 2, false, false, options, false, 0,
                                      false, 0, 10000, 10);
  };
  const auto from_file = make(path, 40);
  // The runs draw dither noise from the process-wide generator: each
  // stream starts from the same seed.
  const auto run = [](KwsModel& model) {
    std::srand(7);
    std::vector<float> chunk(160);
    std::vector<std::vector<float>> scores;
    for (int call = 1; call <= 30; ++call) {
      for (int i = 0; i < 160; ++i) chunk[i] = 0.3f * std::sin(0.07f * float(call * 160 + i));
      std::vector<Tensor> out;
      // With min_window 10 the first 12 calls collect and the 13th scores.
      EXPECT_EQ(model.Forward(Audio(chunk.data()), &out, nullptr), call <= 12 ? kKwsCollecting : 0);
      // Leaving early gives fewer than 30 rows, which the size check on the first run or the
      // comparison on the second then reports. It also avoids reading a missing out[3].
      if (out.size() != 5u) return scores;
      scores.emplace_back(out[3].FloatData(), out[3].FloatData() + out[3].ElementCount());
    }
    return scores;
  };
  const auto expected = run(by_init);
  ASSERT_EQ(expected.size(), 30u);
  // Scores start at -10000. Without this check two models that never scored anything would compare
  // as equal.
  EXPECT_NE(expected.back()[0], -10000.0f) << "the keywords were scored";
  // Compared exactly, float by float: the seed, the samples and the network are the same, so no
  // tolerance is needed.
  EXPECT_EQ(run(*from_file), expected);
  ASSERT_NE(from_file->keywords(), nullptr);
  EXPECT_EQ(from_file->keywords()->entries[1].text, "zai4");

  kivo_test::LogCapture log;
  std::vector<float> chunk(160, 0.0f);
  std::vector<Tensor> out;
  // A constructor has no status to return, so the failure shows at the first Forward.
  for (const auto& refused : {make(path + ".missing", 40), make(path, 24)}) {
    EXPECT_EQ(refused->Forward(Audio(chunk.data()), &out, nullptr), kKwsBadSettings);
  }
}

// Runs the detection of ModelReportsADetection through the public C functions. The order is engine
// from a sealed buffer, executor, start, then one SetInput and one Forward per chunk. The params
// set no min_window, and scoring still begins at call 103, as it does with a value of 100.
TEST_F(KwsModelTest, DrivenThroughTheEngineCInterface) {
  std::string model_string;
  ASSERT_EQ(WriteModelPack(
                {"xml", "model", "model_trans", "model_cmds"},
                {kivo_test::ModelXml("KwsModel", "", "kws_model",
                                     std::string(kGoodParams) + "<output_num>5</output_num>"),
                 ConstantNet(1), Trans(), KeywordTable({{{4}, "zai4"}, {{1, 1}, "ni3-hao3"}})},
                &model_string),
            0);
  const std::string container = kivo_test::SealModelContainer(model_string);
  KIVOEngine engine = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "kws_model", 4),
            0);
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "kws_model"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  const std::vector<float> chunk(160, 0.01f);
  for (int call = 1; call <= 103; ++call) {
    ASSERT_EQ(KIVOExecutorSetInput(executor, chunk.data(), 160, 0, 0), 0);
    // The model's own status comes through the C interface unchanged, so a caller sees
    // kKwsCollecting until the first pass.
    ASSERT_EQ(KIVOExecutorForward(executor), call <= 102 ? kKwsCollecting : 0) << call;
  }
  int32_t count = 0;
  ASSERT_EQ(KIVOGetOutputNum(executor, &count), 0);
  ASSERT_EQ(count, 5);
  float fired = 0.0f, n = 0.0f;
  // Zero-filled and longer than the 8 characters expected, so the string comparison finds a
  // terminator even if none is copied.
  char text[16] = {};
  int32_t one_hot[2] = {};
  EXPECT_EQ(KIVOGetOutput(executor, 0, &fired, 1), 0);
  EXPECT_EQ(KIVOGetOutput(executor, 1, text, 16), 0);
  EXPECT_EQ(KIVOGetOutput(executor, 2, &n, 1), 0);
  EXPECT_EQ(KIVOGetOutput(executor, 4, one_hot, 2), 0);
  EXPECT_EQ(fired, 1.0f);
  EXPECT_STREQ(text, "ni3-hao3");
  EXPECT_EQ(n, 2.0f);
  EXPECT_EQ(one_hot[1], 1);
  // The executor was created from the engine and is released before it.
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

// ------------------------------------------------ feature path on speech

// Kaldi-style log mel filter bank of one 400-sample frame (samples already
// in the 16-bit range): DC removal, pre-emphasis 0.97, Hamming window, a
// 512-point power spectrum, 40 triangles linear in mel (1127 ln(1 + f/700))
// from 0 to 8000 Hz, natural log of max(v, 1e-6).
std::vector<double> KaldiFbank(const float* frame) {
  const int n = 400, nfft = 512, bins = nfft / 2 + 1, bands = 40;
  std::vector<double> x(frame, frame + n);
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= n;
  for (double& v : x) v -= mean;
  // Runs from the end down so that x[i - 1] still holds its value from before pre-emphasis; going
  // upwards would filter already filtered samples.
  for (int i = n - 1; i > 0; --i) x[i] -= 0.97 * x[i - 1];
  // The first sample has no predecessor and stands in for it itself, which leaves 0.03 of its
  // value.
  x[0] -= 0.97 * x[0];
  for (int i = 0; i < n; ++i) x[i] *= 0.54 - 0.46 * std::cos(2.0 * M_PI * i / (n - 1));
  std::vector<double> power(bins);
  // A direct transform, slow but independent of any FFT code. The sum covers only the 400 samples
  // because the padding up to 512 is zero and adds nothing.
  for (int k = 0; k < bins; ++k) {
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i) {
      re += x[i] * std::cos(2.0 * M_PI * k * i / nfft);
      im -= x[i] * std::sin(2.0 * M_PI * k * i / nfft);
    }
    power[k] = re * re + im * im;
  }
  const auto mel = [](double f) { return 1127.0 * std::log(1.0 + f / 700.0); };
  const double lo = mel(0.0), hi = mel(8000.0);
  std::vector<double> out(bands);
  // The band edges are equally spaced in mel, 41 steps from 0 to 8000 Hz, and each band spans two
  // steps. The centre of one band is thus the left edge of the next.
  for (int m = 0; m < bands; ++m) {
    const double left = lo + (hi - lo) / (bands + 1) * m;
    const double centre = lo + (hi - lo) / (bands + 1) * (m + 1);
    const double right = lo + (hi - lo) / (bands + 1) * (m + 2);
    double sum = 0.0;
    for (int k = 0; k < bins; ++k) {
      // Bin k lies at 31.25 k Hz. The slopes are measured in mel rather than in Hz, so the
      // triangles are not straight-sided on a frequency axis.
      const double f = mel(8000.0 * k / (bins - 1));
      // The smaller of the rising and the falling slope gives the triangle with peak 1, and the
      // outer max removes the negative values outside it.
      const double w = std::max(0.0, std::min((f - left) / (centre - left),
                                              (right - f) / (right - centre)));
      sum += w * power[k];
    }
    // The floor keeps the logarithm finite for an empty band; its value there is about -13.8.
    out[m] = std::log(std::max(sum, 1e-6));
  }
  return out;
}

// Checks two stages of the feature path on real speech, each against its own reference: the filter
// bank against KaldiFbank, then the mean subtraction and the context window against a plain loop.
TEST_F(KwsModelTest, FeaturePathOnSpeechMatchesAKaldiStyleLoop) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  const kivo_test::SpokenWav spoken = kivo_test::Speak("ni hao, what time is it now");
  ASSERT_EQ(spoken.status, 0);
  const std::string resampled = kivo_test::ScratchFile("speech16k.wav");
  ASSERT_EQ(std::system(("sox '" + spoken.path + "' -r 16000 '" + resampled + "'").c_str()), 0);
  const kivo_test::WavSamples wav = kivo_test::ReadPcm16Wav(resampled);
  ASSERT_TRUE(wav.readable);
  ASSERT_EQ(wav.rate, 16000);

  const int m = 10;  // a short first window, so most frames stream
  // The network's output plays no part here; the test reads only last_frame() and
  // context_window().
  KwsPack pack(std::string(kGoodParams) + "<min_window>10</min_window>",
               {"model", "model_trans", "model_cmds"},
               {RandomNet(), Trans(), KeywordTable({{{1, 2}, "never"}})});
  KwsModel model;
  ASSERT_EQ(model.Init(pack.sub()), 0);
  ASSERT_EQ(model.Forward(Text(""), nullptr, nullptr), kKwsBadKeywordList);  // stays "never"

  std::vector<std::vector<double>> frames;  // the test's own fbank, frame k
  std::vector<float> sum(40, 0.0f);          // the running sum, in float as streamed
  std::vector<std::vector<float>> normalised;
  std::vector<float> chunk(160);
  std::vector<Tensor> out;
  double worst_fbank = 0.0, worst_splice = 0.0;
  const int calls = static_cast<int>(wav.samples.size() / 160);
  ASSERT_GT(calls, 100);
  for (int c = 1; c <= calls; ++c) {
    for (int i = 0; i < 160; ++i) chunk[i] = wav.samples[size_t(c - 1) * 160 + i];
    model.Forward(Audio(chunk.data()), &out, nullptr);
    // Two chunks hold 320 samples, fewer than one window of 400. From the third call on, each call
    // completes frame c - 3, which begins at sample 160 (c - 3).
    if (c < 3) continue;
    const int k = c - 3;
    std::vector<float> scaled(400);
    for (int i = 0; i < 400; ++i) {
      const float s = wav.samples[size_t(k) * 160 + i];
      // KaldiFbank expects samples in the 16-bit range, hence the factor.
      scaled[i] = s * 32768.0f;
    }
    frames.push_back(KaldiFbank(scaled.data()));
    for (int b = 0; b < 40; ++b) {
      worst_fbank = std::max(worst_fbank, std::abs(model.last_frame()[b] - frames[k][b]));
      // Sums the model's own frames, not the reference ones, so that small filter bank differences
      // do not leak into the second comparison.
      sum[b] += model.last_frame()[b];
    }
    // Frames of the first window count towards the sum but are not compared, as they are not
    // normalised one by one like the streamed ones.
    if (k < m) continue;
    std::vector<float> norm(40);
    // The mean covers all frames so far, the current one included: frame 10 is reduced by the
    // average of frames 0 to 10.
    for (int b = 0; b < 40; ++b) norm[b] = model.last_frame()[b] - sum[b] / float(k + 1);
    normalised.push_back(norm);
    // Once the window holds only streamed frames, it is the last 11 of them.
    if (normalised.size() >= 11) {
      // Rows of the context window run from the oldest frame to the newest, 40 values each.
      for (int f = 0; f < 11; ++f) {
        const auto& want = normalised[normalised.size() - 11 + f];
        for (int b = 0; b < 40; ++b) {
          worst_splice = std::max(
              worst_splice, double(std::abs(model.context_window()[size_t(f) * 40 + b] - want[b])));
        }
      }
    }
  }
  EXPECT_LT(worst_fbank, 1e-4);
  // Also ensures that the window comparison ran, since worst_splice would stay 0 in a recording
  // too short to fill 11 streamed frames.
  EXPECT_GT(frames.size(), 100u);
  EXPECT_LT(worst_splice, 1e-5);
}

// One chunk of NaN and one of infinity are followed by 19 normal chunks. The last frame they touch
// is frame 20, while the window at the end covers frames 27 to 37, so the bad samples themselves
// have left it. What the test can still catch is damage to lasting state, such as the running sum,
// where a single NaN would stay for good.
TEST_F(KwsModelTest, NonFiniteSamplesDoNotPoisonTheStream) {
  KwsPack pack(std::string(kGoodParams) + "<min_window>10</min_window>",
               {"model", "model_trans", "model_cmds"},
               {RandomNet(), Trans(), KeywordTable({{{1, 2}, "x"}})});
  KwsModel model;
  ASSERT_EQ(model.Init(pack.sub()), 0);
  std::vector<float> chunk(160, 0.1f);
  std::vector<Tensor> out;
  for (int c = 1; c <= 40; ++c) {
    for (int i = 0; i < 160; ++i) chunk[i] = c == 20 ? NAN : (c == 21 ? INFINITY : 0.1f * std::sin(float(i)));
    model.Forward(Audio(chunk.data()), &out, nullptr);
  }
  for (float v : model.context_window()) ASSERT_TRUE(std::isfinite(v));
  ASSERT_EQ(out.size(), 5u);
  // Keyword scores also carry over from step to step, so they are checked separately from the
  // features.
  EXPECT_TRUE(std::isfinite(out[3].FloatData()[0]));
}

}  // namespace
}  // namespace kivo
