// "Tf2MusicTaggingModel": its keys, the opening answers, the tiling of a
// short clip, the network inputs with and without a language profile and
// metadata, a refused metadata text, the chunk count and its guard at the
// last frame, and the chunk mean of a generated network against the
// test's own, run directly and through the engine's C interface.
#include "kivo_engine/src/models/tf/tf2_music_tagging_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/models/lang_detect/profile_builder.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

using langdetect::kScoreCount;
using langdetect::LangDetector;

// These three repeat the numbers inside kSmall, and the expected shapes and offsets are computed
// from them, so the two must change together.
constexpr int kMelDim = 28;
constexpr int kChunk = 20;
constexpr int kShift = 10;
// Chunks of 20 frames start every 10, so neighbours share half their frames. The -1 in the input
// dimensions leaves the frame count open, and 56 is the number of language scores. Two outputs are
// named, and the first, "tags", is the one the model averages and returns.
const std::string kSmall =
    "<chunk_size>20</chunk_size><feat_shift>10</feat_shift><input_dims>1 -1 28</input_dims>"
    "<meta_data_dims>1 56</meta_data_dims><input_node_name>audio meta</input_node_name>"
    "<output_node_name>tags lang</output_node_name>";

// The decoder name matters to the tests that run a generated network; the others put a scripted
// decoder in after Init.
std::string TagXml(const std::string& params, const std::string& decoder = "none") {
  return kivo_test::ModelXml("Tf2MusicTaggingModel", decoder, "tagging_model", params);
}

std::string Key(const std::u32string& grams) {
  std::vector<uint32_t> codes(grams.begin(), grams.end());
  return langdetect::NgramKey(codes.data(), codes.size());
}

// A tiny profile: English and German n-grams.
std::string Profile() {
  std::string out;
  langdetect::AppendProfileRecord(Key(U"e"), {{10, 0.1}, {8, 0.15}}, out);
  langdetect::AppendProfileRecord(Key(U"th"), {{10, 0.03}}, out);
  langdetect::AppendProfileRecord(Key(U"ich"), {{8, 0.01}}, out);
  return out;
}

// Names and files are parallel lists. A null profile leaves the "ngram" entry out of the pack,
// while a pointer to an empty string still writes the entry, and the tests use both forms.
std::string Pack(const std::string& xml, const std::string* ngram,
                 const std::string& config = "", const std::string& weights = "") {
  std::vector<std::string> names = {"xml", "config", "model"};
  std::vector<std::string> files = {xml, config, weights};
  if (ngram != nullptr) {
    names.push_back("ngram");
    files.push_back(*ngram);
  }
  std::string pack;
  WriteModelPack(names, files, &pack);
  return pack;
}

// An empty vector still gives a list of one tensor, with no samples in it. That is a different
// case from an empty list, which Forward refuses as no input.
std::vector<Tensor> Audio(const std::vector<float>& samples) {
  std::vector<Tensor> inputs;
  inputs.emplace_back(TensorDims::FromVector({static_cast<int64_t>(samples.size())}), 0,
                      samples.data());
  return inputs;
}

// Samples giving `frames` frames of the default front end.
std::vector<float> Clip(int frames) {
  // The first frame needs a full window of 1024 samples and each further one a hop of 512: 30
  // frames take 29 * 512 + 1024 = 15872 samples.
  return kivo_test::RandomFloats(static_cast<size_t>(frames - 1) * 512 + 1024, 7, 0.5f);
}

// The reference spectrogram comes back flat, 28 values per frame, so frame f starts at f * 28. Its
// settings repeat the model's defaults by hand and must follow them if they change. The factor 10
// / ln 10 turns a natural logarithm into decibels.
std::vector<float> DefaultMel(const std::vector<float>& x) {
  const MelConfig config(kMelDim, 0.00001f, 10.0f / std::log(10.0f), 1.0f, 0.0, 0.0f, 11050.0f,
                         false, 0, true, true, false, true);
  MelFeature mel(1024, 512, 1024, 2, 1, 22050, config);
  mel.Process(x.data(), static_cast<int>(x.size()));
  const MatrixFloat m = mel.GetOutput();
  std::vector<float> out(static_cast<size_t>(m.NumRows() * m.NumCols()));
  // A signal shorter than one window has no frame, and the result then stays empty.
  if (!out.empty()) m.WriteToBuffer(out.data());
  return out;
}

