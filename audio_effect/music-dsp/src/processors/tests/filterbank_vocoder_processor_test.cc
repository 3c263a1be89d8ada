// The "NonInteractive::FilterbankVocoder" processor: its channel and block
// rules, the refused-settings path, its gain over the bank, its state, and
// speech imposed on a sawtooth (band envelopes and pitch measured).
#include "music_dsp/processors/filterbank_vocoder_processor.h"

#include <aubio/aubio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"
#include "music_dsp/dsp/iir_filter.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/processors/processor_factory.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace NonInteractive {
namespace {

float saw(int i, double hz, double fs) {
  return static_cast<float>(std::fmod(hz * i / fs, 1.0) - 0.5);
}

// Modulator channels 0 and 1 (a chirp-like tone when `modulator`), carrier
// channels 2 and 3 (a 110 Hz sawtooth).
Core::Block input(int channels, int n, bool modulator = true, double fs = 48000.0) {
  Core::Block b(channels, n);
  b.setNumSamples(n);
  for (int i = 0; i < n; ++i) {
    const float m = modulator ? 0.4f * static_cast<float>(std::sin(0.02 * i + 1e-6 * i * i)) : 0.0f;
    for (int c = 0; c < channels; ++c)
      b.audio.getWritePointer(c, i)[0] = c < 2 ? m : saw(i, 110.0, fs);
  }
  return b;
}

Core::Block output(int channels, int n, float fill) {
  Core::Block b(channels, n);
  b.setNumSamples(n);
  for (int c = 0; c < channels; ++c) std::fill_n(b.audio.getWritePointer(c, 0), n, fill);
  return b;
}

float peak(const Core::Block& b, int n) {
  float p = 0.0f;
  for (int c = 0; c < b.audio.getNumChannels(); ++c) {
    for (int i = 0; i < n; ++i) p = std::max(p, std::fabs(b.audio.getReadPointer(c, i)[0]));
  }
  return p;
}

TEST(FilterbankVocoderProcessor, ChannelsBlockLengthAndRefusedSettingsGiveSilence) {
  FilterbankVocoderProcessor vocoder;
  EXPECT_EQ(vocoder.getName(), "NonInteractive::FilterbankVocoder");
  EXPECT_EQ(vocoder.getNumInputChannels(), 4);
  EXPECT_EQ(vocoder.getNumOutputChannels(), 2);
  EXPECT_TRUE(vocoder.getParameters().empty());
  // Never prepared: silent.
  auto in = input(4, 512);
  auto out = output(2, 512, 1.0f);
  vocoder.process(in, out);
  EXPECT_EQ(peak(out, 512), 0.0f);

  vocoder.prepare({48000.0, 512});
  auto stereo = input(2, 512);
  vocoder.process(stereo, out);
  EXPECT_EQ(peak(out, 512), 0.0f);
  vocoder.process(in, out);
  EXPECT_GT(peak(out, 512), 1e-3f);
  // One sample more than prepared.
  auto longer = input(4, 513);
  auto longerOut = output(2, 513, 1.0f);
  vocoder.process(longer, longerOut);
  EXPECT_EQ(peak(longerOut, 513), 0.0f);

  // Rates the bank refuses leave every block silent instead of running
  // filters that were never designed.
  for (double rate : {4000.0, 250000.0, -1.0, std::nan("")}) {
    vocoder.prepare({rate, 512});
    auto refusedOut = output(2, 512, 1.0f);
    vocoder.process(in, refusedOut);
    EXPECT_EQ(peak(refusedOut, 512), 0.0f) << rate;
  }
}

TEST(FilterbankVocoderProcessor, SilentModulatorGivesSilence) {
  FilterbankVocoderProcessor vocoder;
  vocoder.prepare({48000.0, 4800});
  auto in = input(4, 4800, false);
  auto out = output(2, 4800, 1.0f);
  for (int b = 0; b < 3; ++b) {
    vocoder.process(in, out);
    EXPECT_LT(peak(out, 4800), 1e-5f) << b;  // below -100 dB
  }
}

// The processor hands the bank the interleaved carrier and the mono mix of
// the modulator, and outputs exactly 40 times what the bank gives; nothing
// is allocated after prepare.
TEST(FilterbankVocoderProcessor, OutputIsFortyTimesTheBank) {
  const int n = 1024;
  FilterbankVocoderProcessor vocoder;
  vocoder.prepare({48000.0, n});
  DSP::FilterBankVocoder bank;
  ASSERT_TRUE(bank.initialize(48, 3, 48000, 2));
  ASSERT_TRUE(bank.setReactionTime(0.01f));
  auto in = input(4, n);
  // Different modulator channels, so the mono mix matters.
  for (int i = 0; i < n; ++i) in.audio.getWritePointer(1, i)[0] *= 0.25f;
  auto out = output(2, n, 0.0f);
  std::vector<float> carrier(2 * n), modulator(n), expected(2 * n);
  for (int i = 0; i < n; ++i) {
    carrier[2 * i] = in.audio.getReadPointer(2, i)[0];
    carrier[2 * i + 1] = in.audio.getReadPointer(3, i)[0];
    modulator[i] = 0.5f * (in.audio.getReadPointer(0, i)[0] + in.audio.getReadPointer(1, i)[0]);
  }
  for (int b = 0; b < 3; ++b) {
    kivo_test::AllocationCounter counter;
    vocoder.process(in, out);
    EXPECT_EQ(counter.stop(), 0u);
    ASSERT_TRUE(bank.process(carrier, modulator, expected, n));
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(out.audio.getReadPointer(0, i)[0], 40.0f * expected[2 * i]) << i;
      ASSERT_EQ(out.audio.getReadPointer(1, i)[0], 40.0f * expected[2 * i + 1]) << i;
    }
  }
  // Reset clears the followers: the first block after it matches a fresh bank.
  vocoder.reset();
  bank.resetHistory();
  vocoder.process(in, out);
  ASSERT_TRUE(bank.process(carrier, modulator, expected, n));
  EXPECT_EQ(out.audio.getReadPointer(0, 100)[0], 40.0f * expected[200]);
}

