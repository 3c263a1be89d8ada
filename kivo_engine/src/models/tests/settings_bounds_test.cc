/*
 * Tests the bounds at two levels. The first test drives SettingsBounds directly, pairing values at
 * the edge of a limit with values just beyond it, and checks the saturating product. The second
 * creates whole models through the public engine call, to show that the families apply the bounds
 * during creation. Both reduce a run to a Checked, a status with the logged text joined together,
 * and compare it with a table row whose null text means that the settings are accepted.
 */
#include "kivo_engine/src/models/settings_bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kivo_engine/src/engine/model_registry.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

// The status and the one line of a set of checks.
struct Checked {
  int status = 0;
  std::string line;
};

// Runs one set of checks on a fresh SettingsBounds and returns what Status answered and logged.
// The capture must exist before Status runs, and Take must come after it, or the line would be
// missed.
Checked Check(const std::function<void(SettingsBounds&)>& add) {
  kivo_test::LogCapture log;
  // This name begins the logged line, and the table test expects it there.
  SettingsBounds bounds("Model");
  add(bounds);
  Checked checked;
  checked.status = bounds.Status();
  // Bodies are joined without a separator. Status is called once, so at most one bounds line can
  // be in the text.
  for (const kivo_test::LogRecord& r : log.Take()) checked.line += r.body;
  return checked;
}

