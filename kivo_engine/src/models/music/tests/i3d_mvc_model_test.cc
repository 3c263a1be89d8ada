// The video clip embedding model: the prepared-clip and raw-video paths on a
// scripted decoder, its refusals, the frame scaling, the engine interface,
// and a network from a container file.
#include "kivo_engine/src/models/music/i3d_mvc_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/audio/resize_linear.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

// One clip frame is 224 x 224 x 3 = 150528 values, so frame t of the flat clip starts at t *
// kFrameValues.
constexpr int64_t kFrameValues = I3dMvcModel::kFrameValues;

// The byte count is the one dimension, so the tensor says nothing of frames, rows or columns; a
// raw video's shape has to come through the executor parameters.
Tensor Bytes(const std::vector<uint8_t>& bytes) {
  return Tensor(TensorDims::FromVector({static_cast<int64_t>(bytes.size())}), kDataTypeBytes,
                bytes.data());
}

// A model set up from a pack that holds only its XML, with a scripted decoder in the network's
// place. Tests read back from the decoder exactly what the model would have fed a network.
struct Scripted {
  Scripted() {
    const std::string bytes = kivo_test::BuildModelPack(
        {{"model", {{"xml", kivo_test::ModelXml("I3dMvcModel", "none", "video")}}}});
    const ModelPack pack(bytes);
    kivo_test::LogCapture quiet;
    EXPECT_EQ(model.Init(*pack.FindSubmodel("model")), 0);
    model.SetDecoder(decoder);
    // The XML sets no node names, so this has to be the output name the model uses by default, as
    // "input_1:0" is for its input.
    decoder->SetOutput("dense_2/Relu:0", {1.0f, 2.0f, 3.0f});
  }
  // Forward with the executor parameters `json` (none when null).
  int Run(const std::vector<uint8_t>& bytes, const char* json, std::vector<Tensor>* outputs) {
    // The context is made anew for each run, so parameters never carry over from one call to the
    // next. With a null json the model still gets a context, just one without parameters.
    BaseContext context;
    if (json != nullptr) context.SetParams(JsonParse(json));
    return model.Forward({Bytes(bytes)}, outputs, &context);
  }
  I3dMvcModel model;
  // Shared with the model, so the test can still read calls() after Forward. The initializer runs
  // before the constructor body, which already uses the decoder.
  std::shared_ptr<kivo_test::ScriptedDecoder> decoder =
      std::make_shared<kivo_test::ScriptedDecoder>();
};

// An input of exactly kClipValues bytes needs no shape parameters: it is taken as a finished clip
// and each byte b becomes b / 256 - 0.5.
TEST(I3dMvcModelTest, PreparedClipConvertsEveryByte) {
  Scripted s;
  EXPECT_EQ(s.model.input_node_name(), "input_1:0");
  std::vector<uint8_t> clip(static_cast<size_t>(I3dMvcModel::kClipValues), 128);
  clip[5] = 255;
  clip[7] = 0;
  std::vector<Tensor> outputs;
  ASSERT_EQ(s.Run(clip, nullptr, &outputs), 0);
  ASSERT_EQ(s.decoder->calls().size(), 1u);
  const auto& fed = s.decoder->calls()[0][0];
  EXPECT_EQ(fed.name, "input_1:0");
  EXPECT_EQ(fed.shape, (std::vector<int64_t>{1, 79, 224, 224, 3}));
  ASSERT_EQ(static_cast<int64_t>(fed.values.size()), I3dMvcModel::kClipValues);
  // 255 / 256 - 0.5 = 0.49609375 has an exact float value, so the comparison needs no tolerance.
  EXPECT_EQ(fed.values[5], 0.49609375f);
  EXPECT_EQ(fed.values[7], -0.5f);
  // A byte of 128 converts to exactly 0, so only the two changed positions may differ from zero; a
  // value converted wrongly or left out of place would change the count.
  size_t zeros = 0;
  for (float v : fed.values) zeros += v == 0.0f;
  EXPECT_EQ(zeros, fed.values.size() - 2);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].ElementCount(), 3);
}

// The crop is the largest centred square: its side is the shorter dimension and the offset is half
// the excess, rounded down. For 480 x 640 that is (640 - 480) / 2 = 80 from the left; for 5 x 2
// the excess of 3 gives a top of 1.
TEST(I3dMvcModelTest, CentredCrops) {
  struct Case {
    uint32_t height, width, side, top, left;
  };
  for (const Case& c : {Case{480, 640, 480, 0, 80}, Case{300, 200, 200, 50, 0},
                        Case{224, 224, 224, 0, 0}, Case{5, 2, 2, 1, 0}}) {
    const I3dMvcModel::Crop crop = I3dMvcModel::CentredCrop(c.height, c.width);
    EXPECT_EQ(crop.side, c.side) << c.height << "x" << c.width;
    EXPECT_EQ(crop.top, c.top);
    EXPECT_EQ(crop.left, c.left);
  }
}

