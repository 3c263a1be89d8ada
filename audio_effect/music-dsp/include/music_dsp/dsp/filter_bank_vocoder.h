// Produces a carrier signal (one or two channels) shaped by the spectral
// envelope of a mono modulator: a bank of band-pass cascades splits the
// modulator (analysis) and each carrier channel (synthesis), a follower
// per band tracks the analysis band's level, and the synthesis bands, each
// scaled by its follower, are summed.
//
// The bank follows the published filter-bank vocoder design: band centres
// from 80 Hz up in equal steps of (min(rate, 12000) / 80)^(1 / bands), each
// band's width (centre x step - previous centre) / centre octaves, every
// filter a constant-0-dB-peak band-pass biquad in direct form I, each
// follower four cascaded one-pole low-passes of |analysis|; single
// precision throughout.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "common_util/span.h"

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
  static constexpr float kMinReactionTime = 0.002f;
  static constexpr float kMaxReactionTime = 2.0f;
  static constexpr float kDefaultReactionTime = 0.03f;
  static constexpr float kMinFormantShift = 0.25f;
  static constexpr float kMaxFormantShift = 4.0f;
  static constexpr double kFirstCentreHz = 80.0;
  static constexpr double kTopFrequencyHz = 12000.0;
  static constexpr int kFollowerStages = 4;

  // One biquad: b0, b1, b2 over 1, a1, a2 (normalised by a0).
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
  // until an accepted call. The reaction time and formant shift are kept.
  bool initialize(int bands, int filtersPerBand, unsigned sampleRate, int carrierChannels);
  // The followers' time to fall by 40 dB, in seconds, 0.002 to 2; false
  // (and the old time kept) outside that or before initialize.
  bool setReactionTime(float seconds);
  // A factor on the synthesis centres (bandwidths unchanged), 0.25 to 4;
  // false (and the old factor kept) outside that or before initialize.
  bool setFormantShift(float factor);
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
  float getFormantShift() const { return formantShift; }
  // The band's analysis centre, in Hz.
  float getBandCentreHz(int band) const { return centres[static_cast<std::size_t>(band)]; }
  // The section every analysis filter of the band runs (the cascade repeats
  // it), and the one its synthesis filters run.
  const Section& getBandSection(int band) const {
    return analysisSections[static_cast<std::size_t>(band)];
  }
  const Section& getSynthesisSection(int band) const {
    return synthesisSections[static_cast<std::size_t>(band)];
  }

 private:
  // Direct form I memory: the last two inputs and outputs.
  struct History {
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
  };

  static float cascade(const Section& s, History* chain, int count, float x);
  void designSynthesis();
  void updateFollowerCoefficient();

  int bands = 0;
  int filtersPerBand = 0;
  int channels = 0;
  unsigned sampleRate = 0;
  float reactionTime = kDefaultReactionTime;
  float formantShift = 1.0f;
  float followerCoefficient = 0.0f;
  std::vector<float> centres;
  std::vector<float> octaves;  // bandwidth of each band
  std::vector<Section> analysisSections;
  std::vector<Section> synthesisSections;
  // Band b's analysis cascade is [b * filtersPerBand, (b + 1) * filtersPerBand).
  std::vector<History> analysis;
  // Channel c of band b: cascade at (b * channels + c) * filtersPerBand.
  std::vector<History> synthesis;
  // Band b's follower stages at [b * kFollowerStages, (b + 1) * kFollowerStages).
  std::vector<float> followers;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
