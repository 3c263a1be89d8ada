/*
 * Imposes the spectral envelope of a mono modulator on an interleaved carrier. Each band filters
 * the modulator, smooths its rectified level, and scales the same band of every carrier channel by
 * it; the scaled bands are then summed. A successful initialize must come first, as it designs
 * both filter sets and sizes the state that process advances. Filter histories and followers
 * persist between process calls, so consecutive blocks join without a break.
 */
#include "music_dsp/dsp/filter_bank_vocoder.h"

#include <algorithm>
#include <cmath>

#include "common_util/finite_samples.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

// The constant-0-dB-peak band-pass biquad at centre hz, bw octaves wide,
// normalised by a0. A design that is not finite (a centre on 0 or on a
// multiple of the Nyquist frequency) leaves the band silent.
FilterBankVocoder::Section bandPass(double hz, double bw, double fs) {
  const double w = 2.0 * M_PI * hz / fs;
  const double s = std::sin(w);
  const double alpha = s * std::sinh(std::log(2.0) / 2.0 * bw * w / s);
  const double a0 = 1.0 + alpha;
  FilterBankVocoder::Section section;
  // The peak gain at the centre is 1, so cascading several copies of the section steepens the
  // skirts without changing the level there.
  section.b = {static_cast<float>(alpha / a0), 0.0f, static_cast<float>(-alpha / a0)};
  section.a = {1.0f, static_cast<float>(-2.0 * std::cos(w) / a0),
               static_cast<float>((1.0 - alpha) / a0)};
  const bool finite =
      std::all_of(section.b.begin(), section.b.end(), [](float v) { return std::isfinite(v); }) &&
      std::all_of(section.a.begin(), section.a.end(), [](float v) { return std::isfinite(v); });
  // With a1 and a2 at zero as well, the output is zero at once, whatever the history still holds.
  if (!finite) section = FilterBankVocoder::Section{{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
  return section;
}

// Far below any signal (-600 dB) yet above the subnormal range.
constexpr float kTinyState = 1e-30f;

void flushTiny(float& v) {
  if (std::fabs(v) < kTinyState) v = 0.0f;
}

}  // namespace

// Runs one sample through count biquads in series. All share the coefficients of s, but each has
// its own History, and the output of one is the input of the next. a[0] is left out of the sum
// because the design is already divided by a0.
float FilterBankVocoder::cascade(const Section& s, History* chain, int count, float x) {
  for (int f = 0; f < count; ++f) {
    History& h = chain[f];
    const float y = s.b[0] * x + s.b[1] * h.x1 + s.b[2] * h.x2 - s.a[1] * h.y1 - s.a[2] * h.y2;
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;
    x = y;
  }
  return x;
}

bool FilterBankVocoder::initialize(int bandCount, int perBand, unsigned rate, int carrierChannels) {
  const bool accepted = bandCount >= kMinBands && bandCount <= kMaxBands &&
                        perBand >= kMinFiltersPerBand && perBand <= kMaxFiltersPerBand &&
                        rate >= kMinSampleRate && rate <= kMaxSampleRate && carrierChannels >= 1 &&
                        carrierChannels <= kMaxCarrierChannels;
  if (!accepted) {
    // A refused setup gives up an earlier good one too: the band count drops to 0 while the other
    // members keep their values.
    bands = 0;
    return false;
  }
  bands = bandCount;
  filtersPerBand = perBand;
  channels = carrierChannels;
  sampleRate = rate;

  const auto n = static_cast<std::size_t>(bands);
  const double fs = rate;
  // Centres are spaced geometrically so that the top frequency lies one step above the last
  // centre. With a top 16 times the first centre and 4 bands, step is 2 and the centres are 1, 2,
  // 4 and 8 times the first.
  const double step = std::pow(std::min(fs, kTopFrequencyHz) / kFirstCentreHz, 1.0 / bands);
  centres.assign(n, 0.0f);
  octaves.assign(n, 0.0f);
  analysisSections.assign(n, Section{});
  double centre = kFirstCentreHz;
  double prior = 0.0;
  for (std::size_t b = 0; b < n; ++b) {
    // The width is the distance between the two neighbouring centres over this centre. With step 2
    // the first band gets 2, as prior is still 0, and later ones get 2 - 0.5 = 1.5.
    const double bw = (centre * step - prior) / centre;
    centres[b] = static_cast<float>(centre);
    octaves[b] = static_cast<float>(bw);
    analysisSections[b] = bandPass(centre, bw, fs);
    prior = centre;
    centre *= step;
  }
  // Must follow the loop, since it reads the centres and widths stored there.
  designSynthesis();
  analysis.assign(n * static_cast<std::size_t>(perBand), History{});
  synthesis.assign(n * static_cast<std::size_t>(perBand * channels), History{});
  followers.assign(n * kFollowerStages, 0.0f);
  updateFollowerCoefficient();
  return true;
}

// Moves the synthesis centres by formantShift and leaves the analysis bands where they are, which
// shifts the formants. Histories are not cleared, so a change during playback carries on from the
// running state.
void FilterBankVocoder::designSynthesis() {
  synthesisSections.resize(centres.size());
  for (std::size_t b = 0; b < centres.size(); ++b) {
    synthesisSections[b] = bandPass(static_cast<double>(centres[b]) * formantShift, octaves[b],
                                    static_cast<double>(sampleRate));
  }
}

bool FilterBankVocoder::setReactionTime(float seconds) {
  // The range test is written as a negation so that NaN, which fails both comparisons, is refused
  // as well.
  if (!isInitialized() || !(seconds >= kMinReactionTime && seconds <= kMaxReactionTime)) {
    return false;
  }
  reactionTime = seconds;
  updateFollowerCoefficient();
  return true;
}

bool FilterBankVocoder::setFormantShift(float factor) {
  if (!isInitialized() || !(factor >= kMinFormantShift && factor <= kMaxFormantShift)) {
    return false;
  }
  formantShift = factor;
  designSynthesis();
  return true;
}

// Picks the coefficient at which one follower stage decays to 1 % after reactionTime seconds. If
// that time spans 480 samples, it is 0.01^(1/480), about 0.9905.
void FilterBankVocoder::updateFollowerCoefficient() {
  followerCoefficient =
      static_cast<float>(std::pow(0.01, 1.0 / (static_cast<double>(reactionTime) * sampleRate)));
}

void FilterBankVocoder::resetHistory() {
  std::fill(analysis.begin(), analysis.end(), History{});
  std::fill(synthesis.begin(), synthesis.end(), History{});
  std::fill(followers.begin(), followers.end(), 0.0f);
}

bool FilterBankVocoder::process(kivocore::span<const float> carrier,
                                kivocore::span<const float> modulator, kivocore::span<float> output,
                                int frames) {
  if (!isInitialized() || frames < 0) return false;
  const auto count = static_cast<std::size_t>(frames);
  const auto width = static_cast<std::size_t>(channels);
  // The modulator needs one sample per frame, the carrier and output one per channel per frame.
  // Nothing is written or advanced when a span is too short.
  if (carrier.size() < count * width || modulator.size() < count || output.size() < count * width) {
    return false;
  }
  const float c = followerCoefficient;
  const auto per = static_cast<std::size_t>(filtersPerBand);
  for (std::size_t i = 0; i < count; ++i) {
    // A sample that is not finite or far too large enters as silence, so no
    // filter or follower keeps it.
    const float m = kivocore::finiteSample(modulator[i]);
    float x[kMaxCarrierChannels] = {0.0f, 0.0f};
    for (std::size_t ch = 0; ch < width; ++ch)
      x[ch] = kivocore::finiteSample(carrier[i * width + ch]);
    float sum[kMaxCarrierChannels] = {0.0f, 0.0f};
    for (std::size_t b = 0; b < static_cast<std::size_t>(bands); ++b) {
      float e = std::fabs(cascade(analysisSections[b], &analysis[b * per], filtersPerBand, m));
      float* stage = &followers[b * kFollowerStages];
      // One-pole smoothers in series, each fed by the one before. The weights 1 - c and c add up
      // to 1, so a steady level passes unchanged.
      for (int k = 0; k < kFollowerStages; ++k) {
        stage[k] = (1.0f - c) * e + c * stage[k];
        e = stage[k];
      }
      for (std::size_t ch = 0; ch < width; ++ch) {
        // Histories are ordered by band, then channel, then filter. With 2 channels and 3 filters,
        // band 1 channel 1 starts at (1 * 2 + 1) * 3 = 9.
        History* chain = &synthesis[(b * width + ch) * per];
        sum[ch] += e * cascade(synthesisSections[b], chain, filtersPerBand, x[ch]);
      }
    }
    for (std::size_t ch = 0; ch < width; ++ch) output[i * width + ch] = sum[ch];
  }
  // A decaying filter in single precision can circle among subnormal values
  // for good, at many times the cost of signal; once per call such states
  // become the silence they stand for.
  for (auto* histories : {&analysis, &synthesis}) {
    for (History& h : *histories) {
      flushTiny(h.x1);
      flushTiny(h.x2);
      flushTiny(h.y1);
      flushTiny(h.y2);
    }
  }
  for (float& stage : followers) flushTiny(stage);
  return true;
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
