/*
 * Scores three-second units of a song with a single network call and turns the scores into one
 * start time. Forward counts the whole units, cuts the mel frames into equal groups, adds the
 * table from BuildPositionEncoding and hands everything to RunNetwork, which lets only complete,
 * finite scores through. Those are then searched with prefix sums for the best stretch.
 * SettingsUsable guards both Init and Forward, because the constructor stores its values unchecked
 * and the divisions and buffer sizes depend on them.
 */
#include "kivo_engine/src/models/tf/thumbnail_model_tf.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/shape_utils.h"
#include "kivo_engine/src/models/music/music_input.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

// Seconds per scored unit.
constexpr int64_t kUnitSeconds = 3;
// The data type code of the unit-count input: one 32-bit integer.
constexpr int32_t kDataTypeInt32 = 1;

}  // namespace

ThumbnailModelTf::ThumbnailModelTf(
    const std::string& model_path, int fft_len, int frame_shift, int window_len, int pad_type,
    int window_type, int sample_rate, int mel_dim, const std::string& input_node_name,
    const std::string& input_pos_name, const std::string& input_node_wav_name,
    const std::string& output_node_name, int target_length, float shift_secs, int position_dim,
    const std::vector<int>& input_dims, float max_value, float alpha, float beta, float epsilon,
    float fmin, float fmax, bool duplicate) {
  mel_.max_value = max_value;
  mel_.alpha = alpha;
  mel_.beta = beta;
  mel_.epsilon = epsilon;
  mel_.fmin = fmin;
  mel_.fmax = fmax;
  mel_.duplicate = duplicate;
  // On a failed read the members set below keep their defaults, while the mel values above already
  // hold the arguments.
  if (!LoadModelFile(model_path)) return;
  frame_ = {fft_len,  frame_shift, window_len == 0 ? fft_len : window_len,
            pad_type, window_type, sample_rate};
  mel_.mel_dim = mel_dim;
  input_node_name_ = input_node_name;
  input_pos_name_ = input_pos_name;
  input_node_wav_name_ = input_node_wav_name;
  output_node_name_ = output_node_name;
  target_length_ = target_length;
  shift_secs_ = shift_secs;
  position_dim_ = position_dim;
  input_dims_ = input_dims;
}

int ThumbnailModelTf::Init(const SubmodelPack& pack) {
  int status = 0;
  if (!InitBase(pack, &status)) return 0;
  const ParamParser& p = *params_;
  frame_.fft_len = p.GetInt("fft_len", 2048);
  frame_.pad_type = p.GetInt("pad_type", 1);
  frame_.frame_shift = p.GetInt("frame_shift", 512);
  // The window follows the transform length just read, so fft_len has to come first.
  frame_.window_len = p.GetInt("window_len", frame_.fft_len);
  frame_.window_type = p.GetInt("window_type", 1);
  frame_.sample_rate = p.GetInt("sample_rate", 22050);
  mel_.mel_dim = p.GetInt("mel_dim", 128);
  input_node_name_ = p.GetString("input_node_name", "");
  input_pos_name_ = p.GetString("input_pos_name", "");
  input_node_wav_name_ = p.GetString("input_node_wav_name", "");
  output_node_name_ = p.GetString("output_node_name", "");
  target_length_ = p.GetInt("target_length", 30);
  shift_secs_ = p.GetFloat("shift_secs", 6.0f);
  position_dim_ = p.GetInt("position_dim", 256);
  input_dims_ = p.GetVector<int>("input_dims", {1, 1});
  mel_.fmin = p.GetFloat("fmin", 0.0f);
  mel_.fmax = p.GetFloat("fmax", 0.0f);
  mel_.max_value = p.GetFloat("max_value", -1.0f);
  mel_.alpha = p.GetFloat("alpha", 1.0f);
  mel_.beta = p.GetFloat("beta", 10000.0f);
  mel_.epsilon = p.GetFloat("epsilon", 0.0001f);
  mel_.duplicate = p.GetBool("duplicate", true);
  // The minimum values are tested before the upper bounds, and this test logs its own reason.
  if (!SettingsUsable()) return kMusicBadRequest;
  // Every three seconds of input add a row of position_dim values.
  return SettingsBounds("ThumbnailModelTf")
      .Frame(frame_.fft_len, frame_.window_len, frame_.frame_shift, mel_.mel_dim)
      .SampleRate(frame_.sample_rate)
      .AtMost("position_dim", position_dim_, model_bounds::kMaxBands)
      .Status();
}