// Sets up a model from a pack in memory, then gives it a scripted decoder that records what it is
// fed. Init has to succeed here, so a refusal seen by a test that uses this type comes from
// Forward.
struct Scripted {
  explicit Scripted(const std::string& params = kSmall, const std::string* ngram = nullptr) {
    kivo_test::LogCapture quiet;
    const std::string bytes = Pack(TagXml(params), ngram);
    const ModelPack pack(bytes);
    EXPECT_EQ(model.Init(*pack.FindSubmodel("model")), 0);
    model.SetDecoder(decoder);
    // Each chunk is answered with the same three values, so the averaged output has 3 elements
    // whatever the chunk count.
    decoder->SetOutput("tags", {0.25f, 0.5f, 0.125f});
  }
  Tf2MusicTaggingModel model;
  std::shared_ptr<kivo_test::ScriptedDecoder> decoder =
      std::make_shared<kivo_test::ScriptedDecoder>();
};

// An empty parameter text replaces kSmall, which brings out the defaults. The default shift equals
// the default chunk size, so chunks do not overlap unless the keys say so.
TEST(Tf2MusicTaggingModelTest, InitReadsItsKeysAndTheirDefaults) {
  Scripted plain("");
  const Tf2MusicTaggingModel& m = plain.model;
  EXPECT_EQ(m.frame_settings().fft_len, 1024);
  EXPECT_EQ(m.frame_settings().pad_type, 2);
  EXPECT_EQ(m.frame_settings().frame_shift, 512);
  EXPECT_EQ(m.frame_settings().window_len, 1024);
  EXPECT_EQ(m.frame_settings().window_type, 1);
  EXPECT_EQ(m.frame_settings().sample_rate, 22050);
  EXPECT_EQ(m.nn_type(), 1);
  EXPECT_EQ(m.chunk_size(), 2580);
  EXPECT_EQ(m.feat_shift(), 2580);
  EXPECT_EQ(m.minimum_audio_length(), 0);
  EXPECT_EQ(m.mel_config().mel_dim, kMelDim);
  EXPECT_EQ(m.mel_config().fmax, 11050.0f);
  EXPECT_EQ(m.mel_config().max_value, 0.00001f);
  EXPECT_TRUE(m.mel_config().mel_use_log);
  EXPECT_EQ(m.input_dims(), (std::vector<int32_t>{1}));
  EXPECT_EQ(m.meta_data_dims(), (std::vector<int32_t>{1}));
  EXPECT_EQ(m.input_node_names(), (std::vector<std::string>{"input_1:0"}));
  EXPECT_EQ(m.output_node_names(), (std::vector<std::string>{"softmax_tarvo_lang/Softmax:0"}));
  EXPECT_EQ(m.detector(), nullptr);

  const std::string empty;
  EXPECT_EQ(Scripted("", &empty).model.detector(), nullptr) << "an empty profile builds none";
  const std::string profile = Profile();
  // Only fft_len is given here, and the window follows it to 2048.
  Scripted with("<mel_use_log>false</mel_use_log><fft_len>2048</fft_len>" + kSmall, &profile);
  EXPECT_NE(with.model.detector(), nullptr);
  EXPECT_FALSE(with.model.mel_config().mel_use_log);
  EXPECT_EQ(with.model.frame_settings().window_len, 2048);
  EXPECT_EQ(with.model.input_dims(), (std::vector<int32_t>{1, -1, 28}));
  EXPECT_EQ(with.model.input_node_names(), (std::vector<std::string>{"audio", "meta"}));
}

