// Produces a carrier signal (one or two channels) shaped by the spectral
// envelope of a mono modulator: the same bank of log-spaced band-pass
// filters splits both signals, one envelope follower per modulator band
// scales the matching carrier band, and the scaled bands are summed.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "common_util/span.h"
#include "music_dsp/dsp/iir_filter.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class FilterBankVocoder {
 public:
  static constexpr int kMinBands = 4;
  static constexpr int kMaxBands = 96;
  static constexpr int kMinFiltersPerBand = 1;
  static constexpr int kMaxFiltersPerBand = 8;
  static constexpr unsigned kMinSampleRate = 8000;
  static constexpr unsigned kMaxSampleRate = 192000;
  static constexpr int kMaxCarrierChannels = 2;
  // Lowest band edge; the highest is 12 kHz or 0.45 of the rate if lower.
  static constexpr float kLowestFrequencyHz = 80.0f;
  static constexpr float kHighestFrequencyHz = 12000.0f;

  // One second-order band-pass section: b0, b1, b2 over 1, a1, a2.
  struct Section {
    std::array<float, 3> b;
    std::array<float, 3> a;
  };

  FilterBankVocoder() = default;
  FilterBankVocoder(const FilterBankVocoder&) = delete;
  FilterBankVocoder& operator=(const FilterBankVocoder&) = delete;

  // Designs the bank and clears the history; allocates. Bands 4 to 96, 1 to
  // 8 filters per band, 8000 to 192000 Hz and 1 or 2 carrier channels; any
  // other value answers false and leaves the vocoder refusing to process
  // until an accepted call.
  bool initialize(int bands, int filtersPerBand, unsigned sampleRate, int carrierChannels);
  // The envelope followers' time constant in seconds, from 0.1 ms to 10 s;
  // false (and the old time kept) outside that or before initialize.
  bool setReactionTime(float seconds);
  // Silence in every filter and follower.
  void resetHistory();
  // frames frames of the interleaved carrier and the mono modulator into the
  // interleaved output. False, writing nothing, when the vocoder is not
  // initialised or a view is shorter than the frames need.
  bool process(kivocore::span<const float> carrier, kivocore::span<const float> modulator,
               kivocore::span<float> output, int frames);

  bool isInitialized() const { return bands > 0; }
  int getNumBands() const { return bands; }
  int getFiltersPerBand() const { return filtersPerBand; }
  int getNumCarrierChannels() const { return channels; }
  float getReactionTime() const { return reactionTime; }
  // The geometric centre of the band, in Hz.
  float getBandCentreHz(int band) const { return centres[static_cast<std::size_t>(band)]; }
  // The section every filter of the band runs (the cascade repeats it).
  const Section& getBandSection(int band) const { return sections[static_cast<std::size_t>(band)]; }

 private:
  void updateFollowerCoefficient();

  int bands = 0;
  int filtersPerBand = 0;
  int channels = 0;
  unsigned sampleRate = 0;
  float reactionTime = 0.01f;
  float followerCoefficient = 0.0f;
  std::vector<float> centres;
  std::vector<Section> sections;
  // Band b's cascade is filters [b * filtersPerBand, (b + 1) * filtersPerBand).
  std::vector<IIRFilter> modulatorFilters;
  // Channel c of band b: cascade at (b * channels + c) * filtersPerBand.
  std::vector<IIRFilter> carrierFilters;
  std::vector<float> envelopes;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