// Each bound passes its edge and refuses one step beyond it, naming the
// setting; values below 1 are left to the models' own checks.
TEST(SettingsBoundsTest, EachBoundHoldsItsEdgeAndRefusesOneStepBeyond) {
  // Most rows are arranged so that one limit decides. For 2046 points and 1024 bands, the bank has
  // (1023 + 1) x 1024 = 1048576 products, exactly 4096 for each of the 256 samples of hop; 2048
  // points give 1025 x 1024, or 4100. The 2048-point transform costs 1024 x 20 = 20480, within
  // 1024 x 32, while the 2094-point one costs 368544 against 1024 x 48 = 49152.
  const struct {
    const char* what;
    std::function<void(SettingsBounds&)> add;
    const char* beyond;  // null: within the bounds
  } cases[] = {
      {"longest frame", [](SettingsBounds& b) { b.Frame(16384, 16384, 256); }, nullptr},
      {"fft_len", [](SettingsBounds& b) { b.Frame(16386, 0, 512); }, "fft_len 16386 (at most"},
      {"window_len", [](SettingsBounds& b) { b.Frame(1024, 16385, 512); },
       "window_len 16385 (at most"},
      {"64 frames over a sample", [](SettingsBounds& b) { b.Frame(1024, 1024, 16); }, nullptr},
      {"65 frames over a sample", [](SettingsBounds& b) { b.Frame(1024, 1040, 16); },
       "frames over one sample"},
      {"a 2048-point transform every 32 samples", [](SettingsBounds& b) { b.Frame(2048, 0, 32); },
       nullptr},
      {"a 2094-point transform (3 x 349 complex) every 48 samples",
       [](SettingsBounds& b) { b.Frame(2094, 0, 48); }, "transform work per sample"},
      {"32 bands per sample", [](SettingsBounds& b) { b.Frame(16, 16, 4, 128); }, nullptr},
      {"33 bands per sample", [](SettingsBounds& b) { b.Frame(16, 16, 4, 132); },
       "bands per sample of hop"},
      {"4096 bank products", [](SettingsBounds& b) { b.Frame(2046, 2046, 256, 1024); }, nullptr},
      {"4100 bank products", [](SettingsBounds& b) { b.Frame(2048, 2048, 256, 1024); },
       "mel bank products per sample"},
      {"mel_dim", [](SettingsBounds& b) { b.Frame(16384, 0, 16384, 4097); },
       "mel_dim 4097 (at most 4096)"},
      {"largest network input", [](SettingsBounds& b) { b.Runs("v", 1 << 25, "s", 1 << 20); },
       nullptr},
      {"network input", [](SettingsBounds& b) { b.Runs("v", (1 << 25) + 1, "s", 1 << 20); },
       "v 33554433 (at most"},
      {"a run every 16 samples", [](SettingsBounds& b) { b.Runs("v", 16, "s", 16); }, nullptr},
      {"a run every 15 samples", [](SettingsBounds& b) { b.Runs("v", 15, "s", 15); },
       "s 15 (at least 16)"},
      {"256 values per sample", [](SettingsBounds& b) { b.Runs("v", 256 * 100, "s", 100); },
       nullptr},
      {"257 values per sample", [](SettingsBounds& b) { b.Runs("v", 257 * 100, "s", 100); },
       "network input values per sample (v / s) 257"},
      // Three 32-bit settings multiplied: no product may overflow.
      {"a stride of 2^62 samples",
       [](SettingsBounds& b) {
         // The product is 2^62, which still fits in 64 bits, but 256 times it would not. The row
         // passes because Runs divides the values instead: 2^20 / 256 = 4096 is far below the
         // stride.
         b.Runs("v", 1 << 20, "s", model_bounds::Product({int64_t{1} << 31, int64_t{1} << 31}));
       },
       nullptr},
      {"rates", [](SettingsBounds& b) { b.SampleRate(1000).SampleRate(384000); }, nullptr},
      {"slow rate", [](SettingsBounds& b) { b.SampleRate(999); }, "sample_rate 999 (at least"},
      {"fast rate", [](SettingsBounds& b) { b.SampleRate(384001); }, "sample_rate 384001 (at most"},
      {"values below 1",
       [](SettingsBounds& b) { b.Frame(0, -1, 0, -5).Runs("v", -1, "s", 0).SampleRate(0); },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Checked checked = Check(c.add);
    if (c.beyond == nullptr) {
      EXPECT_EQ(checked.status, 0);
      // Acceptance must also be silent: a zero status with a logged line fails the row.
      EXPECT_TRUE(checked.line.empty()) << checked.line;
    } else {
      EXPECT_EQ(checked.status, kSettingsBeyondBounds);
      // rfind from position 0 can match at the start only, so nothing may be logged ahead of the
      // bounds line.
      EXPECT_EQ(checked.line.rfind("Model settings beyond the bounds: ", 0), 0u) << checked.line;
      // A substring is enough, so rows can leave out the bound or the exact quotient where those
      // are not the point.
      EXPECT_NE(checked.line.find(c.beyond), std::string::npos) << checked.line;
    }
  }
  // Every setting beyond its bound is named in the one line.
  const Checked both = Check([](SettingsBounds& b) { b.Frame(1 << 20, 0, 1).SampleRate(1); });
  // One Frame call yields several findings here: a length of 2^20 breaks its own limit and, with a
  // hop of 1, the overlap limit too. The transform work is not computed for a length this far out.
  EXPECT_NE(both.line.find("fft_len"), std::string::npos);
  EXPECT_NE(both.line.find("frames over one sample"), std::string::npos);
  // The space after the 1 ends the number, so a value such as 10 or 1000 would not match.
  EXPECT_NE(both.line.find("sample_rate 1 "), std::string::npos);
  // Products of settings saturate instead of overflowing.
  EXPECT_EQ(model_bounds::Product({int64_t{1} << 31, int64_t{1} << 31, int64_t{1} << 31}),
            std::numeric_limits<int64_t>::max());
  // A zero factor makes the product 0, the value that the checks leave to the model.
  EXPECT_EQ(model_bounds::Product({3, 0, 5}), 0);
}

// Joins the copies with single spaces and no trailing one, the form of a list value in the xml:
// "0" three times gives "0 0 0". A count of 0 gives an empty string.
std::string Repeated(const std::string& value, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i == 0 ? "" : " ") + value;
  return text;
}

// What the engine answers for a model of `family` with `params`, and the
// lines it logged.
Checked CreateThroughTheEngine(const std::string& family, const std::string& params) {
  // The decoder type "none" lets the model be created without a network, so the settings alone
  // decide the outcome.
  const std::string container = kivo_test::BuildModelContainer(
      kivo_test::ModelXml(family, "none", "bounds_model", params), "", "");
  kivo_test::LogCapture log;
  KIVOEngine engine = nullptr;
  Checked checked;
  checked.status =
      KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "bounds_model", -1);
  // Runs for refused models too, so a row leaves no engine behind for the next one.
  KIVOEngineFree(engine);
  // Taken after the engine is freed, so the text covers both creation and teardown.
  for (const kivo_test::LogRecord& r : log.Take()) checked.line += r.body;
  return checked;
}