// The decoder is looked at before the inputs: a model without one answers a null handle even for
// good audio, and one that has it goes on to refuse an empty input list.
TEST(Tf2MusicTaggingModelTest, OpeningAnswers) {
  const std::vector<float> x = Clip(30);
  std::vector<Tensor> outputs;
  {
    Tf2MusicTaggingModel bare;
    kivo_test::LogCapture log;
    EXPECT_EQ(bare.Forward(Audio(x), &outputs, nullptr), kMusicNullPredict);
    EXPECT_EQ(log.Bodies(), (std::vector<std::string>{"Null predict handle.\n"}));
  }
  Scripted s;
  kivo_test::LogCapture log;
  EXPECT_EQ(s.model.Forward({}, &outputs, nullptr), kMusicNoInput);
  EXPECT_EQ(log.Bodies(), (std::vector<std::string>{
                              "Invalid input num: 0, required at least one input.\n"}));
  EXPECT_TRUE(s.decoder->calls().empty());
}

// Tile copies the samples from the start again and again and cuts the last copy where the wanted
// length is reached: 3 samples to 8 are two whole copies and two samples more.
TEST(Tf2MusicTaggingModelTest, TilingOfAShortClip) {
  const std::vector<float> three = {1.0f, 2.0f, 3.0f};
  EXPECT_EQ(Tf2MusicTaggingModel::Tile(three.data(), 3, 8),
            (std::vector<float>{1, 2, 3, 1, 2, 3, 1, 2}));
  EXPECT_EQ(Tf2MusicTaggingModel::Tile(three.data(), 3, 6),
            (std::vector<float>{1, 2, 3, 1, 2, 3}));

  // 3000 samples repeated to 12000: the model's spectrogram is that of the
  // tiled signal; an input as long as the minimum is used unchanged.
  Scripted s(kSmall + "<minimum_audio_length>12000</minimum_audio_length>");
  const std::vector<float> x = kivo_test::RandomFloats(3000, 5, 0.5f);
  const std::vector<float> tiled = Tf2MusicTaggingModel::Tile(x.data(), 3000, 12000);
  // 12000 samples give (12000 - 1024) / 512 + 1 = 22 frames, and (22 - 20) / 10 + 1 is one chunk.
  // Its 20 frames reach up to sample 10752, well past the 3000 given, so the repeated part is
  // compared too.
  const std::vector<float> mel = DefaultMel(tiled);
  std::vector<Tensor> outputs;
  ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0);
  ASSERT_EQ(s.decoder->calls().size(), 1u);  // 22 frames: one chunk
  const std::vector<float>& fed = s.decoder->calls()[0][0].values;
  ASSERT_EQ(fed.size(), static_cast<size_t>(kChunk * kMelDim));
  // The last two frames of the reference lie past the one chunk and are not looked at.
  EXPECT_TRUE(std::equal(fed.begin(), fed.end(), mel.begin()));

  Scripted exact(kSmall + "<minimum_audio_length>12000</minimum_audio_length>");
  const std::vector<float> y = kivo_test::RandomFloats(12000, 6, 0.5f);
  ASSERT_EQ(exact.model.Forward(Audio(y), &outputs, nullptr), 0);
  const std::vector<float> mel_y = DefaultMel(y);
  EXPECT_TRUE(std::equal(exact.decoder->calls()[0][0].values.begin(),
                         exact.decoder->calls()[0][0].values.end(), mel_y.begin()));
  // Nothing to repeat: refused, not a division by zero.
  kivo_test::LogCapture log;
  // The refusal belongs to the minimum length: without that key the same empty audio answers 0
  // with an empty tensor, as ChunkCountAndTheLastFrame shows.
  EXPECT_EQ(exact.model.Forward(Audio({}), &outputs, nullptr), kMusicNoEnoughAudio);
}