// Only the first reason found is kept, so a bad configuration gives one log line however many
// settings are wrong. The frame settings come first as Forward divides by the sample rate.
bool ThumbnailModelTf::SettingsUsable() const {
  const char* why = nullptr;
  if (frame_.fft_len < 1 || frame_.frame_shift < 1 || frame_.sample_rate < 1 || mel_.mel_dim < 1) {
    why = "fft_len, frame_shift, sample_rate and mel_dim must be at least 1";
  } else if (target_length_ < 1 || !std::isfinite(shift_secs_)) {
    why = "target_length must be at least 1 s and shift_secs finite";
  } else if (position_dim_ < 2 || position_dim_ % 2 != 0) {
    why = "position_dim must be even and at least 2";
  } else if (input_dims_.size() < 2 || input_dims_[0] != 1 || input_dims_[1] != 1) {
    // The buffers hold one position table and one count.
    why = "input_dims must be 1 1";
  }
  if (why == nullptr) return true;
  KIVO_LOG(kLogError) << "Invalid ThumbnailModelTf settings: " << why << " (fft_len "
                      << frame_.fft_len << ", frame_shift " << frame_.frame_shift
                      << ", sample_rate " << frame_.sample_rate << ", mel_dim " << mel_.mel_dim
                      << ", target_length " << target_length_ << ", position_dim " << position_dim_
                      << ", input_dims of " << input_dims_.size() << " values).\n";
  return false;
}

// The row loop starts at 1, so row 0 keeps its zeros instead of the cosine's 1. For width 4, row 1
// has divisors 1 and 100 and holds about 0.841, 0.540, 0.010 and 1.000. The power is computed in
// double and narrowed afterwards.
std::vector<float> ThumbnailModelTf::BuildPositionEncoding(int64_t units, int width) {
  std::vector<float> table(static_cast<size_t>(units * width), 0.0f);
  for (int64_t i = 1; i < units; ++i) {
    float* row = table.data() + i * width;
    for (int j = 0; j + 1 < width; j += 2) {
      const float d = static_cast<float>(
          std::pow(10000.0, static_cast<double>((j / 2) * 2) / static_cast<double>(width)));
      const float a = static_cast<float>(i) / d;
      row[j] = std::sin(a);
      row[j + 1] = std::cos(a);
    }
  }
  return table;
}

// The three inputs must agree on the unit count: 33 units with the default position width give a
// position shape of 1 x 33 x 256, a mel shape starting with 33 and a count of 33. The scores
// argument is written only on success.
int ThumbnailModelTf::RunNetwork(const std::vector<float>& mel, int64_t units,
                                 int64_t frames_per_unit, const std::vector<float>& positions,
                                 std::vector<float>* scores) {
  // The tensor takes a pointer to this local, so it has to stay in scope until the network call
  // has returned.
  const int32_t count = static_cast<int32_t>(units);
  std::vector<NamedTensor> inputs;
  inputs.emplace_back(input_node_name_,
                      std::vector<int64_t>{units, frames_per_unit, int64_t{mel_.mel_dim}},
                      mel.data(), kDataTypeFloat);
  inputs.emplace_back(input_pos_name_,
                      std::vector<int64_t>{input_dims_[0], units, int64_t{position_dim_}},
                      positions.data(), kDataTypeFloat);
  inputs.emplace_back(input_node_wav_name_, std::vector<int64_t>{input_dims_[1]}, &count,
                      kDataTypeInt32);
  std::vector<std::vector<float>> answer;
  const int status = decoder_->Forward(inputs, {output_node_name_}, &answer);
  if (status != 0) return status;
  const size_t got = answer.empty() ? 0 : answer[0].size();
  // More scores than units are accepted; fewer would let the per-second loop in Forward read past
  // the end.
  if (got < static_cast<size_t>(units)) {
    KIVO_LOG(kLogError) << "Invalid output length: " << got << ", expected at least " << units
                        << " unit scores.\n";
    return kMusicBadOutputLength;
  }
  // One NaN would spread through every later prefix sum, and comparisons with NaN are false, so
  // the search would pass over those stretches without a word.
  for (float v : answer[0]) {
    if (!std::isfinite(v)) {
      KIVO_LOG(kLogError) << "Invalid output: the network answered a non-finite score.\n";
      return kMusicBadOutputLength;
    }
  }
  *scores = std::move(answer[0]);
  return 0;
}

