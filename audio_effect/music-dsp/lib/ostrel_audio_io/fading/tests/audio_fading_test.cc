/*
 * Checks the fade envelope by feeding it ones, so that the output is the gain itself, mostly at a
 * rate of 1000 where the frame index equals the time in milliseconds. The logging checks read
 * lines through PrintLogCapture and clear it after the setup, since the setters log as well.
 * Handles sit in a FadingPtr, which destroys them at the end of the test.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/fading/audio_fading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

using kivotest::PrintLogCapture;

struct Destroy {
  void operator()(AudioFading* fading) const { AudioFading_destroy(fading); }
};
using FadingPtr = std::unique_ptr<AudioFading, Destroy>;

// Rate 1000 (one frame per millisecond): fade in 10, fade out 10, 100 total.
FadingPtr MakeEnvelope(AudioFadingCurve curve, int channels = 1) {
  FadingPtr fading(AudioFading_create(1000, channels));
  // Each fade raises the still unset duration, to 10 and then 20, before it is set to 100. The
  // fade-out therefore starts at 90.
  AudioFading_setFadeInDuration(fading.get(), 10);
  AudioFading_setFadeOutDuration(fading.get(), 10);
  AudioFading_setDuration(fading.get(), 100);
  AudioFading_setFadeInCurve(fading.get(), curve);
  AudioFading_setFadeOutCurve(fading.get(), curve);
  return fading;
}

std::vector<float> Gains(AudioFading* fading, int frames) {
  // Processes the ones in place, with one array as both input and output. It supplies a single
  // channel pointer, so the handle must be mono, and each call moves the envelope on by the given
  // frames.
  std::vector<float> gains(frames, 1.0f);
  float* channel[] = {gains.data()};
  AudioFading_processPlanar(fading, channel, channel, frames);
  return gains;
}

TEST(AudioFading, LinearEnvelopeOverTheTimeLine) {
  PrintLogCapture log;
  FadingPtr fading = MakeEnvelope(fadeCurveLinear);
  const std::vector<float> g = Gains(fading.get(), 120);
  EXPECT_FLOAT_EQ(g[0], 0.0f);
  EXPECT_FLOAT_EQ(g[5], 0.5f);
  // The hold covers frames 10 to 89; the fade-out begins at 90.
  for (int i = 10; i < 90; ++i) EXPECT_FLOAT_EQ(g[i], 1.0f) << i;
  // 1 - (95 - 90) / 10.
  EXPECT_FLOAT_EQ(g[95], 0.5f);
  // From frame 100 on the position is clamped to 0, so the output stays silent.
  for (int i = 100; i < 120; ++i) EXPECT_FLOAT_EQ(g[i], 0.0f) << i;
}

TEST(AudioFading, CurvesAndTheirEnds) {
  // The temporary handle lives until the end of the full expression, so the raw pointer stays
  // valid during Gains. Frame 5 is position 0.5, and 1 + 9 * 0.5 = 5.5.
  EXPECT_NEAR(Gains(MakeEnvelope(fadeCurveLogarithmic).get(), 6)[5], std::log10(5.5), 1e-6);
  FadingPtr exponential = MakeEnvelope(fadeCurveExponential);
  const std::vector<float> g = Gains(exponential.get(), 130);
  EXPECT_FLOAT_EQ(g[0], 0.1f);
  EXPECT_FLOAT_EQ(g[125], 0.1f);  // after the duration the fade-out's floor stays
  EXPECT_FLOAT_EQ(fadeCurveLogarithmic(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(fadeCurveExponential(1.0f), 1.0f);

  // A null curve keeps the previous one.
  FadingPtr linear = MakeEnvelope(fadeCurveLinear);
  AudioFading_setFadeInCurve(linear.get(), nullptr);
  // A stored null would be called here; the linear curve still gives 5 / 10.
  EXPECT_FLOAT_EQ(Gains(linear.get(), 6)[5], 0.5f);
}

TEST(AudioFading, ShortDurationIsRaisedToBothFades) {
  PrintLogCapture log;
  FadingPtr fading(AudioFading_create(1000, 1));
  AudioFading_setFadeInDuration(fading.get(), 20);
  AudioFading_setFadeOutDuration(fading.get(), 30);
  // Drops what the two fade setters logged, including their own warnings about the duration.
  PrintLogCapture::Clear();
  AudioFading_setDuration(fading.get(), 10);
  // 20 + 30 = 50, and the fade-out starts at 50 - 30 = 20.
  EXPECT_EQ(fading->duration_, 50u);
  EXPECT_EQ(fading->fadeout_start_, 20u);
  // The first line carries the requested 10, as it is logged before the duration is raised; the
  // later ones show the final values.
  EXPECT_EQ(PrintLogCapture::Texts(),
            (std::vector<std::string>{"AudioFading/duration_ < duration!!: 10",
                                      "AudioFading/duration_fadein_: 20",
                                      "AudioFading/duration_fadeout_: 30", "AudioFading/duration_: 50",
                                      "AudioFading/fadeout_start_: 20"}));
  EXPECT_EQ(PrintLogCapture::Lines()[0].level, 5);
  EXPECT_EQ(PrintLogCapture::Lines()[1].level, 4);
}

TEST(AudioFading, TimeAdvancesInWholeMilliseconds) {
  FadingPtr fading(AudioFading_create(48000, 1));
  AudioFading_setFadeInDuration(fading.get(), 10);
  AudioFading_setFadeInCurve(fading.get(), fadeCurveLinear);
  // At 48 frames per millisecond, frames 0 to 47 share time 0. Frame 48 is the first at 1 ms,
  // which is 1 / 10 of the fade-in.
  const std::vector<float> g = Gains(fading.get(), 49);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(g[i], 0.0f) << i;
  EXPECT_FLOAT_EQ(g[48], 0.1f);
}

TEST(AudioFading, SeekRestartsTheCounter) {
  PrintLogCapture log;
  FadingPtr fading = MakeEnvelope(fadeCurveLinear);
  Gains(fading.get(), 30);
  AudioFading_seek(fading.get(), 60);
  EXPECT_EQ(fading->processedFrames, 0u);
  // 60 ms lies in the hold between 10 and 90, so the gain is 1. Had the 30 earlier frames still
  // counted, the time would be 90.
  EXPECT_FLOAT_EQ(Gains(fading.get(), 1)[0], 1.0f);
  EXPECT_EQ(fading->processedFrames, 1u);

  PrintLogCapture::Clear();
  AudioFading_seek(fading.get(), 200);  // beyond the duration: logged, kept
  EXPECT_EQ(PrintLogCapture::Texts(),
            (std::vector<std::string>{"AudioFading/seek position_in_ms: 200"}));
  // 200 ms is past the end at 100, where the clamped linear fade-out gives 0.
  EXPECT_FLOAT_EQ(Gains(fading.get(), 1)[0], 0.0f);
}

TEST(AudioFading, InterleavedSharesTheGainAcrossAFrame) {
  FadingPtr fading = MakeEnvelope(fadeCurveLinear, 2);
  // 12 samples are 6 stereo frames. The output starts at -1, so a sample that was never written
  // would show.
  std::vector<float> in(12, 2.0f), out(12, -1.0f);
  AudioFading_processInterleaved(fading.get(), in.data(), out.data(), 6);
  EXPECT_FLOAT_EQ(out[10], 1.0f);  // frame 5, gain 0.5
  EXPECT_FLOAT_EQ(out[11], 1.0f);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
}

TEST(AudioFading, NullArgumentsProcessNothing) {
  PrintLogCapture log;
  FadingPtr fading = MakeEnvelope(fadeCurveLinear, 2);
  PrintLogCapture::Clear();
  std::vector<float> left(4, 1.0f);
  const float* in[] = {left.data(), nullptr};
  float* out[] = {left.data(), left.data()};
  // Only the second input channel is null. Had frame 0 been processed before the check, its gain
  // of 0 would have cleared left[0].
  AudioFading_processPlanar(fading.get(), in, out, 4);
  EXPECT_EQ(left[0], 1.0f);
  EXPECT_EQ(fading->processedFrames, 0u);
  // One line for the whole call, not one per frame.
  ASSERT_EQ(PrintLogCapture::Lines().size(), 1u);
  EXPECT_EQ(PrintLogCapture::Lines()[0].level, 6);
  const std::string& text = PrintLogCapture::Lines()[0].text;
  EXPECT_EQ(text.rfind("AudioFading/plannar NULL parameter! "), 0u);
  EXPECT_NE(text.find(" at channel 1"), std::string::npos);

  PrintLogCapture::Clear();
  AudioFading_processPlanar(fading.get(), nullptr, out, 4);
  AudioFading_processInterleaved(fading.get(), left.data(), nullptr, 4);
  // Each of the two calls stops at its null array and logs one line of its own.
  EXPECT_EQ(PrintLogCapture::Lines().size(), 2u);
  EXPECT_EQ(PrintLogCapture::Lines()[1].text.rfind("AudioFading/interleaving NULL parameter! "), 0u);

  // Null handles are ignored; a rate of 0 gives no handle.
  AudioFading_setDuration(nullptr, 5);
  // The handle is tested before the arrays, so the null channel in the input does not matter here.
  AudioFading_processPlanar(nullptr, in, out, 4);
  EXPECT_EQ(AudioFading_create(0, 1), nullptr);
}

}  // namespace