// Without a profile one input per chunk whatever "meta" says; with one, the
// detector's 56 scores as [1, 56] beside every chunk, for the request's
// text, for no text, and for a text it refuses (scored as no text).
TEST(Tf2MusicTaggingModelTest, NetworkInputsWithAndWithoutMetadata) {
  const std::string profile = Profile();
  struct Case {
    bool profile;
    const char* params;  // executor JSON, or null for none
    std::string scored;  // the text whose scores go in
  };
  const Case cases[] = {
      {false, "{\"meta\": \"the ich\"}", ""},
      {true, nullptr, ""},
      {true, "{\"other\": 1}", ""},
      {true, "{\"meta\": 5}", ""},
      {true, "{\"meta\": \"the ich the\"}", "the ich the"},
      {true, "{\"meta\": \"the \\u00e9\"}", "the \xc3\xa9"},
      {true, "{\"meta\": \"bad \x80 text\"}", ""},
  };
  const std::vector<float> x = Clip(40);  // 3 chunks of 20 every 10
  for (const Case& c : cases) {
    Scripted s(kSmall, c.profile ? &profile : nullptr);
    BaseContext context;
    // With null the context is still passed to Forward, but without parameters set on it.
    if (c.params != nullptr) context.SetParams(JsonParse(c.params));
    std::vector<Tensor> outputs;
    kivo_test::LogCapture log;
    ASSERT_EQ(s.model.Forward(Audio(x), &outputs, &context), 0) << c.params;
    ASSERT_EQ(s.decoder->calls().size(), 3u);
    std::vector<float> expected;
    // The expected scores come from a second detector built from the same profile, so the
    // comparison below can be exact.
    if (c.profile) expected = LangDetector(profile).Detect(c.scored);
    for (size_t i = 0; i < 3; ++i) {
      // The scores belong to the request and not to a chunk, so the three calls must carry the
      // same 56 values.
      const auto& fed = s.decoder->calls()[i];
      ASSERT_EQ(fed.size(), c.profile ? 2u : 1u) << c.params;
      EXPECT_EQ(fed[0].name, "audio");
      EXPECT_EQ(fed[0].shape, (std::vector<int64_t>{1, kChunk, kMelDim}));
      if (!c.profile) continue;
      EXPECT_EQ(fed[1].name, "meta");
      EXPECT_EQ(fed[1].shape, (std::vector<int64_t>{1, kScoreCount}));
      EXPECT_EQ(fed[1].values, expected) << c.params;
    }
    // Both named outputs are asked of the decoder, although the answer is made from the first.
    EXPECT_EQ(s.decoder->asked()[0], (std::vector<std::string>{"tags", "lang"}));
  }
}

