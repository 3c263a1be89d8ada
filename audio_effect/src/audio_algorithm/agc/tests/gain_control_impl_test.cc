/*
 * Checks the frame geometry that the gain control derives from its input rate, and what process()
 * makes of a 16 kHz mono frame before initialise(), while initialised and after release(). The
 * second test takes one object through that whole cycle, so its steps depend on their order: the
 * pass-through is checked again at the end to show that release() ends the levelling.
 */
#include "audio_effect/src/audio_algorithm/agc/gain_control_impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(GainControlImpl, FrameGeometryFollowsTheNativeRate) {
  struct Case {
    int rate;
    size_t frame, native_rate, bands, band_length;
  };
  // An input frame is 10 ms, rounded down: 11025 / 100 gives 110. The native rate is the lowest of
  // 8, 16, 32 and 48 kHz that is not below the input rate, with 96 kHz held to 48 kHz. From 16 kHz
  // up, each band stands for 16 kHz of native rate, so 48000 gives 3 bands of 160 samples.
  for (const Case& c : {Case{8000, 80, 8000, 1, 80}, Case{11025, 110, 16000, 1, 160},
                        Case{16000, 160, 16000, 1, 160}, Case{22050, 220, 32000, 2, 160},
                        Case{32000, 320, 32000, 2, 160}, Case{44100, 441, 48000, 3, 160},
                        Case{48000, 480, 48000, 3, 160}, Case{96000, 960, 48000, 3, 160}}) {
    SCOPED_TRACE(std::to_string(c.rate));
    ostrel::GainControlImpl control(1, c.rate);
    EXPECT_EQ(control.channels(), 1u);
    EXPECT_EQ(control.input_frame_length(), c.frame);
    EXPECT_EQ(control.output_frame_length(), c.frame);
    EXPECT_EQ(control.native_rate(), c.native_rate);
    EXPECT_EQ(control.num_bands(), c.bands);
    EXPECT_EQ(control.band_length(), c.band_length);
    EXPECT_EQ(control.capture_level(), 127);
    EXPECT_EQ(control.virtual_mic(), 0);
  }
}

// Without a gain control instance a 16 kHz frame only makes the trip to
// 16-bit samples and back.
TEST(GainControlImpl, UninitialisedFramesPassThroughQuantised) {
  ostrel::GainControlImpl control(1, 16000);
  control.setConfig({3, 9, 1});  // no instance: ignored
  // The 9.0 fill lies far outside the input's range of +-0.3, so an output left unwritten cannot
  // pass the comparison.
  std::vector<float> in(160), out(160, 9.0f);
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.3f * std::sin(0.1f * static_cast<float>(i));
  control.process(in, out);
  for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], 1.0f / 32767.0f);

  // Views shorter than a frame leave the output alone.
  std::vector<float> short_out(159, 9.0f);
  control.process(in, short_out);
  EXPECT_EQ(short_out, std::vector<float>(159, 9.0f));

  // Once initialised, the gain control takes the frame (quiet input gains).
  control.initialise();
  std::vector<float> quiet(160, 0.0f), levelled(160);
  double before = 0, after = 0;
  for (int frame = 0; frame < 200; ++frame) {
    for (size_t i = 0; i < quiet.size(); ++i)
      quiet[i] = 0.01f * std::sin(0.2f * static_cast<float>(frame * 160 + i));
    control.process(quiet, levelled);
    // The first 100 frames, 1 s of signal, are not measured, which gives the gain time to rise.
    if (frame >= 100) {
      for (size_t i = 0; i < quiet.size(); ++i) {
        before += quiet[i] * quiet[i];
        after += levelled[i] * levelled[i];
      }
    }
  }
  // The sums are energies, so a factor of 1.5 asks for a gain of about 1.8 dB.
  EXPECT_GT(after, before * 1.5);
  control.release();
  control.process(in, out);
  for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], 1.0f / 32767.0f);
}

}  // namespace
