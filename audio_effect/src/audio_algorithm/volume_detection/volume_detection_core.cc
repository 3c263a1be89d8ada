/*
 * Turns a stream of samples into one level per 20 ms. process hands the input to the rate
 * converter, whose 16 kHz output goes to absorb; absorb cuts it at hop boundaries, slides the
 * pieces into the window with shiftIn and calls emit whenever a hop is complete. The window and
 * both counters carry over between calls, so block sizes do not move the hop boundaries. The free
 * functions check the handle slot before they use the core, and convert double and 16-bit samples
 * in the core's own scratch buffer.
 */
#include "audio_effect/src/audio_algorithm/volume_detection/volume_detection_core.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kEnergyCap = 0.2f;
// 0x3E4CCCD5, eight units in the last place above 0.2f, so that the capped
// energy gives 0.9999994 and never 1.
constexpr float kVolumeDivisor = 0.20000012f;
constexpr float kHopSeconds = 0.02f;

// The scratch buffer only grows, so blocks of a repeated size stop allocating. It may be longer
// than the input, hence the span is built with samples.size().
template <typename Sample>
int16_t processConverted(VolumeDetectionCore** handle, kivocore::span<const Sample> samples,
                         float scale, std::vector<TimedValue>* out) {
  if (handle == nullptr || *handle == nullptr) return -1;
  std::vector<float>& converted = (*handle)->conversionBuffer();
  if (converted.size() < samples.size()) converted.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    converted[i] = static_cast<float>(samples[i] / scale);
  }
  return (*handle)->process(kivocore::span<const float>(converted.data(), samples.size()), out);
}

}  // namespace

VolumeDetectionCore::VolumeDetectionCore(int32_t sampleRate)
    : converter_(sampleRate) {
  // The rising half of a Hamming curve: 0.08 on the oldest sample, nearly 1
  // on the newest.
  for (size_t i = 0; i < kWindow; ++i) {
    // Runs from 0.54 - 0.46 = 0.08 at i = 0 through 0.54 at i = 1600, where the cosine is 0.
    weights_[i] = static_cast<float>(static_cast<double>(0.54f) -
                                     static_cast<double>(0.46f) *
                                         std::cos(M_PI * static_cast<double>(i) / kWindow));
  }
}

void VolumeDetectionCore::reset() {
  window_.fill(0.0f);
  pending_ = 0;
  frameCount_ = 0;
  converter_.reset();
}

void VolumeDetectionCore::shiftIn(kivocore::span<const float> samples) {
  const size_t m = samples.size();  // at most kHop
  std::copy(window_.begin() + m, window_.end(), window_.begin());
  std::copy(samples.begin(), samples.end(), window_.end() - m);
}

// Divides by the full window even while it still holds zeros from the start, so the energy of a
// steady signal reads low at first: the first value covers 320 of 3200 samples.
void VolumeDetectionCore::emit(std::vector<TimedValue>* out) {
  ++frameCount_;
  double sum = 0.0;
  for (size_t i = 0; i < kWindow; ++i) {
    const float weighted = weights_[i] * window_[i];
    sum += static_cast<double>(weighted * weighted);
  }
  const float energy = static_cast<float>(sum / kWindow);
  // Computed from the count and not summed up, so rounding errors do not accumulate.
  const float time = static_cast<float>(frameCount_) * kHopSeconds;
  out->emplace_back(time, std::min(energy, kEnergyCap) / kVolumeDivisor);
}

int16_t VolumeDetectionCore::process(kivocore::span<const float> samples,
                                     std::vector<TimedValue>* out) {
  out->clear();
  if (samples.empty()) return 2;
  const bool converted =
      converter_.convert(samples, [this, out](kivocore::span<const float> y) { absorb(y, out); });
  if (!converted) return -1;
  return out->empty() ? 1 : 0;
}

// With 300 samples pending and 700 arriving, the first 20 complete a hop, two more hops take the
// samples up to 660, and the last 40 stay pending: 1000 = 3 * 320 + 40.
void VolumeDetectionCore::absorb(kivocore::span<const float> y, std::vector<TimedValue>* out) {
  const size_t m = y.size();
  if (pending_ + m < kHop) {
    shiftIn(y);
    pending_ += m;
    return;
  }
  size_t c = kHop - pending_;
  shiftIn(y.first(c));
  emit(out);
  while (m - c >= kHop) {
    shiftIn(y.subspan(c, kHop));
    c += kHop;
    emit(out);
  }
  shiftIn(y.subspan(c));
  pending_ = m - c;
}

int16_t volume_detection_create(VolumeDetectionCore** handle, int32_t sampleRate) {
  // An occupied slot is refused because overwriting it would leak the core it holds.
  if (handle == nullptr || *handle != nullptr) return -1;
  if (!AnalysisRateConverter::acceptsRate(sampleRate)) return -1;
  *handle = new VolumeDetectionCore(sampleRate);
  return 0;
}

int16_t volume_detection_process(VolumeDetectionCore** handle, kivocore::span<const float> samples,
                                 std::vector<TimedValue>* out) {
  if (handle == nullptr || *handle == nullptr || out == nullptr) return -1;
  return (*handle)->process(samples, out);
}

int16_t volume_detection_process(VolumeDetectionCore** handle, kivocore::span<const double> samples,
                                 std::vector<TimedValue>* out) {
  // The core clears out without testing it, so null has to stop here.
  if (out == nullptr) return -1;
  return processConverted(handle, samples, 1.0f, out);
}

int16_t volume_detection_process(VolumeDetectionCore** handle,
                                 kivocore::span<const int16_t> samples,
                                 std::vector<TimedValue>* out) {
  if (out == nullptr) return -1;
  return processConverted(handle, samples, 32767.0f, out);
}

int16_t volume_detection_reset(VolumeDetectionCore** handle) {
  if (handle == nullptr || *handle == nullptr) return -1;
  (*handle)->reset();
  return 0;
}

int16_t volume_detection_destroy(VolumeDetectionCore** handle) {
  if (handle == nullptr || *handle == nullptr) return -1;
  delete *handle;
  *handle = nullptr;
  return 0;
}