// C = (F - chunk) / shift + 1; a clip of fewer frames than a chunk runs one
// chunk whose missing frames are zero, and a clip of no frame answers 0
// with an empty tensor.
TEST(Tf2MusicTaggingModelTest, ChunkCountAndTheLastFrame) {
  struct Case {
    int frames;
    size_t calls;
  };
  // With a chunk of 20 and a shift of 10, 29 frames give 9 / 10 + 1 = 1 chunk and leave 9 frames
  // unused, 30 give two, and 45 give 25 / 10 + 1 = 3. The third of those covers frames 20 to 39,
  // so the last 5 are left out. 10 and 15 frames are fewer than a chunk and still run one.
  for (const Case& c : {Case{10, 1}, Case{15, 1}, Case{20, 1}, Case{29, 1}, Case{30, 2},
                        Case{45, 3}}) {
    Scripted s;
    const std::vector<float> x = Clip(c.frames);
    const std::vector<float> mel = DefaultMel(x);
    ASSERT_EQ(mel.size(), static_cast<size_t>(c.frames) * kMelDim);
    // The list starts with two elements and must end with one: a successful call replaces what was
    // there.
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture log;
    ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0) << c.frames;
    ASSERT_EQ(s.decoder->calls().size(), c.calls) << c.frames;
    for (size_t i = 0; i < c.calls; ++i) {
      const std::vector<float>& fed = s.decoder->calls()[i][0].values;
      ASSERT_EQ(fed.size(), static_cast<size_t>(kChunk * kMelDim));
      // This is how many values the clip still has from the chunk's start, at most a full chunk.
      // For 15 frames that is 15 * 28 = 420 of 560, and the other 140 must be zero.
      const size_t held = std::min(fed.size(), mel.size() - i * kShift * kMelDim);
      EXPECT_TRUE(std::equal(fed.begin(), fed.begin() + held, mel.begin() + i * kShift * kMelDim));
      EXPECT_TRUE(std::all_of(fed.begin() + held, fed.end(), [](float v) { return v == 0.0f; }))
          << c.frames << ": the frames past the clip are zero";
    }
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].ElementCount(), 3) << c.frames;
    EXPECT_TRUE(log.Bodies().empty()) << c.frames;
  }
  {
    Scripted s;
    std::vector<Tensor> outputs;
    // No minimum length is set here, so the empty clip is not refused: the decoder is never called
    // and the answer is one tensor without elements.
    ASSERT_EQ(s.model.Forward(Audio({}), &outputs, nullptr), 0);
    EXPECT_TRUE(s.decoder->calls().empty());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].ElementCount(), 0);
  }
  EXPECT_EQ(Tf2MusicTaggingModel::ChunkCount(15, 20, 10), 1);
  EXPECT_EQ(Tf2MusicTaggingModel::ChunkCount(5160, 2580, 2580), 2);
  // 7739 is one frame short of three chunks: 5159 / 2580 + 1 is still 2. A count of 0 frames gives
  // 0 chunks, whereas 15 frames above gave 1.
  EXPECT_EQ(Tf2MusicTaggingModel::ChunkCount(7739, 2580, 2580), 2);
  EXPECT_EQ(Tf2MusicTaggingModel::ChunkCount(0, 2580, 2580), 0);

  // A failing chunk: its status, the list as it was.
  Scripted s;
  s.decoder->SetForwardStatus(532);
  const std::vector<float> x = Clip(45);
  // Two elements are put in first; finding both after the failure shows that the list is replaced
  // only once the chunks have gone through.
  std::vector<Tensor> kept(2);
  EXPECT_EQ(s.model.Forward(Audio(x), &kept, nullptr), 532);
  EXPECT_EQ(kept.size(), 2u);
}

// With the defaults (chunks of 2580 frames, 59.9 s at 22.05 kHz) a 30 s clip
// is tagged from one zero-padded chunk, and a 61 s clip from one whole
// chunk.
TEST(Tf2MusicTaggingModelTest, ClipsShorterAndLongerThanOneDefaultChunk) {
  struct Case {
    double seconds;
    bool padded;
  };
  // 30 s are 661500 samples, or 1290 frames, so half of the chunk is padding. 61 s give 2626
  // frames, which fill one chunk and leave 46 frames over, too few for a second.
  for (const Case& c : {Case{30.0, true}, Case{61.0, false}}) {
    // The chunk and shift keys are left out on purpose, so that the defaults apply.
    Scripted s(
        "<input_dims>1 -1 28</input_dims><input_node_name>audio</input_node_name>"
        "<output_node_name>tags</output_node_name>");
    const std::vector<float> x =
        kivo_test::RandomFloats(static_cast<size_t>(c.seconds * 22050), 3, 0.5f);
    std::vector<Tensor> outputs;
    ASSERT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), 0) << c.seconds;
    ASSERT_EQ(s.decoder->calls().size(), 1u) << c.seconds;
    const std::vector<float>& fed = s.decoder->calls()[0][0].values;
    ASSERT_EQ(fed.size(), 2580u * kMelDim);
    // Finds the first frame whose 28 values are all zero, or 2580 if there is none, which is how a
    // chunk without padding shows itself.
    const auto first_zero_frame = [&fed] {
      size_t f = 0;
      while (f < 2580 && !std::all_of(fed.begin() + f * kMelDim, fed.begin() + (f + 1) * kMelDim,
                                      [](float v) { return v == 0.0f; })) {
        ++f;
      }
      return f;
    };
    // The frames of the clip, then zero frames up to the chunk.
    const size_t frames = c.padded ? DefaultMel(x).size() / kMelDim : 2580;
    // For the short clip this makes sure that there is padding to find, 1290 frames against 2580,
    // before the next check compares where it starts.
    EXPECT_LT(frames, c.padded ? 2580u : 2581u);
    EXPECT_EQ(first_zero_frame(), frames) << c.seconds;
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].ElementCount(), 3) << c.seconds;
  }
}

