#include "audio_effect/src/audio_algorithm/onset_detection/onset_detection_core.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr float kHopSeconds = 0.016f;
constexpr float kMinimumGap = 0.1f;  // closer peaks are dropped
// A frame's change is stamped at its centre, 256 samples after its start.
constexpr float kFrameCentre = 0.016f;

float sumOf(const float* begin, const float* end) { return std::accumulate(begin, end, 0.0f); }

// Converts to float in the core's scratch; 16-bit samples are divided by
// 32767, doubles narrowed.
template <typename Sample>
kivocore::span<const float> asFloats(OnsetDetectionCore& core, kivocore::span<const Sample> samples,
                                     float scale) {
  std::vector<float>& converted = core.conversionBuffer();
  if (converted.size() < samples.size()) converted.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    converted[i] = static_cast<float>(samples[i] / scale);
  }
  return kivocore::span<const float>(converted.data(), samples.size());
}

bool isEmpty(OnsetDetectionCore** handle) { return handle == nullptr || *handle == nullptr; }

}  // namespace

OnsetDetectionCore::OnsetDetectionCore(int32_t sampleRate, float threshold)
    : sampleRate_(sampleRate), threshold_(threshold), analyser_(kFrame), converter_(sampleRate) {
  // The converter hands on at most kChunk samples at a time, so these hold
  // at most a frame plus a chunk, and the frames of one chunk.
  pending_.reserve(kFrame + AnalysisRateConverter::kChunk);
  history_.reserve(2 + AnalysisRateConverter::kChunk / kHop + 1);
}

int16_t OnsetDetectionCore::process(kivocore::span<const float> samples,
                                    std::vector<TimedValue>* out) {
  out->clear();
  if (samples.empty()) return 2;
  bool picked = false;
  const bool converted = converter_.convert(
      samples, [&](kivocore::span<const float> y) { picked = absorb(y, out) || picked; });
  if (!converted) return -1;
  return picked ? 0 : 1;
}

bool OnsetDetectionCore::absorb(kivocore::span<const float> converted,
                                std::vector<TimedValue>* out) {
  pending_.insert(pending_.end(), converted.begin(), converted.end());
  if (pending_.size() < kFrame) return false;

  const size_t frames = (pending_.size() - kFrame) / kHop + 1;
  float mean = sumOf(meanRing_.data(), meanRing_.data() + meanRing_.size()) / 15.0f;
  float smoothed = sumOf(smoothRing_.data(), smoothRing_.data() + smoothRing_.size()) / 5.0f;
  for (size_t i = 0; i < frames; ++i) {
    const float v =
        analyser_.computeFrame(kivocore::span<const float>(pending_.data() + kHop * i, kFrame));
    mean -= meanRing_[meanIndex_] / 15.0f;
    meanRing_[meanIndex_] = v;
    mean += v / 15.0f;
    meanIndex_ = (meanIndex_ + 1) % meanRing_.size();
    const float u = v - mean;
    smoothed -= smoothRing_[smoothIndex_] / 5.0f;
    smoothRing_[smoothIndex_] = u;
    smoothTimes_[smoothIndex_] = frameTime_ + kFrameCentre;
    smoothed += u / 5.0f;
    smoothIndex_ = (smoothIndex_ + 1) % smoothRing_.size();
    history_.emplace_back(onsetFrameTime(), smoothed);
    frameTime_ += kHopSeconds;
  }
  pending_.erase(pending_.begin(), pending_.begin() + kHop * frames);

  if (history_.size() <= 2) return false;
  pickPeaks(out);
  history_.erase(history_.begin(), history_.end() - 2);
  return true;
}