// Settings that could run but would make a call cost unbounded time or
// memory are refused when the engine creates the model, one line naming
// them; the largest real settings stay accepted. (A tagging model with a
// hop of one sample took 11 s for 32640 samples.)
TEST(SettingsBoundsTest, EveryModelFamilyRefusesSettingsBeyondTheBoundsAtInit) {
  // Feature statistics of 80 values each. Both SentenceScoreModel rows pass the same ones, so
  // data_len is the only difference between the refused row and the accepted one.
  const std::string sentence_stats = "<feat_means>" + Repeated("0", 80) +
                                     "</feat_means><feat_stds>" + Repeated("1", 80) +
                                     "</feat_stds>";
  const struct {
    const char* family;
    // Keys given to the model as xml; those left out take the family's own defaults. A row can
    // therefore break a limit through a derived value: a windows_size of 12 makes a hop of 0.9 x
    // 12, cut to 10, which is below the 16 samples required between runs.
    std::string params;
    // For a derived value, the text is the formula the family logs and not a key, so renaming such
    // a label in a model breaks its row here.
    const char* beyond;  // null: accepted
  } cases[] = {
      {"BPMModel", "<frame_shift>1</frame_shift>", "frames over one sample"},
      {"BPMModel", "<chunk_size>100000</chunk_size>", "chunk_size 100000"},
      {"BPMModel",
       "<fft_len>4096</fft_len><window_len>4096</window_len><frame_shift>441</frame_shift>"
       "<mel_dim>128</mel_dim><sample_rate>44100</sample_rate>",
       nullptr},
      {"ReverbModel", "<audio_chunk_size>1000</audio_chunk_size>",
       "audio_chunk_size x sample_rate"},
      {"ReverbModel", "<sample_rate>100</sample_rate>", "sample_rate 100 (at least"},
      {"ReverbModel", "<sample_rate>44100</sample_rate><audio_chunk_size>300</audio_chunk_size>",
       nullptr},
      {"SpeechEnhanceModel", "<frame_shift>8</frame_shift><input_dims>128 513</input_dims>",
       "frames over one sample"},
      {"MssAccModelTf", "<frame_shift>16</frame_shift><input_dims>524288</input_dims>",
       "frames over one sample"},
      {"MssModelTrt",
       "<input_node_name>mix</input_node_name><chunk_size>100000</chunk_size>"
       "<input_dims>205000000</input_dims>",
       "chunk_size x (fft_len / 2 + 1) x 2"},
      {"ThumbnailModelTf", "<position_dim>8192</position_dim>", "position_dim 8192"},
      {"MusicTaggingModelTf", "<mel_dim>8192</mel_dim>", "mel_dim 8192"},
      {"DeepChorusModel", "<context_window>100000</context_window>", "context_window 100000"},
      {"DeepChorusModel", "<batch_size>100000</batch_size>", "batch_size x context window values"},
      {"DeepChorusModel", "", nullptr},
      {"AedDeepUModel", "<fft_len>32768</fft_len><window_len>32768</window_len>", "fft_len 32768"},
      {"MusicSimilarityModel", "<streaming_spec_time>600</streaming_spec_time>",
       "chunk_size x segment spectrum values"},
      {"MusicSimilarityModel", "", nullptr},
      {"MusicXModel", "<sample_rate>500</sample_rate>", "sample_rate 500 (at least"},
      // The fuzz finding: a 1024-point frame every sample.
      {"Tf2MusicTaggingModel", "<frame_shift>1</frame_shift>", "frames over one sample"},
      {"Tf2MusicTaggingModel", "<feat_shift>1</feat_shift><frame_shift>8</frame_shift>",
       "feat_shift x frame_shift 8 (at least 16)"},
      {"Tf2MusicTaggingModel", "<minimum_audio_length>100000000</minimum_audio_length>",
       "minimum_audio_length"},
      {"Tf2MusicTaggingModel", "", nullptr},
      {"MusiCNNModel", "<chunk_size>1000000</chunk_size>", "chunk_size 1000000"},
      {"RetargetModel", "<mfcc_dim>5000</mfcc_dim>", "mfcc_dim 5000"},
      {"PhasenModel", "<windows_size>12</windows_size>", "the hop (0.9 x windows_size) 10"},
      {"SoundEffectsDetection", "<min_spec_len>100000</min_spec_len>", "min_spec_len 100000"},
      {"AudioMetricsModel", "<frame_shift>1</frame_shift>", "frames over one sample"},
      {"SpeechTaggingAsr073Model", "<frame_shift>1</frame_shift>", "frames over one sample"},
      {"SpeakerEmbeddingModel", "<frame_shift>2</frame_shift>", "frames over one sample"},
      {"ChineseGenreClassifyModel", "<output_dims>100000</output_dims>", "output_dims 100000"},
      {"VadOfflineModel", "<frame_shift>4</frame_shift>", "frames over one sample"},
      {"TCNDenoiseModel",
       "<fft_len>32</fft_len><window_len>32</window_len><frame_shift>8</frame_shift>",
       "frame_shift 8 (at least 16)"},
      {"SentenceScoreModel", sentence_stats + "<data_len>100000000</data_len>", "data_len"},
      {"SentenceScoreModel", sentence_stats, nullptr},
      {"AedModel", "<class_num>100000</class_num>", "class_num 100000"},
      {"AedModel", "<frame_shift>4</frame_shift>", "frames over one sample"},
      // 8191 points of complex transform, a prime: 67 million a frame.
      {"AedModel",
       "<fft_len>16382</fft_len><window_len>16382</window_len><frame_shift>512</frame_shift>",
       "transform work per sample"},
      {"AedModel",
       "<sample_rate>44100</sample_rate><fft_len>4096</fft_len><window_len>4096</window_len>"
       "<frame_shift>256</frame_shift><mel_dim>256</mel_dim><fmax>16000</fmax>",
       nullptr},
      {"DenoiseModel",
       "<fft_len>16</fft_len><window_len>16</window_len><frame_shift>8</frame_shift>",
       "frame_shift 8 (at least 16)"},
      {"BeatTrackingModelTf", "<beats_per_bar>1 2 3 4 5 6 7 8 9</beats_per_bar>",
       "beats_per_bar entries 9"},
      {"BeatTrackingModelTf", "<chunk_size>100000</chunk_size>", "chunk_size 100000"},
  };
  // Rows of families missing from this list are skipped without a failure. The family name in a
  // new row must match the registered name exactly, or the row tests nothing.
  const std::vector<std::string> registered = RegisteredModelNames();
  for (const auto& c : cases) {
    // The trimmed build keeps only some of the families.
    if (std::find(registered.begin(), registered.end(), c.family) == registered.end()) continue;
    // The parameters are cut to 120 characters because the sentence statistics would flood a
    // failure message.
    SCOPED_TRACE(std::string(c.family) + " " + c.params.substr(0, 120));
    const Checked checked = CreateThroughTheEngine(c.family, c.params);
    // Only the status counts for an accepted model. Unlike the direct checks above, creating a
    // model may log other lines, and these are shown if the row fails.
    if (c.beyond == nullptr) {
      EXPECT_EQ(checked.status, 0) << checked.line;
    } else {
      EXPECT_EQ(checked.status, kSettingsBeyondBounds) << checked.line;
      // The setting is searched for from the bounds line onward, so an earlier log line that
      // mentions the same key cannot satisfy the row. A missing bounds line stops the test before
      // the second find.
      const size_t at = checked.line.find("settings beyond the bounds: ");
      EXPECT_TRUE(at != std::string::npos && checked.line.find(c.beyond, at) != std::string::npos)
          << checked.line;
    }
  }
}

}  // namespace
}  // namespace kivo