TEST(FilterbankVocoderProcessor, StateAndFactory) {
  FilterbankVocoderProcessor vocoder;
  const auto state = vocoder.getState();
  EXPECT_EQ(std::string(state.begin(), state.end()), R"({"parameters":{},"version":"12.2.2"})");
  EXPECT_TRUE(vocoder.setState(state));
  for (const std::string bad : {"", "{", "not json", "[1,2]"}) {
    EXPECT_FALSE(vocoder.setState({bad.begin(), bad.end()})) << bad;
  }
  const auto built = ProcessorFactory::build("NonInteractive::FilterbankVocoder",
                                             File::createSharedLocalFileLoader({}));
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->getName(), "NonInteractive::FilterbankVocoder");
}

// ---- Against the published design ----

// The design in double precision, written out as its description reads:
// centres from 80 Hz in steps of (min(rate, 12 kHz) / 80)^(1 / bands),
// widths (centre x step - previous centre) / centre octaves, `filters`
// constant-0-dB-peak band-pass biquads in series per band and signal, four
// one-pole followers of |analysis| per band, the synthesis bands scaled by
// their followers and summed. Interleaved stereo carrier, mono modulator.
std::vector<double> designVocoder(const std::vector<double>& carrier,
                                  const std::vector<double>& modulator, int bands, int filters,
                                  double reaction, double fs) {
  struct Biquad {
    double b0, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(double x) {
      const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      return y;
    }
  };
  const double step = std::pow(std::min(fs, 12000.0) / 80.0, 1.0 / bands);
  std::vector<std::vector<Biquad>> chains;  // per band: analysis, left, right
  double centre = 80.0, prior = 0.0;
  for (int b = 0; b < bands; ++b) {
    const double bw = (centre * step - prior) / centre;
    const double w = 2.0 * M_PI * centre / fs;
    const double alpha = std::sin(w) * std::sinh(std::log(2.0) / 2.0 * bw * w / std::sin(w));
    const double a0 = 1.0 + alpha;
    const Biquad section{alpha / a0, -alpha / a0, -2.0 * std::cos(w) / a0, (1.0 - alpha) / a0};
    chains.emplace_back(static_cast<std::size_t>(3 * filters), section);
    prior = centre;
    centre *= step;
  }
  const double c = std::pow(0.01, 1.0 / (reaction * fs));
  std::vector<std::array<double, 4>> followers(static_cast<std::size_t>(bands), {0, 0, 0, 0});
  std::vector<double> out(carrier.size(), 0.0);
  for (std::size_t i = 0; i < modulator.size(); ++i) {
    for (int b = 0; b < bands; ++b) {
      auto& chain = chains[static_cast<std::size_t>(b)];
      double m = modulator[i], l = carrier[2 * i], r = carrier[2 * i + 1];
      for (int f = 0; f < filters; ++f) {
        m = chain[static_cast<std::size_t>(f)].run(m);
        l = chain[static_cast<std::size_t>(filters + f)].run(l);
        r = chain[static_cast<std::size_t>(2 * filters + f)].run(r);
      }
      double e = std::fabs(m);
      for (double& stage : followers[static_cast<std::size_t>(b)])
        e = stage = (1 - c) * e + c * stage;
      out[2 * i] += l * e;
      out[2 * i + 1] += r * e;
    }
  }
  return out;
}