// A container whose language profile is broken is refused at Init with a
// line naming it, rather than feeding every request the same scores; from
// a file, the model is left without a decoder.
TEST(Tf2MusicTaggingModelTest, ABrokenLanguageProfileIsRefused) {
  std::string broken = Profile();
  // Dropping the last three bytes leaves the final record of the profile incomplete.
  broken.resize(broken.size() - 3);
  const std::string bytes = Pack(TagXml(kSmall), &broken);
  const ModelPack pack(bytes);
  Tf2MusicTaggingModel model;
  kivo_test::LogCapture log;
  EXPECT_EQ(model.Init(*pack.FindSubmodel("model")), kMusicBadRequest);
  EXPECT_EQ(model.detector(), nullptr);
  const std::vector<std::string> bodies = log.Bodies();
  ASSERT_FALSE(bodies.empty());
  // The last line is the one compared, so others may come before it.
  EXPECT_EQ(bodies.back(),
            "Tf2MusicTaggingModel: the \"ngram\" language profile of the model is broken; the "
            "model is refused.\n");
  std::vector<Tensor> outputs;
  // The refused Init leaves no decoder behind, so a Forward on the same object answers as if it
  // had never been set up.
  EXPECT_EQ(model.Forward(Audio(Clip(30)), &outputs, nullptr), kMusicNullPredict);

  const std::string path = kivo_test::ScratchFile("tf2_broken_profile.bin");
  // Init reads the pack as it is, but a model file has to hold the sealed form.
  std::ofstream(path, std::ios::binary) << kivo_test::SealModelContainer(bytes);
  Tf2MusicTaggingModel from_file(path, 1024, 512, 0, 2, 1, 22050, kMelDim, kChunk, kShift, 1,
                                 {1, -1, kMelDim}, {"audio", "meta"}, {"tags"}, 0.00001f,
                                 10.0f / std::log(10.0f), 1.0f, 0.0f, 0.0f, 11050.0f);
  // A constructor returns no status, so the missing decoder is how a caller learns that the file
  // was refused.
  EXPECT_EQ(from_file.decoder(), nullptr);
  EXPECT_EQ(from_file.Forward(Audio(Clip(30)), &outputs, nullptr), kMusicNullPredict);
}

// Refused settings answer 615 before anything runs.
TEST(Tf2MusicTaggingModelTest, RefusesSettingsThatCannotFeedTheNetwork) {
  const std::string profile = Profile();
  const std::vector<float> x = Clip(45);
  struct Case {
    std::string params;
    bool profile;
  };
  // A shift of 0 would be a divisor in the chunk count. Dimensions of 1 30 28 fix 30 frames where
  // a chunk has 20, and -2 is not the open dimension that -1 is. With a profile the network takes
  // two inputs, so one input name is too few, and dimensions of 1 55 cannot hold 56 scores. The
  // last two cases depend on the profile, which is why it is set for them.
  for (const Case& c : {Case{"<chunk_size>0</chunk_size>", false},
                        Case{"<feat_shift>0</feat_shift>", false},
                        Case{"<input_dims>1 30 28</input_dims>", false},
                        Case{"<input_dims>1 -2 28</input_dims>", false},
                        Case{"<input_node_name>audio</input_node_name>", true},
                        Case{"<meta_data_dims>1 55</meta_data_dims>", true}}) {
    // The first element of a key counts: the case goes before the rest.
    Scripted s(c.params + kSmall, c.profile ? &profile : nullptr);
    std::vector<Tensor> outputs;
    kivo_test::LogCapture log;
    EXPECT_EQ(s.model.Forward(Audio(x), &outputs, nullptr), kMusicBadRequest) << c.params;
    EXPECT_TRUE(s.decoder->calls().empty()) << c.params;
  }
}

