/*
 * Brings a stream to a target loudness in chunks of up to 100 ms, with a fixed gain when the
 * source's loudness and peak are supplied and a steered gain otherwise. The outer class screens
 * settings and samples before the inner one sees them. In the steered path each chunk is metered,
 * scaled, limited and metered again; a completed input block triggers a gain update, and the same
 * chunk ramps to the result. The fixed path feeds no meter.
 */
#include "audio_effect/src/audio_algorithm/online_loudnorm/loud_norm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "audio_effect/src/audio_algorithm/online_loudnorm/ebur128_meter.h"
#include "audio_effect/src/dsplib/dynamics/c_limiter.h"
#include "audio_effect/src/include/framework/finite_input.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/sample_utils.h"

namespace ostrel {

namespace {
// These equal the parameter defaults and mean that no value was supplied. The fixed gain needs
// both source values to differ from them, so a source given as exactly 0 LUFS stays with the
// steered gain.
constexpr float kNoSourceLufs = 0.0f;
constexpr float kNoSourcePeak = 99.0f;
// Blocks of 100 ms before the first gain decision.
constexpr int32_t kDecisionBlock = 30;
constexpr double kFirstBoostCapDb = 6.0;
constexpr double kBoostCapDb = 24.0;
constexpr double kRisePerBlock = 1.0058;  // +0.05 dB
constexpr double kGainKeep = 0.9;

// At least one frame, so that rates under 10 Hz still make progress.
int32_t TenthOfASecond(int32_t sample_rate) { return std::max(sample_rate / 10, 1); }
}  // namespace

class LoudNorm::Impl {
 public:
  Impl(int32_t sampleRate, int32_t channels, LoudNorm* owner);
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void setParameter(const std::string& name, float value);
  int32_t process(std::vector<Bus>& buses);

 private:
  void processChunk(kivocore::span<float> interleaved);
  void decideMode();
  void loadParameters();
  void updateGain();
  // Adds the chunk to a block buffer; true when the block completed (and
  // went to the meter).
  bool collect(kivocore::span<const float> chunk, std::vector<float>& block, int32_t& fill,
               int32_t& missing, new_loudnorm::Ebur128Meter& meter);

