/*
 * Splits full-band frames into two or three equal bands and joins them again, with one filter bank
 * per channel. The public overloads check the shapes, then pass each channel to SplitChannel or
 * MergeChannel, which run its bank on scratch buffers and convert to and from 16-bit scale when
 * the caller's samples are not in it. Channels and directions share the scratch, so one object can
 * serve only one call at a time.
 */
#include "audio_effect/src/dsplib/split_filter/splitting_filter.h"

#include <algorithm>
#include <stdexcept>

#include "common_util/sample_utils.h"

namespace {

// Called from the initialiser list, so that a count of 0 throws before num_frames / num_bands
// divides by it. This needs num_bands_ to be declared before num_split_frames_, since members are
// initialised in declaration order.
size_t CheckedBands(size_t num_bands) {
  if (num_bands != 2 && num_bands != 3) throw std::invalid_argument("num_bands_ == 2 || num_bands_ == 3");
  return num_bands;
}

// The caller measures length on the first band; the other bands must have the same length.
void CheckBandShape(size_t num_bands, size_t num_split_frames, size_t count, size_t length) {
  if (num_bands != count) {
    throw std::invalid_argument("num_bands_ == static_cast<size_t >(bands.size())");
  }
  if (num_split_frames != length) {
    throw std::invalid_argument("num_split_frames_ == static_cast<size_t >(bands[0].size())");
  }
}

}  // namespace

SplittingFilter::SplittingFilter(size_t num_bands, size_t num_frames, size_t num_channels,
                                 bool int16_scaled)
    : num_bands_(CheckedBands(num_bands)),
      num_frames_(num_frames),
      num_channels_(num_channels),
      int16_scaled_(int16_scaled),
      num_split_frames_(num_frames / num_bands) {
  // 480 frames in 3 bands give 160 per band; 500 would leave a remainder of 2 and throw.
  if (num_frames_ % num_bands_ != 0) throw std::invalid_argument("num_frames_ % num_bands_ == 0");
  for (size_t c = 0; c < num_channels_; ++c) {
    if (num_bands_ == 2) {
      two_band_banks_.push_back(std::make_unique<webrtcimported::TwoBandFilterBank>(num_frames_));
    } else {
      three_band_banks_.push_back(
          std::make_unique<webrtcimported::ThreeBandFilterBank>(num_frames_));
    }
  }
  full_band_scratch_.assign(num_frames_, 0.0f);
  band_scratch_.assign(num_bands_, std::vector<float>(num_split_frames_, 0.0f));
  // These pointers are taken once and handed to the banks on each call, so the vectors in
  // band_scratch_ must not be resized afterwards.
  for (auto& band : band_scratch_) band_pointers_.push_back(band.data());
}

// Looks at the channel and the full-band length only; the split overloads check the shape of bands
// before they call it.
void SplittingFilter::SplitChannel(size_t channel, kivocore::span<const float> data,
                                   std::vector<kivocore::span<float>>& bands) {
  if (channel >= num_channels_ || data.size() != num_frames_) {
    throw std::invalid_argument("SplittingFilter: frame does not match the filter");
  }
  // The copy lets the scaling below work in place without changing the caller's samples. As data
  // is read whole here, bands may also point into the same memory.
  std::copy(data.begin(), data.end(), full_band_scratch_.begin());
  if (!int16_scaled_) {
    convertFloatToInt16Scale(full_band_scratch_.data(), static_cast<int>(num_frames_),
                             full_band_scratch_.data());
  }
  if (num_bands_ == 2) {
    two_band_banks_[channel]->analyze(full_band_scratch_, band_pointers_.data());
  } else {
    three_band_banks_[channel]->analyze(full_band_scratch_, band_pointers_.data());
  }
  for (size_t b = 0; b < num_bands_; ++b) {
    float* out = bands[b].data();
    const int n = static_cast<int>(num_split_frames_);
    if (int16_scaled_) {
      std::copy(band_scratch_[b].begin(), band_scratch_[b].end(), out);
    } else {
      convertInt16ScaleToFloat(band_scratch_[b].data(), n, out);
    }
  }
}

void SplittingFilter::MergeChannel(size_t channel,
                                   const std::vector<kivocore::span<const float>>& bands,
                                   kivocore::span<float> data) {
  if (channel >= num_channels_ || data.size() != num_frames_) {
    throw std::invalid_argument("SplittingFilter: frame does not match the filter");
  }
  // All bands are copied before synthesis writes to data, so here too input and output may
  // overlap.
  for (size_t b = 0; b < num_bands_; ++b) {
    std::copy(bands[b].begin(), bands[b].end(), band_scratch_[b].begin());
    if (!int16_scaled_) {
      convertFloatToInt16Scale(band_scratch_[b].data(), static_cast<int>(num_split_frames_),
                               band_scratch_[b].data());
    }
  }
  if (num_bands_ == 2) {
    // The result goes straight into data, which is then rescaled in place if needed;
    // full_band_scratch_ takes no part in merging.
    two_band_banks_[channel]->synthesize(band_pointers_.data(), num_split_frames_, data);
  } else {
    three_band_banks_[channel]->synthesize(band_pointers_.data(), num_split_frames_, data);
  }
  if (!int16_scaled_) {
    convertInt16ScaleToFloat(data.data(), static_cast<int>(num_frames_), data.data());
  }
}

void SplittingFilter::split(kivocore::span<const float> data,
                            std::vector<kivocore::span<float>>& bands) {
  // An empty list counts as length 0, so bands[0] is not touched; the count check then throws, as
  // num_bands_ is 2 or 3.
  CheckBandShape(num_bands_, num_split_frames_, bands.size(), bands.empty() ? 0 : bands[0].size());
  // The single-channel overloads use the bank of channel 0, however many channels the filter has.
  SplitChannel(0, data, bands);
}

void SplittingFilter::merge(const std::vector<kivocore::span<const float>>& bands,
                            kivocore::span<float> data) {
  CheckBandShape(num_bands_, num_split_frames_, bands.size(), bands.empty() ? 0 : bands[0].size());
  MergeChannel(0, bands, data);
}

void SplittingFilter::split(const std::vector<kivocore::span<const float>>& data,
                            std::vector<std::vector<kivocore::span<float>>>& bands) {
  if (bands.size() != num_channels_ || data.size() != num_channels_) {
    throw std::invalid_argument("num_channels_ == static_cast<size_t >(bands.size())");
  }
  // Channels are checked one by one as they are reached: a wrong shape in channel 1 throws after
  // channel 0 has been split and its bank has advanced.
  for (size_t c = 0; c < num_channels_; ++c) {
    CheckBandShape(num_bands_, num_split_frames_, bands[c].size(),
                   bands[c].empty() ? 0 : bands[c][0].size());
    SplitChannel(c, data[c], bands[c]);
  }
}

void SplittingFilter::merge(const std::vector<std::vector<kivocore::span<const float>>>& bands,
                            const std::vector<kivocore::span<float>>& data) {
  if (bands.size() != num_channels_ || data.size() != num_channels_) {
    throw std::invalid_argument("num_channels_ == static_cast<size_t >(bands.size())");
  }
  for (size_t c = 0; c < num_channels_; ++c) {
    CheckBandShape(num_bands_, num_split_frames_, bands[c].size(),
                   bands[c].empty() ? 0 : bands[c][0].size());
    // Each call overwrites band_scratch_, so a channel must be finished, output included, before
    // the next one starts.
    MergeChannel(c, bands[c], data[c]);
  }
}
