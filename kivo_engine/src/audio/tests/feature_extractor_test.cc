/*
 * Checks where extractor and mel settings come from, constructor arguments or a parsed parameter
 * body, and what they fall back to when absent. Params turns a fragment of tags into a loaded
 * parser, which then feeds either the FeatureExtractor constructor or ReadMelConfig. The remaining
 * test drives a SpectrumProcessor through Process, GetOutput and Reset to show that matrices
 * already handed out do not share state with the extractor.
 */
#include "kivo_engine/src/audio/feature_extractor.h"

#include <gtest/gtest.h>

#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/common/param_parser.h"

namespace kivo {
namespace {

// Returns the caller's parser by reference so that loading fits inside a constructor call. A
// failed load is only a non-fatal expectation, so the test carries on with whatever the parser
// then holds.
ParamParser& Params(ParamParser& parser, const std::string& body) {
  EXPECT_EQ(parser.Load("<model_param>" + body + "</model_param>", "model_param"), 0);
  return parser;
}

TEST(FeatureExtractorTest, SettingsFromArgumentsAndParameters) {
  // The third argument is 0, yet both lengths below read 512: the one length given stands in for
  // the other.
  const FeatureExtractor direct(512, 160, 0, 1, 2, 44100);
  EXPECT_EQ(direct.WindowLen(), 512);
  EXPECT_EQ(direct.FftLen(), 512);
  EXPECT_EQ(direct.FrameShift(), 160);
  EXPECT_EQ(direct.PadType(), 1);
  EXPECT_EQ(direct.WindowType(), 2);
  EXPECT_EQ(direct.SampleRate(), 44100);
  EXPECT_EQ(direct.NumFrames(), 0);
  EXPECT_EQ(direct.FeatureDim(), 0);

  ParamParser empty;
  const FeatureExtractor defaults(Params(empty, ""));
  EXPECT_EQ(defaults.FftLen(), 0);
  EXPECT_EQ(defaults.FrameShift(), 0);
  EXPECT_EQ(defaults.WindowLen(), 0);
  EXPECT_EQ(defaults.PadType(), 0);
  EXPECT_EQ(defaults.WindowType(), 0);
  // The sample rate is the one setting here that does not default to zero.
  EXPECT_EQ(defaults.SampleRate(), 16000);

  ParamParser given;
  const FeatureExtractor read(Params(given,
      "<fft_len>400</fft_len><pad_type>3</pad_type><frame_shift>100</frame_shift>"
      "<window_type>4</window_type><sample_rate>8000</sample_rate>"));
  EXPECT_EQ(read.FftLen(), 400);
  EXPECT_EQ(read.WindowLen(), 0);  // not replaced by fft_len here
  EXPECT_EQ(read.PadType(), 3);
  EXPECT_EQ(read.FrameShift(), 100);
  EXPECT_EQ(read.WindowType(), 4);
  EXPECT_EQ(read.SampleRate(), 8000);
}

TEST(FeatureExtractorTest, OutputIsEmptyUntilProcessedAndCopiesAreIndependent) {
  FeatureExtractor base(512, 160, 0, 0, 0, 16000);
  // No samples through a null pointer must be accepted and leave a 0 x 0 output.
  base.Process(nullptr, 0);
  EXPECT_EQ(base.GetOutput().NumRows(), 0);
  EXPECT_EQ(base.GetOutput().NumCols(), 0);

  SpectrumProcessor processor(64, 16, 0, 0, 5);
  std::vector<float> ones(256, 1.0f);
  processor.Process(ones.data(), static_cast<int>(ones.size()));
  MatrixFloat first = processor.GetOutput();
  // 256 / 16 + 1 = 17 frames, so the ends are padded; windows lying wholly inside the signal would
  // give (256 - 64) / 16 + 1 = 13.
  ASSERT_EQ(first.NumRows(), 17);
  // Row 8 is the middle frame, away from the padded ends. Its 64 ones add up to 64 in bin 0; a
  // power spectrum would show 4096 instead.
  const float dc = first.At(8, 0);
  EXPECT_NEAR(dc, 64.0f, 1e-3f);
  // Writing the copy leaves the extractor's state alone, and a later call
  // leaves the copy alone.
  first.At(8, 0) = -1.0f;
  EXPECT_EQ(processor.GetOutput().At(8, 0), dc);
  std::vector<float> zeros(256, 0.0f);
  MatrixFloat kept = processor.GetOutput();
  processor.Process(zeros.data(), static_cast<int>(zeros.size()));
  EXPECT_EQ(kept.At(8, 0), dc);
  processor.Reset();
  EXPECT_EQ(processor.GetOutput().NumRows(), 0);
}

TEST(FeatureExtractorTest, ReadMelConfigDefaultsAndValues) {
  ParamParser empty;
  // Starts from values other than the defaults, so a field that ReadMelConfig failed to write
  // would show up below.
  MelConfig config(1, 2, 3, 4, 5, 6, 7, true, 2, false, false, true, false);
  ReadMelConfig(config, Params(empty, ""));
  EXPECT_EQ(config.mel_dim, 96);
  EXPECT_EQ(config.max_value, -1.0f);
  EXPECT_EQ(config.alpha, 1.0f);
  EXPECT_EQ(config.beta, 1.0f);
  // The value passes through float before it is widened, so comparing with the double literal 1e-5
  // would fail.
  EXPECT_EQ(config.epsilon, static_cast<double>(1e-5f));
  EXPECT_EQ(config.fmin, 0.0f);
  EXPECT_EQ(config.fmax, 0.0f);
  EXPECT_FALSE(config.duplicate);
  EXPECT_EQ(config.mel_bank_mode, 0);
  EXPECT_TRUE(config.norm);
  EXPECT_TRUE(config.hz_domain);
  EXPECT_FALSE(config.clamp);
  EXPECT_FALSE(config.mel_use_log);  // kept as it was

  ParamParser given;
  MelConfig read;
  // The flags are spelled four ways on purpose: true, 0, no and 1.
  ReadMelConfig(read, Params(given,
      "<mel_dim>80</mel_dim><max_value>1e-10</max_value><alpha>4.3429448</alpha>"
      "<beta>2</beta><epsilon>1e-6</epsilon><fmin>20</fmin><fmax>7600</fmax>"
      "<duplicate>true</duplicate><mel_bank_mode>1</mel_bank_mode><norm>0</norm>"
      "<hz_domain>no</hz_domain><clamp>1</clamp>"));
  EXPECT_EQ(read.mel_dim, 80);
  EXPECT_EQ(read.max_value, 1e-10f);
  EXPECT_EQ(read.alpha, 4.3429448f);
  EXPECT_EQ(read.beta, 2.0f);
  EXPECT_EQ(read.epsilon, static_cast<double>(1e-6f));
  EXPECT_EQ(read.fmin, 20.0f);
  EXPECT_EQ(read.fmax, 7600.0f);
  EXPECT_TRUE(read.duplicate);
  EXPECT_EQ(read.mel_bank_mode, 1);
  EXPECT_FALSE(read.norm);
  EXPECT_FALSE(read.hz_domain);
  EXPECT_TRUE(read.clamp);
  // No tag above names this field, so it keeps the value of a default-constructed MelConfig.
  EXPECT_TRUE(read.mel_use_log);
}

}  // namespace
}  // namespace kivo