  const int32_t channels_;
  LoudNorm* const owner_;
  int32_t block_count_ = 0;
  // Must not exceed analysis_frames_, because collect can finish only one block per chunk;
  // interleave_scratch_ also holds just one chunk.
  const int32_t chunk_frames_;
  float target_lufs_ = -16.0f;
  const float target_lra_ = 7.0f;
  const float target_true_peak_ = -1.0f;
  float source_lufs_ = kNoSourceLufs;
  float source_lra_ = 10.0f;
  float source_peak_ = kNoSourcePeak;
  float source_threshold_ = -50.0f;
  float noise_threshold_ = -50.0f;
  bool linear_mode_ = false;
  float linear_gain_ = 1.0f;
  float linear_gain_db_ = 0.0f;
  // 0 while the gain is in its slow rise, 1 once it is steered by loudness; after the first
  // decision it only goes from 0 to 1.
  int32_t above_threshold_ = 0;
  const int32_t analysis_frames_;
  // The fill counters are in samples and the missing counters in frames: fill equals
  // (analysis_frames_ - missing) * channels_.
  int32_t input_fill_ = 0;
  int32_t input_missing_;
  int32_t output_fill_ = 0;
  int32_t output_missing_;
  std::vector<float> input_block_;
  std::vector<float> output_block_;
  float previous_gain_ = 1.0f;
  float current_gain_ = 1.0f;
  new_loudnorm::Ebur128Meter input_meter_;
  new_loudnorm::Ebur128Meter output_meter_;
  CLimiter limiter_;
  std::vector<float> interleave_scratch_;
};

// The initialisers depend on the declaration order: analysis_frames_ must precede the counters and
// blocks sized from it, and input_block_ must precede output_block_.
LoudNorm::Impl::Impl(int32_t sampleRate, int32_t channels, LoudNorm* owner)
    : channels_(channels),
      owner_(owner),
      chunk_frames_(TenthOfASecond(sampleRate)),
      analysis_frames_(TenthOfASecond(sampleRate)),
      input_missing_(analysis_frames_),
      output_missing_(analysis_frames_),
      input_block_(static_cast<size_t>(std::max(channels, 0)) * analysis_frames_, 0.0f),
      output_block_(input_block_.size(), 0.0f),
      input_meter_(static_cast<unsigned int>(std::max(channels, 0)),
                   static_cast<unsigned long>(std::max(sampleRate, 0))),
      output_meter_(static_cast<unsigned int>(std::max(channels, 0)),
                    static_cast<unsigned long>(std::max(sampleRate, 0))),
      interleave_scratch_(static_cast<size_t>(std::max(channels, 0)) * chunk_frames_, 0.0f) {
  loadParameters();
  decideMode();
  limiter_.SetChannels(channels);
  limiter_.SetPreGaindB(0.0f);
  limiter_.SetGate(std::pow(10.0f, target_true_peak_ / 20.0f));
  if (!input_meter_.valid()) {
    log_printf(OSTREL_LOG_ERROR, "Failed to initialize EBU-R128 for input");
  }
  if (!output_meter_.valid()) {
    log_printf(OSTREL_LOG_ERROR, "Failed to initialize EBU-R128 for output");
  }
}

void LoudNorm::Impl::loadParameters() {
  target_lufs_ = owner_->getParameter("target_lufs").getValue();
  source_lufs_ = owner_->getParameter("source_lufs").getValue();
  source_threshold_ = owner_->getParameter("source_threshold").getValue();
  source_lra_ = owner_->getParameter("source_lra").getValue();
  source_peak_ = owner_->getParameter("source_peak").getValue();
  noise_threshold_ = owner_->getParameter("noise_threshold").getValue();
}

// Source -23 LUFS, peak 0.5 and target -16 offer 24, 12 and 7 dB, so the gain is 7 dB, a factor of
// 2.24. With peak 1 the 6 dB of headroom would win.
void LoudNorm::Impl::decideMode() {
  if (source_lufs_ != kNoSourceLufs && source_peak_ != kNoSourcePeak) {
    // The headroom term lets the fixed gain lift the source's peak to 2.0
    // (+6 dBFS); the limiter then holds the output at its gate.
    linear_gain_db_ =
        std::min({24.0f, 20.0f * std::log10(2.0f / source_peak_), target_lufs_ - source_lufs_});
    linear_gain_ = std::pow(10.0f, linear_gain_db_ / 20.0f);
    linear_mode_ = true;
    log_printf(OSTREL_LOG_INFO, "Use linear gain = %fdB", static_cast<double>(linear_gain_db_));
  } else {
    linear_mode_ = false;
    log_printf(OSTREL_LOG_INFO, "Online normalization");
  }
}

void LoudNorm::Impl::setParameter(const std::string& name, float value) {
  // The two arrays are parallel: a name's index picks its field, so an entry added to one needs
  // its partner at the same place in the other.
  float* const fields[] = {&target_lufs_, &source_lufs_,      &source_peak_,
                           &source_lra_,  &source_threshold_, &noise_threshold_};
  const char* const names[] = {"target_lufs", "source_lufs",      "source_peak",
                               "source_lra",  "source_threshold", "noise_threshold"};
  for (size_t i = 0; i < std::size(names); ++i) {
    if (name == names[i]) {
      *fields[i] = value;
      // Decided here rather than at the next chunk, so that the mode's log
      // line is not written on the audio path.
      decideMode();
      return;
    }
  }
  log_printf(OSTREL_LOG_INFO, "No matching parameters %s", name.c_str());
}

int32_t LoudNorm::Impl::process(std::vector<Bus>& buses) {
  if (buses.empty() || !buses[0].audio_buffer) return -1;
  AudioBuffer& audio = *buses[0].audio_buffer;
  const int32_t c = audio.getNumChannels();
  int32_t n = audio.getNumSamples();
  if (c != channels_) {
    log_printf(OSTREL_LOG_ERROR, "LoudNorm process error, channels not match: %d -> %d", channels_,
               c);
    return 1;
  }
  if (c != 1 && c != 2) return 0;

  int32_t pos = 0;
  while (n > 0) {
    const int32_t k = std::min(n, chunk_frames_);
    const size_t samples = static_cast<size_t>(k) * c;
    if (c == 1) {
      processChunk({audio.getChannel(0).data() + pos, samples});
    } else if (buses[0].isInterleaved()) {
      // Interleaved stereo keeps both channels in the first buffer, so the frame offset counts
      // double.
      processChunk({audio.getChannel(0).data() + 2 * static_cast<size_t>(pos), samples});
    } else {
      float* planar[2] = {audio.getChannel(0).data() + pos, audio.getChannel(1).data() + pos};
      interleaveInt32(reinterpret_cast<const void* const*>(planar), interleave_scratch_.data(), k,
                      2);
      processChunk({interleave_scratch_.data(), samples});
      deinterleaveInt32(interleave_scratch_.data(), reinterpret_cast<void* const*>(planar), k, 2);
    }
    pos += k;
    n -= k;
  }
  return 0;
}

// With blocks of 4800 frames and 1000 missing, a chunk of 4800 finishes the block with its first
// 1000 frames; the other 3800 open the next block, which again misses 1000.
bool LoudNorm::Impl::collect(kivocore::span<const float> chunk, std::vector<float>& block,
                             int32_t& fill, int32_t& missing, new_loudnorm::Ebur128Meter& meter) {
  const int32_t k = static_cast<int32_t>(chunk.size() / channels_);
  if (k < missing) {
    std::copy(chunk.begin(), chunk.end(), block.begin() + fill);
    fill += k * channels_;
    missing -= k;
    return false;
  }
  const size_t head = static_cast<size_t>(missing) * channels_;
  std::copy(chunk.begin(), chunk.begin() + head, block.begin() + fill);
  // The meter must read the block before the rest of the chunk overwrites its start.
  meter.addFrames(block);
  std::copy(chunk.begin() + head, chunk.end(), block.begin());
  const int32_t rest = k - missing;
  fill = rest * channels_;
  // Stays at least 1, as a chunk is no longer than a block and at least one frame was missing.
  missing = analysis_frames_ - rest;
  return true;
}

void LoudNorm::Impl::processChunk(kivocore::span<float> x) {
  const int32_t k = static_cast<int32_t>(x.size() / channels_);
  if (linear_mode_) {
    for (float& v : x) v *= linear_gain_;
    limiter_.ProcessInterleaved(x, x);
    return;
  }

  // The input is metered before it is scaled, so the decision rests on the source itself and takes
  // effect within this chunk.
  if (collect(x, input_block_, input_fill_, input_missing_, input_meter_)) updateGain();
  for (int32_t j = 0; j < k; ++j) {
    const float g = previous_gain_ + (current_gain_ - previous_gain_) * static_cast<float>(j) /
                                         static_cast<float>(k);
    for (int32_t ch = 0; ch < channels_; ++ch) x[static_cast<size_t>(j) * channels_ + ch] *= g;
  }
  // Ends the ramp, so that chunks before the next decision run at a constant gain.
  previous_gain_ = current_gain_;
  limiter_.ProcessInterleaved(x, x);
  // Metered after the limiter, so that updateGain can tell when the real output has passed the
  // target.
  collect(x, output_block_, output_fill_, output_missing_, output_meter_);
}

// A refused meter reads minus infinity, which keeps the gain at unity.
void LoudNorm::Impl::updateGain() {
  const double integrated = input_meter_.global();
  const double short_term = input_meter_.shortTerm();
  const double relative = input_meter_.relativeThreshold();
  const double target = target_lufs_;
  const double source_threshold = source_threshold_;
  const double noise_threshold = noise_threshold_;
  ++block_count_;
  // The short-term loudness covers 3 s, which thirty 100 ms blocks just fill; until then the
  // steered gain stays at 1.
  if (block_count_ < kDecisionBlock) return;

  if (block_count_ == kDecisionBlock) {
    previous_gain_ = current_gain_;
    double delta = 0.0;
    if (short_term < source_threshold) {
      above_threshold_ = 0;
      if (short_term > noise_threshold) delta = target - static_cast<double>(source_lufs_);
    } else {
      above_threshold_ = 1;
      if (short_term > noise_threshold) delta = target - short_term;
    }
    // With target -16, a short-term loudness of -20 gives +4 dB, a gain of 1.58; -30 would give 14
    // dB and is capped at 6; -10 gives -6 dB, a gain of 0.5.
    current_gain_ = static_cast<float>(std::pow(10.0, std::min(kFirstBoostCapDb, delta) / 20.0));
    return;
  }

  previous_gain_ = current_gain_;
  double g = 1.0;
  // Slow rise: the gain grows by 0.5 dB per second while the source is above its threshold and
  // drops to 1 otherwise. Once the output exceeds the target, the steering below can begin in this
  // same call.
  if (above_threshold_ == 0) {
    if (short_term > source_threshold) g = current_gain_ * kRisePerBlock;
    if (output_meter_.shortTerm() > target) above_threshold_ = 1;
  }
  // Pauses and noise are not steered: the gain becomes g, which is 1 unless the slow rise has just
  // set it.
  if (relative > short_term || short_term <= noise_threshold || above_threshold_ == 0) {
    current_gain_ = static_cast<float>(g);
    return;
  }
  const double half_range = static_cast<double>(target_lra_) / 2.0;
  // A passage may keep up to 3.5 LU of its distance from the integrated loudness. With target -16,
  // short-term -20 and integrated -22, h is 2 and the aim is 4 + 2 = 6 dB, a factor of 1.995; a
  // gain of 1 then moves to 0.9 + 0.1995, about 1.10.
  const double e = short_term - integrated;
  const double h = std::fabs(e) < half_range ? e : (e < 0.0 ? -half_range : half_range);
  const double aim = std::pow(10.0, std::min(kBoostCapDb, target - short_term + h) / 20.0);
  current_gain_ = static_cast<float>(kGainKeep * current_gain_ + (1.0 - kGainKeep) * aim);
}

// Impl reads this object's parameters in its constructor, so impl_ must stay declared after them.
LoudNorm::LoudNorm(int32_t sampleRate, int32_t channels)
    : impl_(std::make_shared<Impl>(sampleRate, channels, this)) {}

LoudNorm::~LoudNorm() = default;

void LoudNorm::setParameter(const std::string& name, float value) {
  // NaN or infinite settings, or a negative peak, would turn the gain and so
  // the audio into NaN.
  if (!std::isfinite(value) || (name == "source_peak" && value < 0.0f)) {
    log_printf(OSTREL_LOG_ERROR, "LoudNorm: invalid value %f for %s, ignored",
               static_cast<double>(value), name.c_str());
    return;
  }
  Effect::setParameter(name, value);
  impl_->setParameter(name, value);
}

int32_t LoudNorm::process(std::vector<Bus>& buses) {
  makeBusesFinite(buses);
  const int32_t r = impl_->process(buses);
  if (r != 0) return r;
  return buses[0].audio_buffer->getNumSamples();
}

std::unique_ptr<Effect> createLoudNorm(int32_t sampleRate, int32_t channels) {
  if (channels != 1 && channels != 2) {
    log_printf(OSTREL_LOG_ERROR, "online_loudnorm handles 1 or 2 channels, not %d", channels);
    return nullptr;
  }
  return std::make_unique<LoudNorm>(sampleRate, channels);
}

}  // namespace ostrel
