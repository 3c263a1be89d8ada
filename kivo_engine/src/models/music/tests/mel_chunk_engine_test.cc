// Each mel-chunk model loaded by the engine from a container with a
// generated per-row network, run through the engine's C interface, and
// its answer compared with the test's own pipeline: the model's mel
// computed directly, laid out as the model lays it, the network's naive
// forward pass, and the model's post-processing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/models/music/tests/mel_chunk_test_util.h"
#include "kivocore/kivo_engine.h"

namespace kivo {
namespace {

// The answer of output 0 through the C interface; empty on a failure.
std::vector<float> RunEngine(const std::string& container, const std::vector<float>& x,
                             int32_t values) {
  kivo_test::LogCapture quiet;
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  std::vector<float> out;
  if (KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "music_model", -1) !=
      0) {
    ADD_FAILURE() << "engine";
    return out;
  }
  if (KIVOExecutorCreate(engine, &executor, "music_model") == 0 &&
      KIVOExecutorStart(executor) == 0 &&
      KIVOExecutorSetInput(executor, x.data(), static_cast<int32_t>(x.size()), 0, 0) == 0 &&
      KIVOExecutorForward(executor) == 0) {
    out.resize(static_cast<size_t>(values));
    EXPECT_EQ(KIVOGetOutput(executor, 0, out.data(), values), 0);
  } else {
    ADD_FAILURE() << "executor";
  }
  if (executor != nullptr) KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
  return out;
}

std::string Container(const std::string& name, const std::string& params,
                      const kivo_test::FrameClassNetwork& net) {
  return kivo_test::BuildModelContainer(
      kivo_test::ModelXml(name, "ferrolin", "music_model", params), net.description, net.weights);
}

MatrixFloat MelOf(const std::vector<float>& x, int fft, int hop, int rate, const MelConfig& c) {
  MelFeature f(fft, hop, fft, 1, 1, rate, c);
  f.Process(x.data(), static_cast<int>(x.size()));
  return f.GetOutput();
}

// Chunks of 20 frames of 8 bands: each frame's three probabilities, the
// mean over the chunks.
TEST(MelChunkEngineTest, MusiCNN) {
  const std::vector<float> x = kivo_test::Tone(600.0, 16000, 69 * 256);  // 70 frames: 3 chunks
  const kivo_test::FrameClassNetwork net = kivo_test::MakeFrameClassNetwork(60, 8);
  const std::string params =
      "<mel_dim>8</mel_dim><chunk_size>20</chunk_size><input_node_name>data</input_node_name>"
      "<output_node_name>prob</output_node_name>";
  const MelConfig c(8, 1e-10f, static_cast<float>(1.0 / std::log(10.0)), 10000.0f, 1e-4f, 0.0f,
                    0.0f, true, 0, true, true, false, true);
  const MatrixFloat mel = MelOf(x, 512, 256, 16000, c);
  ASSERT_EQ(mel.NumRows(), 70);
  std::vector<float> frames(static_cast<size_t>(70 * 8));
  mel.WriteToBuffer(frames.data());
  const std::vector<float> ref = net.Reference(frames.data(), 60);
  const std::vector<float> got = RunEngine(Container("MusiCNNModel", params, net), x, 60);
  ASSERT_EQ(got.size(), 60u);
  for (size_t j = 0; j < 60; ++j) {
    const double want = (double{ref[j]} + ref[j + 60] + ref[j + 120]) / 3.0;
    EXPECT_NEAR(got[j], want, 1e-5 * std::fabs(want) + 1e-7) << j;
  }
}

// Band-major windows: the network takes each band's 32 frames as one row,
// so the scores are three per band; the tempo is their best index + 30.
TEST(MelChunkEngineTest, BPM) {
  const std::vector<float> x = kivo_test::Tone(300.0, 11025, 31 * 512);  // 32 frames
  const kivo_test::FrameClassNetwork net = kivo_test::MakeFrameClassNetwork(6, 32);
  const std::string params =
      "<mel_dim>6</mel_dim><chunk_size>32</chunk_size><chunk_shift>16</chunk_shift>"
      "<input_node_name>data</input_node_name><output_node_name>prob</output_node_name>";
  const MelConfig c(6, -1.0f, 1.0f, 1.0f, 1e-5, 20.0f, 5000.0f, false, 0, true, true, false, false);
  const MatrixFloat mel = MelOf(x, 1024, 512, 11025, c);
  ASSERT_EQ(mel.NumRows(), 32);
  float peak = 0.0f;
  for (int64_t f = 0; f < 32; ++f)
    for (int64_t b = 0; b < 6; ++b) peak = std::max(peak, mel.At(f, b));
  std::vector<float> window(6 * 32);
  for (int64_t b = 0; b < 6; ++b)
    for (int64_t f = 0; f < 32; ++f) window[static_cast<size_t>(b * 32 + f)] = mel.At(f, b) / peak;
  const std::vector<float> ref = net.Reference(window.data(), 6);
  const size_t best = static_cast<size_t>(std::max_element(ref.begin(), ref.end()) - ref.begin());
  const std::vector<float> got = RunEngine(Container("BPMModel", params, net), x, 1);
  EXPECT_EQ(got, std::vector<float>{static_cast<float>(best + 30)});
}

// One 5 s segment, band-major: the first value is band 0's first
// probability.
TEST(MelChunkEngineTest, Reverb) {
  const std::vector<float> x = kivo_test::Tone(800.0, 8000, 5 * 8000);
  const std::string params =
      "<audio_chunk_size>5</audio_chunk_size><min_audio_chunk_size>1</min_audio_chunk_size>"
      "<sample_rate>8000</sample_rate><fmax>4000</fmax><mel_dim>4</mel_dim>"
      "<fft_len>256</fft_len><window_len>256</window_len><frame_shift>2000</frame_shift>"
      "<input_node_name>data</input_node_name><output_node_name>prob</output_node_name>";
  const MelConfig c(4, 1e-10f, static_cast<float>(10.0 / std::log(10.0)), 1.0f, 0.0, 0.0f, 4000.0f,
                    true, 1, false, true, false, true);
  const MatrixFloat mel = MelOf(x, 256, 2000, 8000, c);
  const int64_t rows = mel.NumRows();
  ASSERT_EQ(rows, 21);
  const kivo_test::FrameClassNetwork net = kivo_test::MakeFrameClassNetwork(4, 21);
  std::vector<float> bands(static_cast<size_t>(4 * rows));
  for (int64_t b = 0; b < 4; ++b)
    for (int64_t f = 0; f < rows; ++f) bands[static_cast<size_t>(b * rows + f)] = mel.At(f, b);
  const std::vector<float> ref = net.Reference(bands.data(), 4);
  const std::vector<float> got = RunEngine(Container("ReverbModel", params, net), x, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NEAR(got[0], ref[0], 1e-5 * std::fabs(ref[0]));
}

// Two chunks of 30 frames (the last 5 frames unused); the probabilities
// serve as both outputs, so the embedding is the full mean over the chunks.
TEST(MelChunkEngineTest, MusicTagging) {
  const std::vector<float> x = kivo_test::Tone(500.0, 16000, 64 * 200);  // 65 frames
  const kivo_test::FrameClassNetwork net = kivo_test::MakeFrameClassNetwork(60, 8);
  const std::string params =
      "<mel_dim>8</mel_dim><chunk_size>30</chunk_size><tag_dim_begin>1</tag_dim_begin>"
      "<input_node_name>data</input_node_name><output_node_embed_name>prob"
      "</output_node_embed_name><output_node_prob_name>prob</output_node_prob_name>";
  MelConfig c;
  c.mel_dim = 8;
  const MatrixFloat mel = MelOf(x, 1024, 200, 16000, c);
  ASSERT_EQ(mel.NumRows(), 65);
  std::vector<float> frames(static_cast<size_t>(65 * 8));
  mel.WriteToBuffer(frames.data());
  const std::vector<float> ref = net.Reference(frames.data(), 60);
  const std::string container = Container("MusicTaggingModelTf", params, net);
  // Output 0 is the full mean of 90 values per chunk.
  const std::vector<float> got = RunEngine(container, x, 90);
  ASSERT_EQ(got.size(), 90u);
  for (size_t j = 0; j < 90; ++j) {
    const double want = (double{ref[j]} + ref[j + 90]) / 2.0;
    EXPECT_NEAR(got[j], want, 1e-5 * std::fabs(want) + 1e-7) << j;
  }
}

}  // namespace
}  // namespace kivo