// Chunk mean of a generated two-input network against the test's own mean
// of the network in double precision; directly and through the engine.
class Tf2TaggingNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "tags" head reads the audio input alone and "lang" reads the scores. The expected mean
    // therefore needs no metadata, and the same numbers hold whichever text a request carries.
    net_ = kivo_test::MakeFanOutNetwork({{"audio", kChunk * kMelDim}, {"meta", kScoreCount}},
                                        {{"tags", 0, 5}, {"lang", 1, 3}});
    xml_ = TagXml(kSmall, "ferrolin");
    profile_ = Profile();
    // 45 frames give three chunks, which the loop below and its division by 3 take as fixed.
    x_ = Clip(45);
    const std::vector<float> mel = DefaultMel(x_);
    expected_.assign(5, 0.0);
    scale_.assign(5, 0.0);
    const kivo_test::DenseLayer& l = net_.heads[0].layer;
    for (int i = 0; i < 3; ++i) {
      // Chunk i covers frames 10i to 10i + 19 of the spectrogram, so the last one ends at frame 39
      // and none needs padding.
      const std::vector<float> chunk(mel.begin() + i * kShift * kMelDim,
                                     mel.begin() + (i * kShift + kChunk) * kMelDim);
      const std::vector<double> y = net_.Reference(0, chunk);
      for (size_t k = 0; k < 5; ++k) {
        expected_[k] += y[k] / 3.0;
        // Float accumulation of decibel-sized inputs cancels: the
        // tolerance follows the magnitudes of the terms.
        double s = std::fabs(l.b[k]);
        for (int j = 0; j < l.in; ++j) {
          s += std::fabs(double{l.w[k * static_cast<size_t>(l.in) + j]} * chunk[j]);
        }
        // The largest sum over the three chunks is kept, as the error of a mean is no larger than
        // that of its worst chunk.
        scale_[k] = std::max(scale_[k], s);
      }
    }
  }
  // The pointer must give at least five floats, so callers check the element count or size the
  // buffer before they come here.
  void ExpectMean(const float* values) const {
    for (size_t k = 0; k < 5; ++k) {
      EXPECT_NEAR(values[k], expected_[k], 1e-5 * scale_[k]) << k;
    }
  }
  kivo_test::FanOutNetwork net_;
  std::string xml_;
  std::string profile_;
  std::vector<float> x_;
  // One mean per tag, summed in double so that its own rounding is far below the tolerance.
  std::vector<double> expected_;
  // One magnitude per tag, which ExpectMean multiplies by 1e-5 to get the allowed difference.
  std::vector<double> scale_;
};