// 30 frames of 224 x 300: the crop at left 38 is already 224 square, so each
// clip frame t is input frame t mod 30 cut to its centre.
TEST(I3dMvcModelTest, RawFramesAreCroppedAndRepeatedTo79) {
  constexpr int kFrames = 30, kRows = 224, kCols = 300;
  std::vector<uint8_t> video(static_cast<size_t>(kFrames) * kRows * kCols * 3);
  // Each index moves the byte by a different step, and 37 is odd, so all 30 frames differ at any
  // one pixel. A shifted crop, a swapped component or a wrong frame therefore shows in the values.
  auto byte_at = [](int f, int r, int c, int k) {
    return static_cast<uint8_t>((f * 37 + r * 5 + c * 3 + k) % 256);
  };
  for (int f = 0; f < kFrames; ++f)
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c)
        for (int k = 0; k < 3; ++k)
          video[((static_cast<size_t>(f) * kRows + r) * kCols + c) * 3 + k] = byte_at(f, r, c, k);
  Scripted s;
  std::vector<Tensor> outputs;
  // The parameters are frames, height, width. The 79 clip frames are input frames 0 to 29 twice
  // and then 0 to 18.
  ASSERT_EQ(s.Run(video, "[30, 224, 300]", &outputs), 0);
  ASSERT_EQ(s.decoder->calls().size(), 1u);
  const std::vector<float>& clip = s.decoder->calls()[0][0].values;
  ASSERT_EQ(static_cast<int64_t>(clip.size()), I3dMvcModel::kClipValues);
  for (int t = 0; t < 79; ++t) {
    // The first and last rows and columns pin the crop's edges; column 223 of the clip must be
    // input column 261.
    for (int r : {0, 100, 223}) {
      for (int c : {0, 57, 223}) {
        for (int k = 0; k < 3; ++k) {
          const float want = byte_at(t % kFrames, r, c + 38, k) / 256.0f - 0.5f;
          ASSERT_EQ(clip[static_cast<size_t>(t * kFrameValues + (r * 224 + c) * 3 + k)], want)
              << t << " " << r << " " << c;
        }
      }
    }
  }
}

// Frames of 64 x 48 (width x height), as [120, 480, 640] at a tenth of the
// size: each clip frame is the 48-pixel square at left 8, cut by the test
// and scaled with ResizeLinear, converted.
TEST(I3dMvcModelTest, WideFramesAreCutToTheirCentreThenScaled) {
  constexpr int kFrames = 2, kRows = 48, kCols = 64, kLeft = 8;
  const std::vector<float> noise = kivo_test::RandomFloats(kFrames * kRows * kCols * 3, 4, 1.0f);
  std::vector<uint8_t> video(noise.size());
  for (size_t i = 0; i < noise.size(); ++i) {
    // With noise between -1 and 1 the bytes stay within 1 to 255, so the cast does not overflow.
    video[i] = static_cast<uint8_t>(128 + 127 * noise[i]);
  }
  Scripted s;
  std::vector<Tensor> outputs;
  ASSERT_EQ(s.Run(video, "[2, 48, 64]", &outputs), 0);
  const std::vector<float>& clip = s.decoder->calls().at(0).at(0).values;
  for (int f = 0; f < 79; ++f) {
    std::vector<uint8_t> square;
    for (int r = 0; r < kRows; ++r) {
      // Byte offset of column 8 in row r of the source frame; 48 pixels of 3 bytes are copied from
      // there, which makes the square as wide as it is high.
      const size_t at = ((static_cast<size_t>(f % kFrames) * kRows + r) * kCols + kLeft) * 3;
      square.insert(square.end(), video.begin() + at, video.begin() + at + kRows * 3);
    }
    // The expected frame uses the same scaling function as the library, so this test pins the cut
    // before scaling, the frame order and the conversion. The scaling itself is measured in
    // ResizeLinearIsBilinear.
    const std::vector<uint8_t> scaled =
        ResizeLinear(kivocore::span<const uint8_t>(square.data(), square.size()), kRows, kRows,
                     224, 224);
    ASSERT_EQ(static_cast<int64_t>(scaled.size()), kFrameValues);
    for (int64_t i = 0; i < kFrameValues; ++i) {
      ASSERT_EQ(clip[static_cast<size_t>(f * kFrameValues + i)], scaled[i] / 256.0f - 0.5f)
          << f << " " << i;
    }
  }
}

