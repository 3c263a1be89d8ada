#include "music_dsp/dsp/filter_bank_vocoder.h"

#include <algorithm>
#include <cmath>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

// A band-pass section of unit peak gain at fc, with the quality that makes
// a cascade of `count` of them fall by 3 dB at the band's edges.
FilterBankVocoder::Section bandPassSection(double fc, double q, int count, double fs) {
  const double sectionQ = q * std::sqrt(std::pow(2.0, 1.0 / count) - 1.0);
  const double w0 = 2.0 * M_PI * fc / fs;
  const double alpha = std::sin(w0) / (2.0 * sectionQ);
  const double a0 = 1.0 + alpha;
  FilterBankVocoder::Section s;
  s.b = {static_cast<float>(alpha / a0), 0.0f, static_cast<float>(-alpha / a0)};
  s.a = {1.0f, static_cast<float>(-2.0 * std::cos(w0) / a0),
         static_cast<float>((1.0 - alpha) / a0)};
  return s;
}

float cascade(IIRFilter* filters, int count, float x) {
  for (int f = 0; f < count; ++f) x = filters[f].processSample(x);
  return x;
}

}  // namespace

bool FilterBankVocoder::initialize(int bandCount, int perBand, unsigned rate, int carrierChannels) {
  const bool accepted = bandCount >= kMinBands && bandCount <= kMaxBands &&
                        perBand >= kMinFiltersPerBand && perBand <= kMaxFiltersPerBand &&
                        rate >= kMinSampleRate && rate <= kMaxSampleRate && carrierChannels >= 1 &&
                        carrierChannels <= kMaxCarrierChannels;
  if (!accepted) {
    bands = 0;
    return false;
  }
  bands = bandCount;
  filtersPerBand = perBand;
  channels = carrierChannels;
  sampleRate = rate;

  const auto n = static_cast<std::size_t>(bands);
  const double fs = rate;
  const double lowest = kLowestFrequencyHz;
  const double highest = std::min<double>(kHighestFrequencyHz, 0.45 * fs);
  // Equal ratios between neighbouring edges: every band spans the same
  // fraction of an octave.
  const double ratio = std::pow(highest / lowest, 1.0 / bands);
  centres.assign(n, 0.0f);
  sections.assign(n, Section{});
  modulatorFilters.assign(n * static_cast<std::size_t>(perBand), IIRFilter(2));
  carrierFilters.assign(n * static_cast<std::size_t>(perBand * channels), IIRFilter(2));
  envelopes.assign(n, 0.0f);
  for (std::size_t b = 0; b < n; ++b) {
    const double lo = lowest * std::pow(ratio, static_cast<double>(b));
    const double hi = lo * ratio;
    const double fc = std::sqrt(lo * hi);
    centres[b] = static_cast<float>(fc);
    sections[b] = bandPassSection(fc, fc / (hi - lo), perBand, fs);
    const std::vector<float> bs(sections[b].b.begin(), sections[b].b.end());
    const std::vector<float> as(sections[b].a.begin(), sections[b].a.end());
    const std::size_t per = static_cast<std::size_t>(perBand);
    for (std::size_t f = 0; f < per; ++f) {
      modulatorFilters[b * per + f].setBCoefficients(bs);
      modulatorFilters[b * per + f].setACoefficients(as);
    }
    for (std::size_t f = 0; f < per * static_cast<std::size_t>(channels); ++f) {
      carrierFilters[b * per * static_cast<std::size_t>(channels) + f].setBCoefficients(bs);
      carrierFilters[b * per * static_cast<std::size_t>(channels) + f].setACoefficients(as);
    }
  }
  updateFollowerCoefficient();
  resetHistory();
  return true;
}

bool FilterBankVocoder::setReactionTime(float seconds) {
  if (!isInitialized() || !(seconds >= 0.0001f && seconds <= 10.0f)) return false;
  reactionTime = seconds;
  updateFollowerCoefficient();
  return true;
}

void FilterBankVocoder::updateFollowerCoefficient() {
  followerCoefficient =
      static_cast<float>(std::exp(-1.0 / (static_cast<double>(reactionTime) * sampleRate)));
}

void FilterBankVocoder::resetHistory() {
  for (auto& filter : modulatorFilters) filter.reset();
  for (auto& filter : carrierFilters) filter.reset();
  std::fill(envelopes.begin(), envelopes.end(), 0.0f);
}

bool FilterBankVocoder::process(kivocore::span<const float> carrier,
                                kivocore::span<const float> modulator, kivocore::span<float> output,
                                int frames) {
  if (!isInitialized() || frames < 0) return false;
  const auto count = static_cast<std::size_t>(frames);
  const auto width = static_cast<std::size_t>(channels);
  if (carrier.size() < count * width || modulator.size() < count || output.size() < count * width) {
    return false;
  }
  const float c = followerCoefficient;
  for (std::size_t i = 0; i < count; ++i) {
    float sum[kMaxCarrierChannels] = {0.0f, 0.0f};
    for (int b = 0; b < bands; ++b) {
      const auto band = static_cast<std::size_t>(b);
      const std::size_t per = static_cast<std::size_t>(filtersPerBand);
      const float m = cascade(&modulatorFilters[band * per], filtersPerBand, modulator[i]);
      float e = std::fabs(m) + c * (envelopes[band] - std::fabs(m));
      // One non-finite modulator sample must not hold the band for good.
      if (!std::isfinite(e)) e = 0.0f;
      envelopes[band] = e;
      for (std::size_t ch = 0; ch < width; ++ch) {
        IIRFilter* chain = &carrierFilters[(band * width + ch) * per];
        sum[ch] += e * cascade(chain, filtersPerBand, carrier[i * width + ch]);
      }
    }
    for (std::size_t ch = 0; ch < width; ++ch) output[i * width + ch] = sum[ch];
  }
  return true;
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