// A 110 Hz sawtooth carrier (the right channel half a period on) and a
// modulator of noise gated at 5 Hz over a 300 Hz tone, 48 kHz.
TEST(FilterbankVocoderProcessor, MatchesThePublishedDesign) {
  const double fs = 48000.0;
  const int n = 24000;
  const int blockLength = 480;
  std::vector<double> carrier(2 * n), modulator(n);
  std::uint32_t seed = 12345;
  for (int i = 0; i < n; ++i) {
    carrier[2 * i] = saw(i, 110.0, fs);
    carrier[2 * i + 1] = saw(i + 218, 110.0, fs);
    seed = seed * 1664525u + 1013904223u;
    const double noise = (seed >> 8) / 16777216.0 - 0.5;
    const bool open = std::fmod(5.0 * i / fs, 1.0) < 0.5;
    modulator[i] = (open ? 0.6 * noise : 0.0) + 0.3 * std::sin(2.0 * M_PI * 300.0 * i / fs);
  }
  const std::vector<double> expected = designVocoder(carrier, modulator, 48, 3, 0.01, fs);

  FilterbankVocoderProcessor vocoder;
  vocoder.prepare({fs, blockLength});
  Core::Block in(4, blockLength), out(2, blockLength);
  std::vector<double> got(2 * n);
  for (int start = 0; start < n; start += blockLength) {
    for (int i = 0; i < blockLength; ++i) {
      const auto at = static_cast<std::size_t>(start + i);
      in.audio.getWritePointer(0, i)[0] = static_cast<float>(modulator[at]);
      in.audio.getWritePointer(1, i)[0] = static_cast<float>(modulator[at]);
      in.audio.getWritePointer(2, i)[0] = static_cast<float>(carrier[2 * at]);
      in.audio.getWritePointer(3, i)[0] = static_cast<float>(carrier[2 * at + 1]);
    }
    vocoder.process(in, out);
    for (int i = 0; i < blockLength; ++i) {
      got[2 * static_cast<std::size_t>(start + i)] = out.audio.getReadPointer(0, i)[0];
      got[2 * static_cast<std::size_t>(start + i) + 1] = out.audio.getReadPointer(1, i)[0];
    }
  }
  for (int ch = 0; ch < 2; ++ch) {
    double sab = 0, saa = 0, sbb = 0;
    for (int i = 0; i < n; ++i) {
      const double a = got[2 * static_cast<std::size_t>(i) + ch] / 40.0;
      const double b = expected[2 * static_cast<std::size_t>(i) + ch];
      sab += a * b;
      saa += a * a;
      sbb += b * b;
    }
    const double correlation = sab / std::sqrt(saa * sbb);
    const double levelDb = 10.0 * std::log10(saa / sbb);
    std::printf("channel %d: correlation %.6f, level %+.4f dB\n", ch, correlation, levelDb);
    EXPECT_GT(correlation, 0.999) << ch;
    EXPECT_NEAR(levelDb, 0.0, 0.05) << ch;
  }
}

// ---- Speech on a sawtooth ----

// One band of the bank (its section repeated) over a whole signal.
std::vector<float> band(const DSP::FilterBankVocoder& bank, int b, const std::vector<float>& x) {
  std::vector<float> y = x;
  const auto& s = bank.getBandSection(b);
  for (int f = 0; f < bank.getFiltersPerBand(); ++f) {
    DSP::IIRFilter filter(2);
    filter.setBCoefficients({s.b.begin(), s.b.end()});
    filter.setACoefficients({s.a.begin(), s.a.end()});
    for (float& v : y) v = filter.processSample(v);
  }
  return y;
}

// Rectified and smoothed over 20 ms, one value every 64 samples.
std::vector<double> envelope(const std::vector<float>& x, double fs) {
  const double c = std::exp(-1.0 / (0.04 * fs));
  double e = 0.0;
  std::vector<double> out;
  for (std::size_t i = 0; i < x.size(); ++i) {
    e = std::fabs(x[i]) + c * (e - std::fabs(x[i]));
    if (i % 64 == 0) out.push_back(e);
  }
  return out;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b, std::size_t lag) {
  const std::size_t n = std::min(a.size(), b.size() - lag);
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ma += a[i];
    mb += b[i + lag];
  }
  ma /= n;
  mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sab += (a[i] - ma) * (b[i + lag] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i + lag] - mb) * (b[i + lag] - mb);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

// The best correlation with the output lagging by up to maxLag envelope
// steps: the output passed the band's filters twice, the modulator once.
double laggedCorrelation(const std::vector<double>& modulator, const std::vector<double>& output,
                         std::size_t maxLag) {
  double best = -1.0;
  for (std::size_t lag = 0; lag <= maxLag; ++lag)
    best = std::max(best, correlation(modulator, output, lag));
  return best;
}