// Each refusal must come before the decoder is called, log exactly one line and leave the caller's
// outputs alone.
TEST(I3dMvcModelTest, RefusedShapesAndShortInputs) {
  struct Case {
    const char* json;
    size_t bytes;
    int status;
    const char* line;
  };
  const size_t one_frame = 224 * 224 * 3;
  // Zero frames, or parameters that are not a list of three, answer -1; negative sizes count as
  // too little input. In [1, -1, -1] the signs cancel to a small positive product that the buffer
  // would cover, and it must still be refused.
  const std::vector<Case> cases = {
      {"[0, 224, 224]", one_frame, -1, "Invalid input video shape info\n"},
      {"[]", one_frame, -1, "Invalid input video shape info\n"},
      {R"({"frames": 1})", one_frame, -1, "Invalid input video shape info\n"},
      {"[1, 224]", one_frame, -1, "Invalid input video shape info\n"},
      {"[2, 224, 224]", one_frame, kMusicNoEnoughAudio, nullptr},
      {"[-1, 224, 224]", one_frame, kMusicNoEnoughAudio, nullptr},
      {"[1, -224, 224]", one_frame, kMusicNoEnoughAudio, nullptr},
      {"[1, -1, -1]", one_frame, kMusicNoEnoughAudio, nullptr},
      {nullptr, one_frame, kMusicNoEnoughAudio, nullptr},
  };
  for (const Case& c : cases) {
    Scripted s;
    // Two tensors are put in beforehand so that a run that clears or replaces the outputs shows in
    // the size check.
    std::vector<Tensor> outputs(2);
    kivo_test::LogCapture log;
    EXPECT_EQ(s.Run(std::vector<uint8_t>(c.bytes, 1), c.json, &outputs), c.status)
        << (c.json ? c.json : "none");
    const std::vector<std::string> bodies = log.Bodies();
    ASSERT_EQ(bodies.size(), 1u);
    if (c.line != nullptr) {
      EXPECT_EQ(bodies[0], c.line);
    }
    EXPECT_TRUE(s.decoder->calls().empty());
    EXPECT_EQ(outputs.size(), 2u);
  }
  Scripted s;
  std::vector<Tensor> outputs(2);
  // A decoder's failure status passes through unchanged, and the outputs stay as they were.
  s.decoder->SetForwardStatus(532);
  EXPECT_EQ(s.Run(std::vector<uint8_t>(one_frame, 1), "[1, 224, 224]", &outputs), 532);
  EXPECT_EQ(outputs.size(), 2u);
  // A model without Init, decoder or input must answer -1 rather than crash.
  I3dMvcModel bare;
  EXPECT_EQ(bare.Forward({}, &outputs, nullptr), -1);
}

// The frame scaling is bilinear over half-pixel centres: a smooth image
// shrunk from 480 to 224 matches the formula within two steps of 8 bits
// (the weights are 11-bit fixed point and the result is rounded down).
TEST(I3dMvcModelTest, ResizeLinearIsBilinear) {
  constexpr int kSide = 480;
  std::vector<uint8_t> src(static_cast<size_t>(kSide) * kSide * 3);
  // The sum reaches 131 + 119 + 40 = 290 at the lower right, so the wrap at 256 also puts a sharp
  // edge into the second and third components.
  auto value = [](int r, int c, int k) { return (r * 11 / 40 + c / 4 + k * 20) % 256; };
  for (int r = 0; r < kSide; ++r)
    for (int c = 0; c < kSide; ++c)
      for (int k = 0; k < 3; ++k) src[(static_cast<size_t>(r) * kSide + c) * 3 + k] =
                                     static_cast<uint8_t>(value(r, c, k));
  const std::vector<uint8_t> dst =
      ResizeLinear(kivocore::span<const uint8_t>(src.data(), src.size()), kSide, kSide, 224, 224);
  ASSERT_EQ(dst.size(), static_cast<size_t>(kFrameValues));
  const double scale = static_cast<double>(kSide) / 224;
  int worst = 0;
  for (int y = 0; y < 224; ++y) {
    for (int x = 0; x < 224; ++x) {
      // Output row 0 lies at 0.5 * 480 / 224 - 0.5 = 0.571, between source rows 0 and 1 with
      // weight 0.571 on row 1.
      const double sy = std::max(0.0, (y + 0.5) * scale - 0.5);
      const double sx = std::max(0.0, (x + 0.5) * scale - 0.5);
      const int y0 = static_cast<int>(sy), x0 = static_cast<int>(sx);
      const int y1 = std::min(y0 + 1, kSide - 1), x1 = std::min(x0 + 1, kSide - 1);
      const double fy = sy - y0, fx = sx - x0;
      for (int k = 0; k < 3; ++k) {
        auto p = [&](int r, int c) { return static_cast<double>(src[(static_cast<size_t>(r) * kSide + c) * 3 + k]); };
        const double want = (1 - fy) * ((1 - fx) * p(y0, x0) + fx * p(y0, x1)) +
                            fy * ((1 - fx) * p(y1, x0) + fx * p(y1, x1));
        const int got = dst[(static_cast<size_t>(y) * 224 + x) * 3 + k];
        // Adding 0.999 before the cut to int rounds the difference up, so 1.2 counts as 2 and 2.3
        // as 3, which fails.
        worst = std::max(worst, static_cast<int>(std::fabs(got - want) + 0.999));
      }
    }
  }
  EXPECT_LE(worst, 2);
}

