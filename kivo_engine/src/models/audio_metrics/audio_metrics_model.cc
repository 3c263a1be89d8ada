/*
 * Turns one recording into a JSON text of bandwidth, phase and level figures. Init takes the
 * settings from the pack's parameters and checks them; Forward reads what is asked for from the
 * context's JSON, passes the samples to Measure and wraps the returned text in a tensor. Measure
 * splits the samples into planar channels once, and the requested measurements read those same
 * buffers. The block processors are created anew in each call and Measure is const, so nothing but
 * the settings carries over from one recording to the next.
 */
#include "kivo_engine/src/models/audio_metrics/audio_metrics_model.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "common_util/finite_samples.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/models/audio_metrics/phase_check.h"
#include "kivo_engine/src/models/audio_metrics/rms.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

// Lets a unique_ptr own a cJSON tree. cJSON_Delete frees the children too, so one owner at the
// root is enough on each way out.
struct JsonDeleter {
  void operator()(cJSON* node) const { cJSON_Delete(node); }
};

// Feeds `channels` planar channels of n samples to a processor in blocks of
// block_size samples, the last one shorter.
void FeedBlocks(AudioMetrics::AudioMetricProcessor& processor, float* const* channels,
                int num_channels, int64_t n, int block_size) {
  // Example: 2500 samples in blocks of 1024 give lengths 1024, 1024 and 452; no samples give no
  // block. block_size must be positive or the loop would not advance, which SettingsUsable
  // ensures.
  for (int64_t start = 0; start < n; start += block_size) {
    const int64_t length = std::min<int64_t>(block_size, n - start);
    processor.process(AudioMetrics::AmAudioBuffer(channels, num_channels, start, length));
  }
}

}  // namespace

// Stores the settings unchecked; a model made this way is checked when Measure runs.
AudioMetricsModel::AudioMetricsModel(int fft_len, int window_len, int window_type, int frame_shift,
                                     int pad_type, float cutoff_power_threshold,
                                     int phase_block_size, int rms_block_size)
    : fft_len_(fft_len),
      window_len_(window_len),
      window_type_(window_type),
      frame_shift_(frame_shift),
      pad_type_(pad_type),
      cutoff_power_threshold_(cutoff_power_threshold),
      phase_block_size_(phase_block_size),
      rms_block_size_(rms_block_size) {}

bool AudioMetricsModel::SettingsUsable() const {
  // The order here, frame_shift before window_len, differs from the constructor's. Both are ints,
  // so swapping them would still compile.
  AudioMetrics::BandLimitSettings band{fft_len_,  frame_shift_, window_len_,
                                       pad_type_, window_type_, cutoff_power_threshold_};
  return AudioMetrics::BandLimitSettingsUsable(band) && phase_block_size_ > 0 &&
         rms_block_size_ > 0;
}

int AudioMetricsModel::Init(const SubmodelPack& pack) {
  // The model has no network: whatever the common step found, its own keys
  // decide.
  BasicSubmodel::Init(pack);
  // Without parameters from the pack an empty-handed parser is made, so that the reads below have
  // an object to ask.
  if (!params_) {
    params_ = std::make_shared<ParamParser>();
    params_->LoadDefault();
  }
  // Has to be read first, because two later defaults derive from it: a pack that sets only fft_len
  // 2048 gets window_len 2048 and frame_shift 1024.
  fft_len_ = params_->GetInt("fft_len", 1024);
  window_len_ = params_->GetInt("window_len", fft_len_);
  window_type_ = params_->GetInt("window_type", 2);
  frame_shift_ = params_->GetInt("frame_shift", fft_len_ / 2);
  pad_type_ = params_->GetInt("pad_type", 3);
  cutoff_power_threshold_ = params_->GetFloat("cutoff_power_threshold", -85.0f);
  phase_block_size_ = params_->GetInt("phase_block_size", 1024);
  rms_block_size_ = params_->GetInt("rms_block_size", 4096);
  if (!SettingsUsable()) {
    KIVO_LOG(kLogError) << "Unusable audio metrics settings: fft_len " << fft_len_
                        << ", window_len " << window_len_ << ", window_type " << window_type_
                        << ", frame_shift " << frame_shift_ << ", pad_type " << pad_type_
                        << ", phase_block_size " << phase_block_size_ << ", rms_block_size "
                        << rms_block_size_ << ".\n";
    return kAudioMetricsBadSettings;
  }
  return SettingsBounds("AudioMetricsModel")
      .Frame(fft_len_, window_len_, frame_shift_)
      .Status();
}

int AudioMetricsModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                               BaseContext* context) {
  // Cleared before any check, so a failed call leaves an empty vector and not an earlier answer.
  if (outputs != nullptr) outputs->clear();
  if (inputs.empty() || outputs == nullptr) {
    KIVO_LOG(kLogError) << "Invalid input num: " << inputs.size()
                        << ", required at least one input.\n";
    return kAudioMetricsNoInput;
  }
  const Tensor& input = inputs[0];
  // An empty tensor may have a null data pointer; it is measured as a recording of length zero.
  if (input.DataType() != 0 || (input.ElementCount() > 0 && input.Data() == nullptr)) {
    KIVO_LOG(kLogError) << "Audio metrics need float samples, got data type " << input.DataType()
                        << ".\n";
    return kAudioMetricsNoInput;
  }
  const cJSON* params = context != nullptr ? context->params().get() : nullptr;
  const int num_channel = JsonGetInt(params, "num_channel", 1);
  const int sample_rate = JsonGetInt(params, "sample_rate", 44100);
  // The three measurements are off by default, so a request that names none gets "audio_params"
  // alone.
  const bool cutoff_freq = JsonGetBool(params, "cutoff_freq", false);
  const bool phase_check = JsonGetBool(params, "phase_check", false);
  const bool rms_stats = JsonGetBool(params, "rms_stats", false);

  std::string text;
  const int status = Measure(input.FloatData(), input.ElementCount(), num_channel, sample_rate,
                             cutoff_freq, phase_check, rms_stats, &text);
  if (status != 0) return status;
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(text.size())}), 4,
                        text.data());
  return 0;
}

