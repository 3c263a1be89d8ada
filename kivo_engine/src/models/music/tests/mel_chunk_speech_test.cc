// The mel the mel-chunk models feed their networks, on espeak-ng speech,
// against a mel written out here: reflection padding, a periodic Hann
// window, a DFT in double, the triangle bank on the Hz axis and the log or
// decibel scaling, each as the model's settings say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/models/music/bpm_model.h"
#include "kivo_engine/src/models/music/musicnn_model.h"
#include "kivo_engine/src/models/music/reverb_model.h"
#include "kivo_engine/src/models/music/tests/mel_chunk_test_util.h"
#include "kivo_engine/src/models/tf/music_tagging_model_tf.h"

namespace kivo {
namespace {

// Any mode other than 1 or 2 takes the piecewise scale: linear below 1000 Hz, logarithmic above.
// The branches meet at mel 15, since 1000 / (200 / 3) = 15, and 6400 Hz lands on 15 + 27 = 42.
double ToMel(double hz, int mode) {
  if (mode == 1) return 2595.0 * std::log10(1.0 + hz / 700.0);
  if (mode == 2) return 1127.0 * std::log(1.0 + hz / 700.0);
  return hz < 1000.0 ? hz / (200.0 / 3.0) : 15.0 + std::log(hz / 1000.0) / (std::log(6.4) / 27.0);
}

// Inverse of ToMel for the same mode, so the split sits at mel 15 rather than 1000 Hz. A change to
// one function needs the matching change in the other, or the band edges move.
double ToHz(double mel, int mode) {
  if (mode == 1) return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
  if (mode == 2) return 700.0 * (std::exp(mel / 1127.0) - 1.0);
  return mel < 15.0 ? mel * (200.0 / 3.0) : 1000.0 * std::exp((mel - 15.0) * std::log(6.4) / 27.0);
}

// Frames x bands, frame-major, for pad type 1 and window type 1 with
// window_len = fft_len.
std::vector<double> NaiveMel(const std::vector<float>& x, int fft, int hop, int rate,
                             const MelConfig& c) {
  const int64_t n = static_cast<int64_t>(x.size());
  // One frame is centred on each multiple of hop, including sample 0. With n = 8000, hop = 200 and
  // fft = 1024 that is 41 frames; the last starts at 8000 in the padded signal and ends at 9024 =
  // n + fft, exactly its length.
  const int64_t frames = n / hop + 1;
  const int64_t half = fft / 2;
  std::vector<double> padded(static_cast<size_t>(n + fft), 0.0);
  for (int64_t i = 0; i < n + fft; ++i) {
    int64_t j = i - half;
    // The mirror leaves out the edge sample itself: j = -1 reads x[1], and with n = 5, j = 5 reads
    // x[3]. Each side is folded once, so for a clip too short for the margin an index can still
    // fall outside, and that place stays zero.
    if (j < 0) j = -j;
    if (j >= n) j = 2 * (n - 1) - j;
    if (j >= 0 && j < n) padded[static_cast<size_t>(i)] = x[static_cast<size_t>(j)];
  }
  // An fmax below 1e-6 counts as an offset from half the sample rate: at 16000 Hz, 0 gives 8000
  // and -500 gives 7500.
  const double fmax = c.fmax < 1e-6f ? rate / 2.0 + c.fmax : c.fmax;
  const double lo = ToMel(c.fmin, c.mel_bank_mode), hi = ToMel(fmax, c.mel_bank_mode);
  // Neighbouring triangles share edges, so mel_dim bands need mel_dim + 2 points, evenly spaced in
  // mel and then turned back to Hz.
  std::vector<double> edges(static_cast<size_t>(c.mel_dim + 2));
  for (int m = 0; m < c.mel_dim + 2; ++m)
    edges[static_cast<size_t>(m)] = ToHz(lo + (hi - lo) * m / (c.mel_dim + 1), c.mel_bank_mode);
  const int bins = fft / 2 + 1;
  std::vector<double> out;
  std::vector<double> spectrogram(static_cast<size_t>(bins));
  for (int64_t t = 0; t < frames; ++t) {
    const double* frame = padded.data() + t * hop;
    for (int k = 0; k < bins; ++k) {
      double re = 0.0, im = 0.0;
      for (int i = 0; i < fft; ++i) {
        const double v = frame[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / fft));
        re += v * std::cos(2.0 * M_PI * k * i / fft);
        im -= v * std::sin(2.0 * M_PI * k * i / fft);
      }
      const double power = re * re + im * im;
      // duplicate selects power; otherwise the bands sum magnitudes.
      spectrogram[static_cast<size_t>(k)] = c.duplicate ? power : std::sqrt(power);
    }
    for (int m = 0; m < c.mel_dim; ++m) {
      const double f0 = edges[m], f1 = edges[m + 1], f2 = edges[m + 2];
      double sum = 0.0;
      for (int k = 0; k < bins; ++k) {
        const double f = static_cast<double>(k) * rate / fft;
        // The smaller of the rising and falling slopes is the triangle, 1 at f1. Outside f0..f2
        // one slope is negative, and the clamp turns that into weight 0.
        const double w = std::max(0.0, std::min((f - f0) / (f1 - f0), (f2 - f) / (f2 - f1)));
        sum += w * spectrogram[static_cast<size_t>(k)];
      }
      // A triangle of height 1 has area (f2 - f0) / 2, so this factor gives each band unit area in
      // Hz.
      if (c.norm) sum *= 2.0 / (f2 - f0);
      if (c.mel_use_log) {
        // Despite its name, max_value is a lower bound on the band energy, applied before epsilon
        // is added and only when positive.
        if (c.max_value > 0.0f) sum = std::max(sum, static_cast<double>(c.max_value));
        sum = c.alpha * std::log(c.beta * (sum + c.epsilon));
      }
      out.push_back(sum);
    }
  }
  return out;
}

// Linear values: relative 1e-5, bands far below the loudest (1 % of it)
// held to 1e-5 of that level. Logarithmic values y = alpha ln(x): a
// relative error e of x moves y by alpha e; a float FFT's quiet bins reach
// e = 2e-4 (its rounding is relative to the frame's loudest bin), so the
// bound is alpha 2e-4 (or 1e-5 of |y| where larger).
void ExpectClose(const std::vector<double>& want, const std::vector<float>& got,
                 const MelConfig& c, const char* what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  double scale = 0.0;
  for (double w : want) scale = std::max(scale, std::fabs(w));
  // The 1e-12 added to the tolerance below keeps it above zero when all expected values are zero.
  const double floor = c.mel_use_log ? 2e-4 * std::fabs(c.alpha) : 1e-7 * scale;
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_NEAR(got[i], want[i], std::max(1e-5 * std::fabs(want[i]), floor) + 1e-12)
        << what << i;
  }
}

