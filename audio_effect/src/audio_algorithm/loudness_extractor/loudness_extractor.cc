#include "audio_effect/src/audio_algorithm/loudness_extractor/loudness_extractor.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/finite_samples.h"

namespace ostrel {

class LoudnessExtractor::Impl {
 public:
  Impl(int64_t sampleRate, int64_t channels) {
    // The meter takes an unsigned channel count and rate; values beyond those
    // are refused here rather than cut short.
    if (sampleRate < 0 || channels < 0 || channels > std::numeric_limits<unsigned>::max()) {
      log_printf(OSTREL_LOG_ERROR, "[LoudnessExtractor]: invalid sample rate or channels");
      return;
    }
    // The histogram form keeps the gating blocks in fixed bins: without it
    // the meter adds a node every 100 ms that lives as long as the meter, so
    // a stream's memory and the cost of a reading grow with its length.
    meter_ = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                          EBUR128_MODE_M | EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK |
                              EBUR128_MODE_HISTOGRAM);
    if (meter_ == nullptr) {
      log_printf(OSTREL_LOG_ERROR, "[LoudnessExtractor]: cannot init ebur128");
      return;
    }
    scratch_.resize(kChunkFrames * static_cast<size_t>(channels));
  }
  ~Impl() {
    if (meter_ != nullptr) ebur128_destroy(&meter_);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  int32_t process(std::vector<Bus>& buses) {
    if (meter_ == nullptr) {
      log_printf(OSTREL_LOG_ERROR,
                 "[LoudnessExtractor]: ebur128 is nullptr, cannot process before ebur128 createad");
      return -1;
    }
    if (buses.empty() || buses[0].getNumChannels() <= 0) {
      log_printf(OSTREL_LOG_ERROR, "[LoudnessExtractor]: invalid bus array");
      return -1;
    }
    const AudioBuffer& buffer = *buses[0].audio_buffer;
    const size_t c = static_cast<size_t>(buffer.getNumChannels());
    // The meter reads frames of its own width: a narrower block would be read
    // past its end and a wider one metered as the wrong channels.
    if (c != meter_->channels) {
      log_printf(OSTREL_LOG_ERROR,
                 "[LoudnessExtractor]: block has %zu channels, the meter measures %u", c,
                 meter_->channels);
      return -1;
    }
    // The samples go to the meter through a scratch of fixed size, made
    // finite on the way (common_util/finite_samples.h): a NaN or an infinity
    // would stay in the meter's filters for the rest of the stream.
    const size_t n = static_cast<size_t>(std::max(buffer.getNumSamples(), 0));
    for (size_t start = 0; start < n; start += kChunkFrames) {
      const size_t frames = std::min(kChunkFrames, n - start);
      for (size_t ch = 0; ch < c; ++ch) {
        const AudioBuffer::ChannelView channel = buffer.getChannel(static_cast<int>(ch));
        for (size_t i = 0; i < frames; ++i) {
          scratch_[c * i + ch] = kivocore::finiteSample(channel[static_cast<int64_t>(start + i)]);
        }
      }
      if (ebur128_add_frames_float(meter_, scratch_.data(), frames) != EBUR128_SUCCESS) {
        log_printf(OSTREL_LOG_ERROR, "[LoudnessExtractor]: occur error when process");
        return -1;
      }
    }
    return 0;
  }

  FeatureMap overall() const {
    if (meter_ == nullptr) {
      log_printf(OSTREL_LOG_ERROR, "[LoudnessExtractor]: ebur128 is nullptr");
      return {};
    }
    double loudness = 0.0;
    ebur128_loudness_global(meter_, &loudness);
    // Nothing above the gate measures minus infinity, reported as 0; the
    // samples are finite, so no other non-finite value can come.
    if (!std::isfinite(loudness)) loudness = 0.0;
    double peak = 0.0;
    for (unsigned ch = 0; ch < meter_->channels; ++ch) {
      double channel_peak = 0.0;
      if (ebur128_sample_peak(meter_, ch, &channel_peak) == EBUR128_SUCCESS) {
        peak = std::max(peak, channel_peak);
      }
    }
    FeatureMap features;
    features[kLoudnessFeature].push_back(Feature{0.0f, 0.0f, {static_cast<float>(loudness)}});
    features[kPeakFeature].push_back(Feature{0.0f, 0.0f, {static_cast<float>(peak)}});
    return features;
  }

  bool hasMeter() const { return meter_ != nullptr; }

 private:
  static constexpr size_t kChunkFrames = 1024;

  ebur128_state* meter_ = nullptr;
  std::vector<float> scratch_;
};

LoudnessExtractor::LoudnessExtractor(int64_t sampleRate, int64_t channels)
    : impl_(std::make_shared<Impl>(sampleRate, channels)) {}

LoudnessExtractor::~LoudnessExtractor() = default;

int32_t LoudnessExtractor::process(std::vector<Bus>& buses) { return impl_->process(buses); }

FeatureMap LoudnessExtractor::getOverallFeatures() { return impl_->overall(); }

bool LoudnessExtractor::hasMeter() const { return impl_->hasMeter(); }

}  // namespace ostrel