double energy(const std::vector<float>& x) {
  double e = 0;
  for (float v : x) e += static_cast<double>(v) * v;
  return e;
}

TEST(FilterbankVocoderProcessor, SpeechEnvelopesOnTheCarriersPitch) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "no espeak-ng";
  const auto speech =
      kivo_test::Speak("Seven sailors sang softly about the moon.", "vocoder_speech.wav");
  ASSERT_TRUE(speech.readable);
  const int rate = speech.rate;
  const int n = static_cast<int>(speech.samples.size());
  const int blockLength = 512;

  FilterbankVocoderProcessor vocoder;
  vocoder.prepare({static_cast<double>(rate), blockLength});
  std::vector<float> left;
  Core::Block in(4, blockLength), out(2, blockLength);
  for (int start = 0; start < n; start += blockLength) {
    const int len = std::min(blockLength, n - start);
    in.setNumSamples(len);
    out.setNumSamples(len);
    for (int i = 0; i < len; ++i) {
      const float m = speech.samples[start + i];
      const float c = saw(start + i, 110.0, rate);
      in.audio.getWritePointer(0, i)[0] = m;
      in.audio.getWritePointer(1, i)[0] = m;
      in.audio.getWritePointer(2, i)[0] = c;
      in.audio.getWritePointer(3, i)[0] = c;
    }
    out.audio.clear();
    vocoder.process(in, out);
    left.insert(left.end(), out.audio.getReadPointer(0, 0), out.audio.getReadPointer(0, 0) + len);
  }

  DSP::FilterBankVocoder bank;
  ASSERT_TRUE(bank.initialize(48, 3, static_cast<unsigned>(rate), 2));
  std::vector<double> modEnergy(48);
  std::vector<std::vector<float>> modBands(48);
  for (int b = 0; b < 48; ++b) {
    modBands[b] = band(bank, b, speech.samples);
    modEnergy[b] = energy(modBands[b]);
  }
  const double maxMod = *std::max_element(modEnergy.begin(), modEnergy.end());
  const double ratio = bank.getBandCentreHz(1) / bank.getBandCentreHz(0);
  int measured = 0;
  double weakest = 1.0;
  for (int b = 0; b < 48; ++b) {
    // Bands with energy from both signals: the modulator within 40 dB of its
    // strongest band, and a carrier harmonic in the band's middle rather
    // than on a skirt it shares with a neighbour.
    const double fc = bank.getBandCentreHz(b);
    const double nearest = std::max(1.0, std::round(fc / 110.0)) * 110.0;
    const bool harmonicInside = std::fabs(std::log(nearest / fc)) < 0.25 * std::log(ratio) ||
                                fc * (ratio - 1.0) / std::sqrt(ratio) > 110.0;
    if (modEnergy[b] < 1e-4 * maxMod || !harmonicInside) continue;
    ++measured;
    const double r =
        laggedCorrelation(envelope(modBands[b], rate), envelope(band(bank, b, left), rate),
                          static_cast<std::size_t>(0.06 * rate / 64));
    weakest = std::min(weakest, r);
    EXPECT_GE(r, 0.8) << "band " << b << " at " << fc << " Hz";
  }
  EXPECT_GE(measured, 20);
  std::printf("%d bands measured, weakest envelope correlation %.3f\n", measured, weakest);

  // The voiced frames of the output carry the carrier's 110 Hz.
  constexpr unsigned kHop = 256;
  aubio_pitch_t* pitch = new_aubio_pitch("yin", 2048, kHop, static_cast<unsigned>(rate));
  aubio_pitch_set_unit(pitch, "Hz");
  aubio_pitch_set_silence(pitch, -50.0f);
  fvec_t* frame = new_fvec(kHop);
  fvec_t* found = new_fvec(1);
  int confident = 0, at110 = 0;
  for (std::size_t start = 0; start + kHop <= left.size(); start += kHop) {
    for (unsigned i = 0; i < kHop; ++i) frame->data[i] = left[start + i];
    aubio_pitch_do(pitch, frame, found);
    if (aubio_pitch_get_confidence(pitch) < 0.8f || found->data[0] <= 0.0f) continue;
    ++confident;
    if (std::fabs(found->data[0] - 110.0f) < 3.0f) ++at110;
  }
  del_fvec(found);
  del_fvec(frame);
  del_aubio_pitch(pitch);
  ASSERT_GT(confident, 20);
  EXPECT_GE(at110, 0.9 * confident);
}

}  // namespace
}  // namespace NonInteractive
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