TEST_F(Tf2TaggingNetworkTest, ChunkMeanDirectly) {
  const std::string bytes = Pack(xml_, &profile_, net_.description, net_.weights);
  const ModelPack pack(bytes);
  Tf2MusicTaggingModel model;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(model.Init(*pack.FindSubmodel("model")), 0);
  ASSERT_NE(model.decoder(), nullptr);
  std::vector<Tensor> outputs;
  // No context is passed although the model has a profile, so the request counts as one without
  // text.
  ASSERT_EQ(model.Forward(Audio(x_), &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_EQ(outputs[0].ElementCount(), 5);
  ExpectMean(outputs[0].FloatData());
}

// From a model file: the arguments are the settings, the detector comes
// from the file, and the scores go as one dimension of 56.
TEST_F(Tf2TaggingNetworkTest, FromFile) {
  const std::string path = kivo_test::ScratchFile("tf2_tagging.bin");
  {
    std::ofstream out(path, std::ios::binary);
    // The settings text in the file is empty, so a right answer can come only from the
    // constructor's arguments. The profile and the network are still read from the file.
    out << kivo_test::SealModelContainer(Pack(TagXml("", "ferrolin"), &profile_,
                                              net_.description, net_.weights));
  }
  kivo_test::LogCapture quiet;
  Tf2MusicTaggingModel model(path, 1024, 512, 0, 2, 1, 22050, kMelDim, kChunk, kShift, 3,
                             {1, -1, kMelDim}, {"audio", "meta"}, {"tags"}, 0.00001f,
                             10.0f / std::log(10.0f), 1.0f, 0.0f, 0.0f, 11050.0f);
  ASSERT_NE(model.decoder(), nullptr);
  ASSERT_NE(model.detector(), nullptr);
  EXPECT_EQ(model.nn_type(), 3);
  // The window was passed as 0 and has become the fft_len of 1024.
  EXPECT_EQ(model.frame_settings().window_len, 1024);
  // The constructor has no argument for the metadata dimensions, and the list is empty instead of
  // holding the default that Init gives.
  EXPECT_TRUE(model.meta_data_dims().empty());
  std::vector<Tensor> outputs;
  ASSERT_EQ(model.Forward(Audio(x_), &outputs, nullptr), 0);
  ASSERT_EQ(outputs[0].ElementCount(), 5);
  ExpectMean(outputs[0].FloatData());

  // Without a file the network type from the arguments is kept, but the chunk size of 20 passed
  // here is not: it stays at its default of 2580.
  Tf2MusicTaggingModel absent(kivo_test::ScratchFile("absent.bin"), 1024, 512, 0, 2, 1, 22050,
                              kMelDim, kChunk, kShift, 3, {1}, {"a"}, {"b"}, 0.0f, 1.0f, 1.0f,
                              0.0f, 0.0f, 0.0f);
  EXPECT_EQ(absent.decoder(), nullptr);
  EXPECT_EQ(absent.nn_type(), 3);
  EXPECT_EQ(absent.chunk_size(), 2580) << "stored only for a read file";
  EXPECT_EQ(absent.Forward(Audio(x_), &outputs, nullptr), kMusicNullPredict);
}

// The calls go in the order the interface is used: engine, executor, parameters, start, input,
// forward, and then the outputs.
TEST_F(Tf2TaggingNetworkTest, ThroughTheEngineInterface) {
  const std::string container =
      kivo_test::SealModelContainer(Pack(xml_, &profile_, net_.description, net_.weights));
  kivo_test::LogCapture quiet;
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "tagging_model",
                                       -1),
            0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "tagging_model"), 0);
  // The parameters are accepted even though the text holds a byte that is not valid UTF-8. The
  // detector refuses that text later and it is scored as no text, so the request still succeeds.
  ASSERT_EQ(KIVOExecutorSetParams(executor, "{\"meta\": \"bad \x80 text\"}"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  ASSERT_EQ(KIVOExecutorSetInput(executor, x_.data(), static_cast<int32_t>(x_.size()), 0, 0), 0);
  ASSERT_EQ(KIVOExecutorForward(executor), 0);
  int32_t count = 0;
  ASSERT_EQ(KIVOGetOutputNum(executor, &count), 0);
  // The settings name two outputs, but the mean of the first is all that the executor offers.
  ASSERT_EQ(count, 1);
  std::vector<float> answer(5);
  // The buffer is given with its size in elements, 5, which is the width of the "tags" head.
  ASSERT_EQ(KIVOGetOutput(executor, 0, answer.data(), 5), 0);
  ExpectMean(answer.data());
  // The executor was created from the engine, so it is freed first.
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

}  // namespace
}  // namespace kivo