class MelChunkSpeechTest : public ::testing::Test {
 protected:
  std::vector<float> Speech(int rate, size_t samples) {
    std::string why;
    std::vector<float> x = kivo_test::SpeechAt(rate, &why);
    if (x.empty()) return x;
    // The min only ever shortens: a plain resize would append silence to speech shorter than asked
    // for.
    x.resize(std::min(x.size(), samples));
    return x;
  }
};

TEST_F(MelChunkSpeechTest, MusicTaggingLogMel) {
  const std::vector<float> x = Speech(16000, 8000);
  if (x.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
  kivo_test::ScriptedModel<MusicTaggingModelTf> s(
      "MusicTaggingModelTf", "<input_node_name>a</input_node_name><mel_dim>32</mel_dim>");
  std::vector<Tensor> outputs;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0);
  // The scaling settings come from the model itself, while FFT length, hop and rate are fixed here
  // and must agree with what the model uses.
  const std::vector<double> want = NaiveMel(x, 1024, 200, 16000, s.model.mel_config());
  ExpectClose(want, s.decoder->calls()[0][0].values, s.model.mel_config(), "tagging ");
}

TEST_F(MelChunkSpeechTest, MusiCNNLogMel) {
  const std::vector<float> x = Speech(16000, 187 * 256);
  if (x.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
  kivo_test::ScriptedModel<MusiCNNModel> s("MusiCNNModel", "<mel_dim>32</mel_dim>");
  std::vector<Tensor> outputs;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0);
  std::vector<double> want = NaiveMel(x, 512, 256, 16000, s.model.mel_config());
  // 187 * 256 samples give 188 centred frames, but the network is fed 187. The values are
  // frame-major, so cutting the tail drops the last frame whole.
  want.resize(187 * 32);
  ExpectClose(want, s.decoder->calls()[0][0].values, s.model.mel_config(), "musicnn ");
}