TEST(I3dMvcModelTest, ThroughTheEngineInterface) {
  const std::string container =
      kivo_test::BuildModelContainer(kivo_test::ModelXml("I3dMvcModel", "none", "video_model"), "", "");
  kivo_test::LogCapture quiet;
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "video_model", -1),
            0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "video_model"), 0);
  // One frame of 2 x 2 pixels takes 1 * 2 * 2 * 3 = 12 bytes, just what is set as input below, so
  // the input is not too short for its shape.
  ASSERT_EQ(KIVOExecutorSetParams(executor, "[1, 2, 2]"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  const std::vector<uint8_t> pixels(12, 7);
  ASSERT_EQ(KIVOExecutorSetInput(executor, pixels.data(), 12, 0, kDataTypeBytes), 0);
  EXPECT_EQ(KIVOExecutorForward(executor), -1);  // no network in the pack
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

// From a container file: a network that averages each of the three
// components over the whole clip answers the test's own means of the
// converted bytes. A missing file leaves no decoder: -1.
TEST(I3dMvcModelTest, FromAContainerFile) {
  // Frames and rows are folded into one height of 79 * 224 = 17696. The flat order of the clip
  // stays the same, and a single pooling window can cover all of it.
  const int64_t rows = I3dMvcModel::kClipFrames * I3dMvcModel::kFrameSide;
  const std::string side = std::to_string(I3dMvcModel::kFrameSide);
  const std::string network = "1 1 0\nclip 1 " + std::to_string(rows) + " " + side +
                              " 3 4 0\nPooling mean " + std::to_string(rows) + " " + side + " " +
                              std::to_string(rows) + " " + side + " 0 0 4 0 AVE clip mean\n";
  const std::string path = kivo_test::ScratchFile("i3d.model");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the model opens it.
  std::ofstream(path, std::ios::binary) << kivo_test::BuildModelContainer(
      kivo_test::ModelXml("I3dMvcModel", "ferrolin", "video_model"), network, "");
  std::vector<uint8_t> clip(static_cast<size_t>(I3dMvcModel::kClipValues));
  double sums[3] = {};
  for (size_t i = 0; i < clip.size(); ++i) {
    clip[i] = static_cast<uint8_t>((i * 37 + i / 1000) % 256);
    // Components are interleaved, so i % 3 picks the component. The sums are doubles because each
    // adds up nearly four million values.
    sums[i % 3] += clip[i] / 256.0 - 0.5;
  }
  kivo_test::LogCapture quiet;
  // This constructor loads the file and takes the node names directly, so no Init call is needed.
  I3dMvcModel model(path, "clip", "mean");
  EXPECT_EQ(model.input_node_name(), "clip");
  std::vector<Tensor> outputs;
  ASSERT_EQ(model.Forward({Bytes(clip)}, &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_EQ(outputs[0].ElementCount(), 3);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(outputs[0].FloatData()[c], sums[c] / (clip.size() / 3), 1e-4) << c;
  }
  // Construction reports nothing; the missing file shows only in the status of Forward.
  I3dMvcModel missing(path + ".missing", "clip", "mean");
  EXPECT_EQ(missing.Forward({Bytes(clip)}, &outputs, nullptr), -1);
}

}  // namespace
}  // namespace kivo
