// Splits full-band 10 ms frames into two bands (32 kHz) or three bands
// (48 kHz) of 160 samples and merges them back, one filter bank per channel.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "audio_effect/src/dsplib/split_filter/three_band_filter_bank.h"
#include "audio_effect/src/dsplib/split_filter/two_band_filter_bank.h"
#include "common_util/span.h"

class SplittingFilter {
 public:
  // Throws std::invalid_argument for a band count other than 2 or 3 or a frame
  // length that the band count does not divide.
  SplittingFilter(size_t num_bands, size_t num_frames, size_t num_channels, bool int16_scaled);
  SplittingFilter(const SplittingFilter&) = delete;
  SplittingFilter& operator=(const SplittingFilter&) = delete;

  // Channel 0: data holds num_frames samples; bands num_bands sequences of
  // num_frames / num_bands samples.
  void split(kivocore::span<const float> data, std::vector<kivocore::span<float>>& bands);
  void merge(const std::vector<kivocore::span<const float>>& bands, kivocore::span<float> data);

  // Every channel with its own bank: bands[channel][band].
  void split(const std::vector<kivocore::span<const float>>& data,
             std::vector<std::vector<kivocore::span<float>>>& bands);
  void merge(const std::vector<std::vector<kivocore::span<const float>>>& bands,
             const std::vector<kivocore::span<float>>& data);

  size_t num_bands() const { return num_bands_; }
  size_t num_split_frames() const { return num_split_frames_; }

 private:
  void SplitChannel(size_t channel, kivocore::span<const float> data,
                    std::vector<kivocore::span<float>>& bands);
  void MergeChannel(size_t channel, const std::vector<kivocore::span<const float>>& bands,
                    kivocore::span<float> data);

  const size_t num_bands_;
  const size_t num_frames_;
  const size_t num_channels_;
  const bool int16_scaled_;
  const size_t num_split_frames_;
  std::vector<std::unique_ptr<webrtcimported::TwoBandFilterBank>> two_band_banks_;
  std::vector<std::unique_ptr<webrtcimported::ThreeBandFilterBank>> three_band_banks_;
  std::vector<float> full_band_scratch_;
  std::vector<std::vector<float>> band_scratch_;
  std::vector<float*> band_pointers_;
};