int AudioMetricsModel::Measure(const float* samples, int64_t n, int num_channel, int sample_rate,
                               bool cutoff_freq, bool phase_check, bool rms_stats,
                               std::string* text) const {
  // Repeated here because a model can reach this point without a successful Init, and the block
  // loops depend on positive sizes.
  if (!SettingsUsable()) {
    KIVO_LOG(kLogError) << "Audio metrics model used without usable settings.\n";
    return kAudioMetricsBadSettings;
  }
  if (sample_rate <= 0) {
    KIVO_LOG(kLogError) << "Invalid sample_rate " << sample_rate << " for audio metrics.\n";
    return kAudioMetricsBadSettings;
  }
  if (samples == nullptr) n = 0;
  // Only the value 2 means interleaved stereo. With any other count, 6 for example, the samples
  // are taken as one channel.
  const bool stereo = num_channel == 2;
  // An odd trailing sample is dropped: n = 5 gives two stereo pairs, and indexes 0 to 3 are read.
  const int64_t length = stereo ? n / 2 : n;
  // A sample that is not finite, or absurdly large, counts as silence, so
  // one bad value cannot turn every level into a non-number.
  std::vector<float> left(static_cast<size_t>(length));
  std::vector<float> right(stereo ? static_cast<size_t>(length) : 0);
  for (int64_t i = 0; i < length; ++i) {
    if (stereo) {
      left[i] = kivocore::finiteSample(samples[2 * i]);
      right[i] = kivocore::finiteSample(samples[2 * i + 1]);
    } else {
      left[i] = kivocore::finiteSample(samples[i]);
    }
  }
  // The pointers stay valid because neither vector is resized afterwards. For one channel right is
  // empty, and its pointer is not used.
  float* channels[2] = {left.data(), right.data()};
  const int num_channels = stereo ? 2 : 1;

  // The root owns what is added below; the object pointers returned by the cJSON calls are
  // borrowed and must not be deleted.
  std::unique_ptr<cJSON, JsonDeleter> root(cJSON_CreateObject());
  cJSON* audio_params = cJSON_AddObjectToObject(root.get(), "audio_params");
  // Reports the number of channels measured, not the one requested: a request for 6 is answered
  // with 1.
  cJSON_AddNumberToObject(audio_params, "num_channel", num_channels);
  cJSON_AddNumberToObject(audio_params, "sample_rate", sample_rate);

  if (cutoff_freq) {
    const AudioMetrics::BandLimitSettings band{fft_len_,  frame_shift_, window_len_,
                                               pad_type_, window_type_, cutoff_power_threshold_};
    const float rate = static_cast<float>(sample_rate);
    cJSON* cutoff = cJSON_AddObjectToObject(root.get(), "cutoff_frequency");
    cJSON_AddNumberToObject(cutoff, "left",
                            AudioMetrics::CutoffFrequency(left.data(), length, rate, band));
    if (stereo) {
      cJSON_AddNumberToObject(cutoff, "right",
                              AudioMetrics::CutoffFrequency(right.data(), length, rate, band));
    }
  }

  if (phase_check) {
    // Added before the channel test, so a mono request still gets the key, with an empty object
    // and a warning in the log.
    cJSON* phase = cJSON_AddObjectToObject(root.get(), "phase_check");
    if (stereo) {
      AudioMetrics::PhaseCheck check;
      check.init(sample_rate, phase_block_size_);
      check.prepare(sample_rate, 2, phase_block_size_);
      FeedBlocks(check, channels, 2, length, phase_block_size_);
      const float before = check.rmsBeforeDownmix();
      const float after = check.rmsAfterDownmix();
      cJSON_AddBoolToObject(phase, "has_phase_issue", check.hasPhaseIssue() == 1);
      cJSON_AddNumberToObject(phase, "rms_before_downmix", before);
      cJSON_AddNumberToObject(phase, "rms_after_downmix", after);
      // Negative when the downmix loses level: -20 dB before and -24 dB after give -4.
      cJSON_AddNumberToObject(phase, "rms_downmix_diff", after - before);
    } else {
      KIVO_LOG(kLogWarning) << "Single channel audio, cannot do phase check, skipped...\n";
    }
  }

  if (rms_stats) {
    AudioMetrics::RMS rms;
    rms.init(sample_rate, rms_block_size_);
    rms.prepare(sample_rate, num_channels, rms_block_size_);
    FeedBlocks(rms, channels, num_channels, length, rms_block_size_);
    // Read after the last block is fed, as the totals come from the running sums.
    const float left_total = rms.leftTotal();
    cJSON* stats = cJSON_AddObjectToObject(root.get(), "rms_stats");
    cJSON_AddNumberToObject(stats, "left_total", left_total);
    if (stereo) {
      const float right_total = rms.rightTotal();
      cJSON_AddNumberToObject(stats, "right_total", right_total);
      cJSON_AddNumberToObject(stats, "left_right_diff", left_total - right_total);
    } else {
      // One channel has nothing to differ from: the key stays, with 0, while "right_total" is left
      // out.
      cJSON_AddNumberToObject(stats, "left_right_diff", 0);
    }
    cJSON_AddNumberToObject(stats, "peak", rms.peak());
    cJSON_AddNumberToObject(stats, "minimum", rms.minimum());
  }

  // The text is a separate allocation that the root does not own, so it is copied and then
  // released with cJSON_free.
  char* printed = cJSON_Print(root.get());
  // A failed print shares status 611 with bad settings; the log line tells them apart.
  if (printed == nullptr) {
    KIVO_LOG(kLogError) << "Audio metrics: the result text could not be printed.\n";
    return kAudioMetricsBadSettings;
  }
  text->assign(printed);
  cJSON_free(printed);
  return 0;
}

}  // namespace kivo