TEST_F(MelChunkSpeechTest, ReverbDecibelMel) {
  std::vector<float> x = Speech(22050, 30 * 22050);
  if (x.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
  // Speech repeated to 30 s: one segment taken as it is.
  const size_t n = x.size();
  x.resize(30 * 22050 + 1);
  // i % n stays below n, so this reads only original speech, never the part being filled.
  for (size_t i = n; i < x.size(); ++i) x[i] = x[i % n];
  kivo_test::ScriptedModel<ReverbModel> s(
      "ReverbModel",
      "<mel_dim>16</mel_dim><fft_len>256</fft_len><window_len>256</window_len>"
      "<frame_shift>4096</frame_shift>");
  s.decoder->SetOutput("output", {1.0f});
  std::vector<Tensor> outputs;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0);
  // The reference covers exactly 30 s, without the extra sample given to the model: 661500 / 4096
  // + 1 = 162 frames.
  x.resize(30 * 22050);
  const std::vector<double> frame_major = NaiveMel(x, 256, 4096, 22050, s.model.mel_config());
  const size_t frames = frame_major.size() / 16;
  std::vector<double> band_major(frame_major.size());
  // The network input is band-major here: with 162 frames, frame 1 of band 2 moves from index 18
  // to 2 * 162 + 1 = 325.
  for (size_t f = 0; f < frames; ++f)
    for (size_t b = 0; b < 16; ++b) band_major[b * frames + f] = frame_major[f * 16 + b];
  ExpectClose(band_major, s.decoder->calls()[0][0].values, s.model.mel_config(), "reverb ");
}

TEST_F(MelChunkSpeechTest, BpmLinearMel) {
  // 255 * 512 samples give at most 256 frames, which keeps the writes into the 256 columns of want
  // in range.
  const std::vector<float> x = Speech(11025, 255 * 512);
  if (x.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
  kivo_test::ScriptedModel<BPMModel> s("BPMModel", "");
  s.decoder->SetOutput("dense_6/Softmax:0", {1.0f});
  std::vector<Tensor> outputs;
  kivo_test::LogCapture quiet;
  ASSERT_EQ(s.model.Forward(kivo_test::AudioInput(x), &outputs, nullptr), 0);
  const std::vector<double> mel = NaiveMel(x, 1024, 512, 11025, s.model.mel_config());
  const size_t frames = mel.size() / 40;
  double peak = 0.0;
  for (double v : mel) peak = std::max(peak, v);
  // The expected input is divided by the clip's loudest band value, so its peak is 1. Shorter
  // speech leaves the columns after its last frame at zero.
  std::vector<double> want(40 * 256, 0.0);
  for (size_t f = 0; f < frames; ++f)
    for (size_t b = 0; b < 40; ++b) want[b * 256 + f] = mel[f * 40 + b] / peak;
  ExpectClose(want, s.decoder->calls()[0][0].values, s.model.mel_config(), "bpm ");
}

}  // namespace
}  // namespace kivo
