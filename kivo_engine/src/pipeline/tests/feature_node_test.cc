// The feature nodes over a fake extractor at the seam: the settings they
// read, the window and shift, the reserve kept for the end reflection, the
// front padding they wait for, and full output rings; then the mel and
// madmom-style nodes over their built-in extractors against the whole-signal
// extractors themselves.
#include "kivo_engine/src/pipeline/feature_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "kivo_engine/src/audio/madmon_feature.h"
#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/pipeline/pipeline.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo {
namespace {

// Frame j of a step: the window's first sample plus j.
class FakeExtractor : public FrameFeatureExtractor {
 public:
  // The counter belongs to the caller, so it has to outlive every extractor that points to it.
  FakeExtractor(int length, int* resets) : length_(length), resets_(resets) {}
  int FrameLength() const override { return length_; }
  void ProcessFrame(kivocore::span<const float> samples, kivocore::span<float> frame) override {
    // The first value tells which sample the window began at, and the rising rest shows that the
    // whole frame was written, in order.
    for (size_t j = 0; j < frame.size(); ++j) frame[j] = samples[0] + static_cast<float>(j);
  }
  void Reset() override { ++*resets_; }

 private:
  int length_;
  int* resets_;
};

// Puts fake extractors behind both node types for as long as it lives and records the settings
// each node asks for. The factories capture this object's address, so it must stay in place and be
// declared before the nodes that use it.
struct FakeSeams {
  FakeSeams() {
    SetTestMelExtractorFactory([this](const MelFeatureSettings& s) {
      mel.push_back(s);
      // The mel frame is as wide as the settings ask, so the node's output width can be checked
      // against mel_dim.
      return std::make_unique<FakeExtractor>(s.mel_dim, &resets);
    });
    SetTestMadmomExtractorFactory([this](const MadmomFeatureSettings& s) {
      madmom.push_back(s);
      // The madmom-style width does not come from the settings: a fixed 162 shows that the node
      // asks the extractor for it.
      return std::make_unique<FakeExtractor>(2 * 81, &resets);
    });
  }
  ~FakeSeams() {
    // A null factory brings the built-in extractors back; without this the fakes would leak into
    // later tests and point to a dead object.
    SetTestMelExtractorFactory(nullptr);
    SetTestMadmomExtractorFactory(nullptr);
  }
  std::vector<MelFeatureSettings> mel;
  std::vector<MadmomFeatureSettings> madmom;
  int resets = 0;
};

std::shared_ptr<BasicModel> ModelWith(const std::string& params) {
  const std::string text = kivo_test::BuildModelPack(
      {{"model", {{"xml", kivo_test::ModelXml("VadModel", "none", "vad", params)}}}});
  const ModelPack pack(text);
  auto model = std::make_shared<BasicModel>();
  EXPECT_EQ(model->Init(*pack.FindSubmodel("model")), 0);
  return model;
}

// A source ring whose front padding is settled, holding samples 0 .. n-1.
void Source(MatrixBuff* buff, int n, int pad_frames, int pad_type) {
  ASSERT_EQ(buff->buffer.Grow(1, 4096), 0);
  // Padded count equal to wanted count means the front padding is done, so a node under test may
  // start at once.
  buff->pad_state = PadState{pad_type, pad_frames, pad_frames};
  for (int k = 0; k < n; ++k) {
    // Each sample holds its own index, so with the fake extractor a frame's first value is the
    // position where its window started.
    const float v = static_cast<float>(k);
    ASSERT_EQ(buff->buffer.PushFrame(&v, 1), 0);
  }
}

TEST(FeatureNodeTest, SettingsAndPorts) {
  FakeSeams seams;
  MelFeatureNode mel("audio_feature_mel", ModelWith(""));
  ASSERT_TRUE(mel.usable());
  ASSERT_EQ(seams.mel.size(), 1u);
  const MelFeatureSettings& s = seams.mel[0];
  EXPECT_EQ(s.fft_len, 1024);
  EXPECT_EQ(s.window_len, 1024);
  EXPECT_EQ(s.frame_shift, 250);
  EXPECT_EQ(s.mel_dim, 80);
  EXPECT_EQ(s.fmax, 8000.0f);
  EXPECT_TRUE(s.hz_domain);
  // One input frame is one sample, so a window of 1024 samples is 1024 frames of length 1.
  EXPECT_EQ(mel.InputFrames(0), 1024);
  EXPECT_EQ(mel.InputDims(0).feat_len_, 1);
  EXPECT_EQ(mel.OutputDims(0).feat_len_, 80);
  EXPECT_EQ(mel.PadFrames(0), 512);
  EXPECT_EQ(mel.PadType(0), 1);

  MelFeatureNode custom("audio_feature_mel", ModelWith("<fft_len>512</fft_len><mel_dim>40</mel_dim>"
                                                       "<pad_type>0</pad_type><fmin>20</fmin>"));
  // window_len was not given and follows fft_len, here down to 512.
  EXPECT_EQ(seams.mel.back().window_len, 512);
  EXPECT_EQ(seams.mel.back().fmin, 20.0f);
  EXPECT_EQ(custom.OutputDims(0).feat_len_, 40);
  // The padding is half the FFT length: 512 / 2 = 256 here, and 1024 / 2 = 512 at the defaults.
  EXPECT_EQ(custom.PadFrames(0), 256);
  EXPECT_EQ(custom.PadType(0), 0);

  // The madmom-style node takes its frame length from the extractor.
  MadmonFeatureNode madmom("audio_feature_madmom",
                           ModelWith("<fft_len>2048</fft_len><window_len>1800</window_len>"));
  ASSERT_EQ(seams.madmom.size(), 1u);
  EXPECT_EQ(seams.madmom[0].window_len, 1800);
  // The node gathers fft_len samples, not the 1800 of the shorter window, which is passed on to
  // the extractor.
  EXPECT_EQ(madmom.InputFrames(0), 2048);
  EXPECT_EQ(madmom.OutputDims(0).feat_len_, 162);
  EXPECT_EQ(madmom.Reset(), 0);
  // The counter is shared by all the fakes, so a count of one also shows that building the nodes
  // resets nothing.
  EXPECT_EQ(seams.resets, 1);
}

// Windows of 1024 samples start at 0, 250, up to 1750. After eight shifts 3000 - 2000 = 1000
// samples are left, too few for a ninth.
TEST(FeatureNodeTest, EightFramesPer3000Samples) {
  FakeSeams seams;
  MelFeatureNode node("audio_feature_mel", ModelWith(""));
  for (bool grow : {false, true}) {
    SCOPED_TRACE(grow);
    MatrixBuff in, out;
    Source(&in, 3000, 512, 1);
    ASSERT_EQ(out.buffer.Grow(80, 16), 0);
    EXPECT_TRUE(node.Process({&in}, {&out}, grow));
    // The ring has room for 16 frames in both rounds. The flag therefore also decides how far a
    // pass goes: one step without it, as many as the input allows with it.
    ASSERT_EQ(out.buffer.Count(), grow ? 8u : 1u);
    EXPECT_EQ(in.buffer.Count(), grow ? 1000u : 2750u);
    for (uint64_t k = 0; k < out.buffer.Count(); ++k) {
      EXPECT_EQ(out.buffer.FrameAt(k)[0], 250.0f * k);
      // The last value of the frame as well, so that a frame cut short would be noticed.
      EXPECT_EQ(out.buffer.FrameAt(k)[79], 250.0f * k + 79);
    }
  }
}

TEST(FeatureNodeTest, TheEndReflectionsSamplesAreKeptUntilTheInputEnds) {
  FakeSeams seams;
  // The long shift separates the two conditions: 1100 samples do hold a full window of 1024, so
  // only the reserve can stop the step.
  MelFeatureNode node("audio_feature_mel", ModelWith("<frame_shift>600</frame_shift>"));
  MatrixBuff in, out;
  Source(&in, 1100, 512, 1);
  ASSERT_EQ(out.buffer.Grow(80, 4), 0);
  // 1100 - 600 is below the 512 samples the reflection needs.
  EXPECT_FALSE(node.Process({&in}, {&out}, false));
  EXPECT_EQ(in.buffer.Count(), 1100u);
  in.input_end = true;
  // Once the input has ended nothing needs to be held back, and the same samples give their frame,
  // leaving 1100 - 600 = 500.
  EXPECT_TRUE(node.Process({&in}, {&out}, false));
  EXPECT_EQ(in.buffer.Count(), 500u);
  EXPECT_EQ(out.buffer.Count(), 1u);

  // Front padding not settled yet: nothing moves.
  MatrixBuff early, out2;
  Source(&early, 2000, 512, 1);
  // Takes the settled state back. The 2000 samples would be enough for a window, so the node is
  // waiting for the padding alone, even in a pass that may grow the output.
  early.pad_state.padded_frames = 0;
  ASSERT_EQ(out2.buffer.Grow(80, 4), 0);
  EXPECT_FALSE(node.Process({&early}, {&out2}, true));
  EXPECT_EQ(early.buffer.Count(), 2000u);
  EXPECT_TRUE(out2.buffer.IsEmpty());
}

TEST(FeatureNodeTest, AFullOutputRingDropsOrGrows) {
  FakeSeams seams;
  MelFeatureNode node("audio_feature_mel", ModelWith("<pad_type>0</pad_type>"));
  MatrixBuff in, out;
  Source(&in, 3000, 512, 0);
  ASSERT_EQ(out.buffer.Grow(80, 2), 0);
  kivo_test::LogCapture capture;
  // The three passes make the windows at 0, 250 and 500. The ring holds two, so the third pass
  // drops the one at 0 and logs the single line expected below.
  for (int pass = 0; pass < 3; ++pass) EXPECT_TRUE(node.Process({&in}, {&out}, false));
  EXPECT_EQ(capture.Bodies(),
            std::vector<std::string>{"DEBUG: One frame over-written by node audio_feature_mel\n"});
  ASSERT_EQ(out.buffer.Count(), 2u);
  EXPECT_EQ(out.buffer.FrameAt(0)[0], 250.0f);
  EXPECT_EQ(out.buffer.FrameAt(1)[0], 500.0f);

  // A growing pass loses nothing: the two frames held stay in front, and the window at 750 follows
  // as the third.
  EXPECT_TRUE(node.Process({&in}, {&out}, true));
  EXPECT_GE(out.buffer.Capacity(), 4u);
  EXPECT_EQ(out.buffer.FrameAt(2)[0], 750.0f);
}

// Behind a pipeline's source: 3000 samples with 512 reflected at each end
// give (3000 + 1024 - 1024) / 250 + 1 frames, each window in order.
TEST(FeatureNodeTest, InAPipelineWithItsEdgePadding) {
  FakeSeams seams;
  Pipeline p;
  ASSERT_TRUE(p.InsertNode(std::make_shared<MelFeatureNode>("audio_feature_mel", ModelWith("")),
                           {{"source", 0}}, 4));
  ASSERT_TRUE(p.Finalize(4));
  std::vector<float> samples(3000);
  // Samples count from 1, so a zero among the results could only come from padding with zeros
  // instead of reflecting.
  for (size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<float>(k + 1);
  OutputStaging staging;
  staging.capacity = 4 * 80;
  staging.data = std::make_unique<float[]>(static_cast<size_t>(staging.capacity));
  std::vector<float> firsts;
  const auto drain = [&] {
    // The staging area takes four frames at a time, so reading goes on until a call brings none.
    while (p.GetOutput("audio_feature_mel", 0, &staging) && staging.frames > 0) {
      for (int f = 0; f < staging.frames; ++f) firsts.push_back(staging.data[f * 80]);
    }
  };
  // Pushes of 100 samples are shorter than the shift of 250, so the windows have to be put
  // together across several pushes.
  for (size_t at = 0; at < samples.size(); at += 100) {
    ASSERT_EQ(p.PushInput(0, samples.data() + at, 100, 1), kPipelinePushed);
    p.Process();
    drain();
  }
  // Ends the input, which releases the samples held back and adds the reflection at the end; the
  // last windows appear only now.
  p.Flush();
  drain();
  ASSERT_EQ(firsts.size(), 13u);
  // Window k starts at sample position 250 k - 512; the leading padding
  // mirrors position p onto -p, and sample p holds p + 1.
  for (size_t k = 0; k < firsts.size(); ++k) {
    const int position = 250 * static_cast<int>(k) - 512;
    // Window 0 starts at -512 and reads 513, window 2 at -12 reads 13, and window 3 at 238 reads
    // 239. Window 12 starts at 2488 and ends at 3512, just where the 512 reflected samples end.
    EXPECT_EQ(firsts[k], static_cast<float>(std::abs(position) + 1)) << k;
  }
}

TEST(FeatureNodeTest, RefusedSettingsAndAnUnboundSeam) {
  {
    // The fakes take any settings, so the refusals in this block are the node's own. The block
    // ends their life, and the cases after it meet the built-in extractors.
    FakeSeams seams;
    for (const char* params :
         {"<frame_shift>0</frame_shift>", "<fft_len>0</fft_len>", "<mel_dim>0</mel_dim>"}) {
      SCOPED_TRACE(params);
      const std::shared_ptr<BasicModel> model = ModelWith(params);
      kivo_test::LogCapture capture;
      MelFeatureNode node("audio_feature_mel", model);
      EXPECT_EQ(capture.Bodies().size(), 1u);
      EXPECT_FALSE(node.usable());
    }
  }
  // The built-in mel extractor refuses what MelFeature cannot run; the
  // node says so once and never runs.
  for (const char* params :
       {"<fft_len>512</fft_len><window_len>1024</window_len>", "<fft_len>511</fft_len>",
        "<mel_dim>100000000</mel_dim>"}) {
    SCOPED_TRACE(params);
    const std::shared_ptr<BasicModel> model = ModelWith(params);
    kivo_test::LogCapture capture;
    MelFeatureNode node("audio_feature_mel", model);
    EXPECT_FALSE(node.usable());
    const std::vector<std::string> lines = capture.Bodies();
    ASSERT_FALSE(lines.empty());
    // The extractor may log a reason of its own first, so only the last line has to be the node's
    // refusal.
    EXPECT_NE(lines.back().find("refused"), std::string::npos) << lines.back();
  }
  // The same extractor takes the defaults, so the refusals above are due to the parameters.
  EXPECT_TRUE(MelFeatureNode("audio_feature_mel", ModelWith("")).usable());
  // The built-in madmom-style extractor: 21 bands at the defaults, refused
  // for frames it cannot take or too short for a band.
  MadmonFeatureNode madmom("audio_feature_madmom", ModelWith(""));
  ASSERT_TRUE(madmom.usable());
  // Two values for each of the 21 bands: the band itself and its difference, which fills the
  // second half of the frame.
  EXPECT_EQ(madmom.OutputDims(0).feat_len_, 42);
  for (const char* params :
       {"<fft_len>1023</fft_len>", "<fft_len>1024</fft_len><window_len>2048</window_len>",
        "<fft_len>4</fft_len>", "<frame_shift>0</frame_shift>"}) {
    SCOPED_TRACE(params);
    const std::shared_ptr<BasicModel> model = ModelWith(params);
    kivo_test::LogCapture capture;
    MadmonFeatureNode refused("audio_feature_madmom", model);
    EXPECT_FALSE(refused.usable());
    const std::vector<std::string> lines = capture.Bodies();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("refused"), std::string::npos) << lines.back();
    MatrixBuff in, out;
    // Enough samples with settled padding for a working node, so the false below can only come
    // from the refusal.
    Source(&in, 3000, 512, 1);
    ASSERT_EQ(out.buffer.Grow(42, 4), 0);
    EXPECT_FALSE(refused.Process({&in}, {&out}, true));
    EXPECT_EQ(refused.Reset(), 0);
  }
}

// The real mel node behind a pipeline's source streams the frames
// MelFeature computes over the whole signal with the same centred
// reflection, and after its first frame allocates nothing per frame.
TEST(MelFeatureNodeSpeechTest, StreamsTheFramesOfMelFeatureWithoutAllocating) {
  std::string why;
  const std::vector<float> speech = kivo_test::Speech16k(&why);
  if (speech.empty()) GTEST_SKIP() << why;
  constexpr int kMel = 80;
  const std::shared_ptr<BasicModel> model =
      ModelWith("<fft_len>512</fft_len><frame_shift>160</frame_shift>");
  // The reference for the stream: these arguments must agree with the parameters above and with
  // the node's defaults for the rest, or the frames will differ.
  MelFeature whole(512, 160, 512, kPadCenterReflect, 1, kMel, -1.0f, 1.0f, 1.0f, 1e-6, 50.0f,
                   8000.0f, 16000, true, 0, true, true, false, true);
  whole.Process(speech.data(), static_cast<int>(speech.size()));
  const MatrixFloat expected = whole.GetOutput();
  // With half a window reflected at each end, a frame is centred on every 160th sample from 0 on,
  // hence the extra one.
  ASSERT_EQ(expected.NumRows(), static_cast<int>(speech.size()) / 160 + 1);

  Pipeline p;
  ASSERT_TRUE(p.InsertNode(std::make_shared<MelFeatureNode>("audio_feature_mel", model),
                           {{"source", 0}}, 4));
  ASSERT_TRUE(p.Finalize(4));
  OutputStaging staging;
  staging.capacity = 4 * kMel;
  staging.data = std::make_unique<float[]>(static_cast<size_t>(staging.capacity));
  std::vector<float> frames;
  // Room for all frames and a few more is taken now, as growing this vector inside the counted
  // stretch would be charged to the node.
  frames.reserve(static_cast<size_t>(expected.NumRows() + 4) * kMel);
  const std::string name = "audio_feature_mel";  // made once: a long name allocates
  const auto drain = [&] {
    while (p.GetOutput(name, 0, &staging) && staging.frames > 0) {
      frames.insert(frames.end(), staging.data.get(), staging.data.get() + staging.frames * kMel);
    }
  };
  const auto push = [&](size_t at) {
    // The last push carries whatever is left, which may be fewer than 80 samples.
    const int n = static_cast<int>(std::min<size_t>(80, speech.size() - at));
    ASSERT_EQ(p.PushInput(0, speech.data() + at, n, 1), kPipelinePushed);
    p.Process();
    drain();
  };
  size_t at = 0;
  // The warm-up: buffers that are set up with the first frames are allocated here, before counting
  // starts. The check after it makes sure that frames did come out.
  for (; at < 4000; at += 80) push(at);
  ASSERT_FALSE(frames.empty());
  {
    kivo_test::AllocationCounter counter;
    // Stops short of the last push, so the counted stretch has only full pushes of 80 in the
    // steady state; the remainder and the flush follow uncounted.
    for (; at + 80 < speech.size(); at += 80) push(at);
    EXPECT_EQ(counter.stop(), 0u);
  }
  for (; at < speech.size(); at += 80) push(at);
  p.Flush();
  drain();

  ASSERT_EQ(frames.size(), static_cast<size_t>(expected.NumRows()) * kMel);
  double worst = 0;
  float loudest = -1000.0f;
  for (int f = 0; f < expected.NumRows(); ++f) {
    for (int m = 0; m < kMel; ++m) {
      const float got = frames[static_cast<size_t>(f) * kMel + m];
      // Keeps the largest deviation over all values, so one bad value anywhere fails the test.
      worst = std::max(worst, std::fabs(static_cast<double>(got) - expected.At(f, m)));
      loudest = std::max(loudest, got);
    }
  }
  EXPECT_LT(worst, 1e-4);
  // log(1e-6) is about -13.8, so some value must exceed about -3.8. Without this, two silent
  // outputs would agree and pass.
  EXPECT_GT(loudest, std::log(1e-6) + 10.0);  // the voice is there, well above the floor
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// The bound madmom-style node behind a pipeline's source streams the rows
// MadmomFeatureExtractor computes over the whole signal with the same
// centred reflection, its difference history running on from step to step,
// and after its first frames allocates nothing per frame.
TEST(MadmonFeatureNodeNoiseTest, StreamsTheRowsOfTheWholeSignalWithoutAllocating) {
  std::string why;
  const std::vector<float> bursts = kivo_test::NoiseBursts44k(4, &why);
  if (bursts.empty()) GTEST_SKIP() << why;
  // Two FFT lengths, with the frame width read from the extractor each time instead of being
  // written down.
  for (const int fft_len : {2048, 4096}) {
    SCOPED_TRACE(fft_len);
    const std::shared_ptr<BasicModel> model =
        ModelWith("<fft_len>" + std::to_string(fft_len) + "</fft_len><frame_shift>441</frame_shift>");
    // The window is as long as the FFT, as in the node when window_len is not given. This
    // extractor sees the signal in one call, so its differences have no step borders the stream
    // could hide behind.
    MadmomFeatureExtractor whole(fft_len, 441, fft_len, kPadCenterReflect, kWindowPeriodicHann);
    whole.Process(bursts.data(), static_cast<int>(bursts.size()));
    const MatrixFloat expected = whole.GetOutput();
    const int width = whole.FeatureDim();
    ASSERT_EQ(expected.NumRows(), static_cast<int>(bursts.size()) / 441 + 1);

    Pipeline p;
    const std::string name = "audio_feature_madmom";
    ASSERT_TRUE(p.InsertNode(std::make_shared<MadmonFeatureNode>(name, model), {{"source", 0}}, 4));
    ASSERT_TRUE(p.Finalize(4));
    OutputStaging staging;
    staging.capacity = 4 * width;
    staging.data = std::make_unique<float[]>(static_cast<size_t>(staging.capacity));
    std::vector<float> frames;
    frames.reserve(static_cast<size_t>(expected.NumRows() + 4) * width);
    const auto drain = [&] {
      while (p.GetOutput(name, 0, &staging) && staging.frames > 0) {
        frames.insert(frames.end(), staging.data.get(),
                      staging.data.get() + staging.frames * width);
      }
    };
    const auto push = [&](size_t at) {
      // One push is one shift, so in the steady state each push brings one row.
      const int n = static_cast<int>(std::min<size_t>(441, bursts.size() - at));
      ASSERT_EQ(p.PushInput(0, bursts.data() + at, n, 1), kPipelinePushed);
      p.Process();
      drain();
    };
    size_t at = 0;
    // 8820 samples are 20 pushes and more than two of the longest windows, so the difference
    // history is also in place before counting starts.
    for (; at < 8820; at += 441) push(at);
    ASSERT_FALSE(frames.empty());
    {
      kivo_test::AllocationCounter counter;
      // The last push, full or not, is left for the loop below, outside the count.
      for (; at + 441 < bursts.size(); at += 441) push(at);
      EXPECT_EQ(counter.stop(), 0u);
    }
    for (; at < bursts.size(); at += 441) push(at);
    p.Flush();
    drain();

    ASSERT_EQ(frames.size(), static_cast<size_t>(expected.NumRows()) * width);
    double worst = 0;
    float largest_diff = 0.0f;
    for (int f = 0; f < expected.NumRows(); ++f) {
      for (int j = 0; j < width; ++j) {
        const float got = frames[static_cast<size_t>(f) * width + j];
        worst = std::max(worst, std::fabs(static_cast<double>(got) - expected.At(f, j)));
        // The second half of a row holds the differences. Their maximum shows that the history
        // really ran from step to step, since differences that were all zero could not pass the
        // bound below.
        if (j >= width / 2) largest_diff = std::max(largest_diff, got);
      }
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_GT(largest_diff, 0.5f);  // the bursts' onsets are there
  }
}

}  // namespace
}  // namespace kivo