// The smoothed value peaks when a burst of change has passed through the
// five-frame average, which for a sustained attack is several frames after
// it began, and the change of a short sound's end can be as large as that of
// its start. The onset is the first frame of the average whose change
// reaches half of the largest, stamped at its centre.
float OnsetDetectionCore::onsetFrameTime() const {
  const size_t size = smoothRing_.size();
  float largest = smoothRing_[0];
  for (float u : smoothRing_) largest = std::max(largest, u);
  for (size_t k = 0; k < size; ++k) {
    const size_t entry = (smoothIndex_ + k) % size;  // oldest first
    if (smoothRing_[entry] >= 0.5f * largest) return smoothTimes_[entry];
  }
  return smoothTimes_[(smoothIndex_ + size - 1) % size];
}

void OnsetDetectionCore::pickPeaks(std::vector<TimedValue>* out) {
  for (size_t j = 1; j + 1 < history_.size(); ++j) {
    const float t = history_[j].first;
    const float a = history_[j].second;
    if (!(a > history_[j - 1].second && a > history_[j + 1].second && a > threshold_)) continue;
    // A dropped peak still moves the reference, so a run of close peaks
    // yields its first one only.
    if (t - lastOnsetTime_ > kMinimumGap) out->emplace_back(t, a);
    lastOnsetTime_ = t;
  }
}

int16_t OnsetDetectionCore::processTimes(kivocore::span<const float> samples,
                                         std::vector<float>* times) {
  const int16_t status = process(samples, &onsets_);
  times->resize(onsets_.size());
  for (size_t i = 0; i < onsets_.size(); ++i) (*times)[i] = onsets_[i].first;
  return status;
}

int16_t onset_detection_create(OnsetDetectionCore** handle, int32_t sampleRate, float threshold) {
  if (handle == nullptr || *handle != nullptr) return -1;
  if (!AnalysisRateConverter::acceptsRate(sampleRate)) return -1;
  *handle = new OnsetDetectionCore(sampleRate, threshold);
  return 0;
}

int16_t onset_detection_process(OnsetDetectionCore** handle, kivocore::span<const float> samples,
                                std::vector<TimedValue>* out) {
  if (isEmpty(handle) || out == nullptr) return -1;
  return (*handle)->process(samples, out);
}

int16_t onset_detection_process(OnsetDetectionCore** handle, kivocore::span<const double> samples,
                                std::vector<TimedValue>* out) {
  if (isEmpty(handle) || out == nullptr) return -1;
  return (*handle)->process(asFloats(**handle, samples, 1.0f), out);
}

int16_t onset_detection_process(OnsetDetectionCore** handle, kivocore::span<const int16_t> samples,
                                std::vector<TimedValue>* out) {
  if (isEmpty(handle) || out == nullptr) return -1;
  return (*handle)->process(asFloats(**handle, samples, 32767.0f), out);
}

int16_t onset_detection_process_times(OnsetDetectionCore** handle,
                                      kivocore::span<const float> samples,
                                      std::vector<float>* times) {
  if (isEmpty(handle) || times == nullptr) return -1;
  return (*handle)->processTimes(samples, times);
}

int16_t onset_detection_process_times(OnsetDetectionCore** handle,
                                      kivocore::span<const double> samples,
                                      std::vector<float>* times) {
  if (isEmpty(handle) || times == nullptr) return -1;
  return (*handle)->processTimes(asFloats(**handle, samples, 1.0f), times);
}

int16_t onset_detection_process_times(OnsetDetectionCore** handle,
                                      kivocore::span<const int16_t> samples,
                                      std::vector<float>* times) {
  if (isEmpty(handle) || times == nullptr) return -1;
  return (*handle)->processTimes(asFloats(**handle, samples, 32767.0f), times);
}

int16_t onset_detection_reset(OnsetDetectionCore** handle) {
  if (isEmpty(handle)) return -1;
  OnsetDetectionCore* old = *handle;
  *handle = new OnsetDetectionCore(old->sampleRate(), old->threshold());
  delete old;
  return 0;
}

int16_t onset_detection_destroy(OnsetDetectionCore** handle) {
  if (isEmpty(handle)) return -1;
  delete *handle;
  *handle = nullptr;
  return 0;
}