int ThumbnailModelTf::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                              BaseContext* /*context*/) {
  const int opening = CheckForward(inputs, EmptyInputMessage());
  if (opening != 0) return opening;
  // Tested again here since a model made by the constructor or by default has not been through
  // Init.
  if (!SettingsUsable()) return kMusicBadRequest;
  MusicSamples samples;
  if (!ReadMusicSamples(inputs[0], &samples)) return kMusicNoEnoughAudio;
  // Both divisions round down: 65.9 seconds of audio count as 65 seconds and 21 units, which cover
  // 63 seconds.
  const int64_t seconds = samples.count / frame_.sample_rate;
  const int64_t units = seconds / kUnitSeconds;
  if (units < 1) {
    KIVO_LOG(kLogError) << "No enough audio length.\n";
    return kMusicNoEnoughAudio;
  }

  std::vector<float> mel;
  int64_t frames_per_unit = 0;
  {
    MelFeature feature(frame_.fft_len, frame_.frame_shift, frame_.window_len, frame_.pad_type,
                       frame_.window_type, frame_.sample_rate, mel_);
    feature.Process(samples.data, samples.count);
    const MatrixFloat& m = feature.Output();
    const int64_t rows = m.NumRows();
    // Rows are shared out evenly: 2800 rows over 21 units give 133 each, so 2793 rows are used and
    // the last 7 dropped. Fewer rows than units give 0 and are refused below.
    frames_per_unit = rows / units;
    if (frames_per_unit < 1 || m.NumCols() != mel_.mel_dim) {
      KIVO_LOG(kLogError) << "No mel outputs.\n";
      return kMusicNoEnoughAudio;
    }
    // The buffer first has room for every row because the whole matrix is written; the surplus
    // rows are cut off afterwards.
    mel.assign(static_cast<size_t>(rows * m.NumCols()), 0.0f);
    m.WriteToBuffer(mel.data());
    // Only whole units go to the network.
    mel.resize(static_cast<size_t>(units * frames_per_unit * m.NumCols()));
  }
  const std::vector<float> positions = BuildPositionEncoding(units, position_dim_);
  std::vector<float> scores;
  const int status = RunNetwork(mel, units, frames_per_unit, positions, &scores);
  if (status != 0) return status;

  // Starting from 0 means that scores which are all zero or negative leave top at 0, which the
  // test below refuses before it could become a divisor.
  float top = 0.0f;
  for (float v : scores) top = std::max(top, v);
  // Scores are taken relative to the best; with none above 0 there is no
  // best to choose.
  if (!(top > 0.0f)) {
    KIVO_LOG(kLogError) << "No positive unit score to choose a thumbnail from.\n";
    return kMusicNoEnoughAudio;
  }
  // Dividing by a positive number keeps the order of the scores and makes the largest one 1;
  // negative scores stay negative.
  for (float& v : scores) v /= top;

  // Each unit's score fills its three seconds; the seconds after the last
  // whole unit score 0. Prefix sums give every stretch's total.
  std::vector<float> cum(static_cast<size_t>(seconds), 0.0f);
  float running = 0.0f;
  for (int64_t j = 0; j < seconds; ++j) {
    // The bound keeps the index inside the whole units. With 65 seconds and 21 units, second 62
    // reads score 20, while seconds 63 and 64 only repeat the running total.
    if (j < kUnitSeconds * units) running += scores[static_cast<size_t>(j / kUnitSeconds)];
    cum[static_cast<size_t>(j)] = running;
  }
  const int64_t length = target_length_;
  int64_t best = 0;
  // A song shorter than the thumbnail has only the start at 0.
  if (seconds >= length) {
    // Stretch sums can be negative, so the search must start below any finite value for the first
    // stretch to be taken.
    float best_sum = -std::numeric_limits<float>::infinity();
    // The last start still leaves a full stretch: 65 seconds and a length of 30 allow starts 0 to
    // 35.
    for (int64_t i = 0; i + length <= seconds; ++i) {
      // The total up to the stretch's last second, less the total before its first: for start 10
      // and length 30, cum[39] - cum[9] covers seconds 10 to 39. Start 0 has nothing before it,
      // and index -1 must not be read.
      const float sum =
          i == 0 ? cum[static_cast<size_t>(length - 1)]
                 : cum[static_cast<size_t>(i + length - 1)] - cum[static_cast<size_t>(i - 1)];
      // The strict comparison keeps the earliest of equally good stretches.
      if (sum > best_sum) {
        best_sum = sum;
        best = i;
      }
    }
  }
  // With the default shift a best start of 40 becomes 34, while a best start of 4 would become -2
  // and is raised to 0 below.
  float start = static_cast<float>(best) - shift_secs_;
  if (!(start > 0.0f)) start = 0.0f;
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({1}), 0, &start);
  return 0;
}

}  // namespace kivo
