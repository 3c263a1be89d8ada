// Speech made by espeak-ng, brought to 22.05 kHz mono by sox and shifted up
// three semitones: aubio's yin hears the pitch move by three semitones while
// the spectral envelope (the formants) stays where it was.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/src/processors/tests/audio_tool_files.h"
#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "music_dsp/dsp/fft.h"
#include "music_dsp/instruments/pitch/correction/mono_pitch_shifter.h"
#include "music_dsp/instruments/pitch/correction/phase_functions.h"
#include "music_dsp/instruments/pitch/correction/spectral_envelope_estimator.h"
#include "pitch_correction_measurements.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {
namespace {

constexpr int kN = 2048, kH = 256, kRate = 22050;

// The spoken test material at 22.05 kHz mono; empty when a tool failed.
std::vector<float> speech22k(std::string& path) {
  const auto spoken = kivo_test::Speak(
      "The early morning rain was gently falling on the old green meadow, and we walked home.",
      "speech_espeak.wav", "-v en -s 140");
  if (spoken.status != 0) return {};
  path = kivo_test::ScratchFile("speech22k_espeak.wav");
  const std::string command = "sox -R '" + spoken.path + "' -r 22050 -c 1 -b 16 '" + path + "'";
  if (!MusicDSP::Testing::runQuietly(command)) return {};
  const auto wav = kivo_test::ReadPcm16Wav(path);
  return wav.readable && wav.rate == kRate ? wav.samples : std::vector<float>{};
}

// The shifted signal with the shifter's latency removed.
std::vector<float> shiftedInTime(const std::vector<float>& x, float ratio, bool formants) {
  MonoPitchShifter shifter(kN, kH, formants);
  shifter.setRatio(ratio);
  std::vector<float> padded(x);
  padded.resize(x.size() + kN - 1, 0.0f);
  std::vector<float> y(padded.size());
  shifter.process(padded, y);
  return std::vector<float>(y.begin() + (kN - 1), y.end());
}

// How far the second signal's spectral envelope lies from the first's, in
// dB: the envelopes (the corrector's own estimator) of the loud frames,
// averaged in dB over the frames and compared bin by bin over 150 Hz ..
// 4 kHz. meanDb is the mean distance; offsetDb the mean signed difference
// (a change of level); worstShapeDb the largest distance once that offset is
// taken out, which is where moved formants show.
struct EnvelopeDistance {
  double meanDb = 1e9, offsetDb = 1e9, worstShapeDb = 1e9;
};
EnvelopeDistance envelopeDistance(const std::vector<float>& a, const std::vector<float>& b) {
  constexpr int kBins = kN / 2 + 1;
  DSP::FFT<float> fft;
  fft.init(kN);
  SpectralEnvelopeEstimator estimator(kBins, 11);
  std::vector<float> frame(kN), magnitudes(kBins), e(kBins);
  std::vector<std::complex<float>> spectrum(kBins);
  const auto envelope = [&](const std::vector<float>& x, std::size_t at) {
    double energy = 0.0;
    for (int i = 0; i < kN; ++i) {
      frame[i] = x[at + i] * 0.5f * (1.0f - std::cos(kTwoPi * i / kN));
      energy += frame[i] * frame[i];
    }
    fft.forwardReal(frame.data(), spectrum.data());
    for (int k = 0; k < kBins; ++k) magnitudes[k] = std::abs(spectrum[k]);
    estimator.estimate(magnitudes, e);
    return energy;
  };
  const std::size_t frames = (std::min(a.size(), b.size()) - kN) / kH;
  double loudest = 0.0;
  for (std::size_t f = 0; f < frames; ++f) loudest = std::max(loudest, envelope(a, f * kH));
  const int from = 150 * kN / kRate, to = 4000 * kN / kRate;
  std::vector<double> da(kBins, 0.0), db(kBins, 0.0);
  int loud = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    if (envelope(a, f * kH) < 0.01 * loudest) continue;  // 20 dB below the loudest frame
    for (int k = from; k < to; ++k) da[k] += 20.0 * std::log10(e[k]);
    envelope(b, f * kH);
    for (int k = from; k < to; ++k) db[k] += 20.0 * std::log10(e[k]);
    ++loud;
  }
  EnvelopeDistance d;
  if (loud == 0) return d;
  d.meanDb = d.offsetDb = d.worstShapeDb = 0.0;
  for (int k = from; k < to; ++k) {
    d.meanDb += std::fabs(db[k] - da[k]) / loud / (to - from);
    d.offsetDb += (db[k] - da[k]) / loud / (to - from);
  }
  for (int k = from; k < to; ++k) {
    d.worstShapeDb = std::max(d.worstShapeDb, std::fabs((db[k] - da[k]) / loud - d.offsetDb));
  }
  return d;
}

TEST(PitchCorrectorSpeech, ThreeSemitonesUpMovesThePitchAndKeepsTheFormants) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  if (!MusicDSP::Testing::toolAvailable("sox")) GTEST_SKIP() << "sox is not installed";
  if (!Testing::aubiopitchAvailable()) GTEST_SKIP() << "aubiopitch (aubio-tools) is not installed";
  std::string path;
  const auto x = speech22k(path);
  ASSERT_GT(x.size(), static_cast<std::size_t>(kRate)) << "no speech from espeak-ng and sox";

  const float ratio = std::pow(2.0f, 3.0f / 12.0f);
  const auto y = shiftedInTime(x, ratio, true);
  const std::string shiftedPath = kivo_test::ScratchFile("speech22k_up3.wav");
  ASSERT_TRUE(MusicDSP::Testing::writeFloatWav(shiftedPath, {y}, kRate));

  const auto before = Testing::aubioYinTrack(path), after = Testing::aubioYinTrack(shiftedPath);
  ASSERT_FALSE(before.empty());
  std::vector<double> moves;
  for (std::size_t t = 1; t < std::min(before.size(), after.size()); ++t) {
    const double in = before[t].midi, out = after[t].midi;
    // Voiced frames of a steady input pitch, as yin reports them.
    if (in < 36.0 || in > 84.0 || out <= 0.0 || std::fabs(in - before[t - 1].midi) > 0.3) continue;
    moves.push_back(out - in);
  }
  ASSERT_GT(moves.size(), 50u);
  const double move = Testing::median(moves);
  std::printf("median pitch move %.3f semitones over %zu voiced frames\n", move, moves.size());
  EXPECT_NEAR(move, 3.0, 0.2);

  const auto kept = envelopeDistance(x, y);
  const auto plain = envelopeDistance(x, shiftedInTime(x, ratio, false));
  std::printf("envelope distance with formant preservation: mean %.2f dB (level %+.2f dB), "
              "worst in shape %.2f dB; without: mean %.2f dB (level %+.2f dB), worst in shape "
              "%.2f dB\n",
              kept.meanDb, kept.offsetDb, kept.worstShapeDb, plain.meanDb, plain.offsetDb,
              plain.worstShapeDb);
  EXPECT_LT(kept.meanDb, 3.0);
  EXPECT_LT(kept.worstShapeDb, 3.0);
  // Without formant preservation the formants move with the pitch, which the
  // same measure sees.
  EXPECT_GT(plain.worstShapeDb, 6.0);
}

}  // namespace
}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
