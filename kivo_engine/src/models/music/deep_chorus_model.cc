/*
 * Finds the chorus sections of a song from mono samples. Forward pads and level-normalises the
 * signal, turns it into mel frames between 0 and 1, max-pools them in time, sends overlapping
 * windows of pooled rows to the network in batches and hands the joined answers to PostProcess.
 * The order is fixed, since a stage relies on what the one before guarantees, such as at least
 * context_window frames for the windowing. Settings come from Init, the long constructor or the
 * defaults, and Forward checks them again because a constructor has no status to return.
 */
#include "kivo_engine/src/models/music/deep_chorus_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/common/audio_helpers.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/time_profiler.h"
#include "kivo_engine/src/models/music/music_input.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

// 20 log10(e): with it the natural log of a magnitude gives decibels.
const float kAmplitudeDbAlpha = static_cast<float>(20.0 * std::log10(std::exp(1.0)));

// Pooled frames per window; 0 for a stride the settings check refuses.
int WindowFrames(int context_window, int sub_sample_stride) {
  // Runs before SettingsUsable has seen the stride, so a stride of 0 must not divide here. The
  // remainder is dropped: 600 / 6 and 605 / 6 both give 100 pooled frames.
  return sub_sample_stride > 0 ? context_window / sub_sample_stride : 0;
}

void LogDurations(const TimeProfiler& profiler) {
  std::ostringstream durations;
  profiler.PrintDurations(durations);
  KIVO_LOG(kLogInfo) << durations.str();
}

}  // namespace

DeepChorusModel::DeepChorusModel(const std::string& model_path, const std::string& input_node_name,
                                 const std::string& output_node_embed_name,
                                 const std::string& output_node_prob_name, int fft_len,
                                 int frame_shift, int window_len, int pad_type, int window_type,
                                 int sample_rate, int mel_dim, int num_tasks, int batch_size,
                                 int context_window, int sub_sample_stride, int context_stride,
                                 int num_chorus_top, int num_thumbnail_top, float max_value,
                                 float alpha, float beta, float epsilon, float fmin, float fmax,
                                 float ref_db, float min_db)
    : input_node_name_(input_node_name),
      output_node_embed_name_(output_node_embed_name),
      output_node_prob_name_(output_node_prob_name),
      frame_{fft_len, frame_shift, window_len, pad_type, window_type, sample_rate},
      mel_{mel_dim, max_value, alpha, beta, epsilon, fmin, fmax, false, 0, true, true, false, true},
      num_tasks_(num_tasks),
      batch_size_(batch_size),
      context_window_(context_window),
      sub_sample_stride_(sub_sample_stride),
      window_frames_(WindowFrames(context_window, sub_sample_stride)),
      context_stride_(context_stride),
      num_chorus_top_(num_chorus_top),
      num_thumbnail_top_(num_thumbnail_top),
      ref_db_(ref_db),
      min_db_(min_db) {
  // The load stands first in the condition, so it runs whatever window_len is; after a failed load
  // a window_len of 0 stays 0.
  if (LoadModelFile(model_path) && frame_.window_len == 0) frame_.window_len = frame_.fft_len;
}

namespace {
// The longest frame, as the feature layer's.
constexpr int kMaxFrameLen = 1 << 20;
}  // namespace

int DeepChorusModel::Init(const SubmodelPack& pack) {
  int status = 0;
  if (!InitBase(pack, &status)) return 0;
  const ParamParser& p = *params_;
  input_node_name_ = p.GetString("input_node_name", "");
  output_node_embed_name_ = p.GetString("output_node_embed_name", "");
  output_node_prob_name_ = p.GetString("output_node_prob_name", "");
  frame_.fft_len = p.GetInt("fft_len", 2048);
  frame_.frame_shift = p.GetInt("frame_shift", 1024);
  frame_.window_len = p.GetInt("window_len", frame_.fft_len);
  frame_.pad_type = p.GetInt("pad_type", 1);
  frame_.window_type = p.GetInt("window_type", 1);
  frame_.sample_rate = p.GetInt("sample_rate", 32000);
  mel_.mel_dim = p.GetInt("mel_dim", 96);
  num_tasks_ = p.GetInt("num_tasks", 2);
  batch_size_ = p.GetInt("batch_size", 256);
  context_window_ = p.GetInt("context_window", 600);
  sub_sample_stride_ = p.GetInt("sub_sample_stride", 6);
  // Derived from the two values just read, so it has to be renewed whenever either of them
  // changes; BuildContextWindows and RunBatches use it as the window length.
  window_frames_ = WindowFrames(context_window_, sub_sample_stride_);
  context_stride_ = p.GetInt("context_stride", 5);
  num_chorus_top_ = p.GetInt("num_chorus_top", 6);
  num_thumbnail_top_ = p.GetInt("num_thumbnail_top", 6);
  mel_.max_value = p.GetFloat("max_value", 1e-5f);
  mel_.alpha = p.GetFloat("alpha", kAmplitudeDbAlpha);
  mel_.beta = p.GetFloat("beta", 1.0f);
  mel_.epsilon = p.GetFloat("epsilon", 0.0f);
  mel_.fmin = p.GetFloat("fmin", 0.0f);
  mel_.fmax = p.GetFloat("fmax", 0.0f);
  ref_db_ = p.GetFloat("ref_db", 20.0f);
  min_db_ = p.GetFloat("min_db", -115.0f);
  // Goes before the bounds check, so that the products below are made of factors of at least 1 and
  // a refused set is logged once.
  if (!SettingsUsable()) return kMusicBadRequest;
  // One window of pooled frames every context_stride pooled frames, the
  // windows sent batch_size at a time.
  const int64_t window_values = model_bounds::Product({window_frames_, mel_.mel_dim});
  // With the defaults a window holds 100 x 96 = 9600 values, a new window starts every 5 x 6 x
  // 1024 = 30720 samples, and a full batch is 256 x 9600 = 2457600 values.
  return SettingsBounds("DeepChorusModel")
      .Frame(frame_.fft_len, frame_.window_len, frame_.frame_shift, mel_.mel_dim)
      .AtMost("context_window", context_window_, model_bounds::kMaxChunkFrames)
      .Runs("context window values", window_values,
            "context_stride x sub_sample_stride x frame_shift",
            model_bounds::Product({context_stride_, sub_sample_stride_, frame_.frame_shift}))
      .AtMost("batch_size x context window values",
              model_bounds::Product({batch_size_, window_values}),
              model_bounds::kMaxNetworkValues)
      .Status();
}

float DeepChorusModel::frame_period() const {
  // The cast to double comes before the division, which in integers would give 0. The defaults
  // give 1024 / 32000 x 6 = 0.192 s.
  return static_cast<float>(static_cast<double>(frame_.frame_shift) / frame_.sample_rate *
                            sub_sample_stride_);
}

// Only the first rule broken is reported. Both Init and Forward call this, and the later stages
// divide by these settings and size their buffers from them without further tests.
bool DeepChorusModel::SettingsUsable() const {
  const char* why = nullptr;
  if (frame_.fft_len < 1 || frame_.frame_shift < 1 || frame_.sample_rate < 1 || mel_.mel_dim < 1) {
    why = "fft_len, frame_shift, sample_rate and mel_dim must be at least 1";
  } else if (frame_.fft_len < frame_.frame_shift) {
    // PadAndNormalise lengthens the signal by fft_len / frame_shift whole hops, which would be 0
    // here.
    why = "fft_len below frame_shift leaves no margin to pad";
  } else if (frame_.fft_len > kMaxFrameLen || frame_.window_len > kMaxFrameLen) {
    // The padding alone is an fft_len of samples: a frame no audio model
    // uses would ask for gigabytes.
    why = "fft_len and window_len must be at most 1048576";
  } else if (batch_size_ < 1 || sub_sample_stride_ < 1 || context_stride_ < 1) {
    why = "batch_size, sub_sample_stride and context_stride must be at least 1";
  } else if (window_frames_ < 1) {
    why = "context_window holds no pooled frame";
  } else if (context_stride_ > window_frames_ + 1) {
    // The last window starts at most context_stride - 1 rows after pooled_count - window_frames,
    // so it ends at or before pooled_count + context_stride - 1. BuildContextWindows adds
    // window_frames zero rows, which cover that end as long as the stride is no more than
    // window_frames + 1.
    why = "context_stride more than one past the window would read past the frames";
  } else if (num_tasks_ < 2) {
    why = "num_tasks below 2 leaves no boundary curve";
  } else if (!(min_db_ < 0.0f) || !std::isfinite(ref_db_)) {
    // The negated comparison also refuses a NaN min_db. A min_db of 0 would make the range that
    // NormalisedMel divides by 0.
    why = "min_db must be a negative level and ref_db finite";
  }
  if (why == nullptr) return true;
  KIVO_LOG(kLogError) << "Invalid DeepChorusModel settings: " << why << " (fft_len "
                      << frame_.fft_len << ", frame_shift " << frame_.frame_shift
                      << ", sample_rate " << frame_.sample_rate << ", mel_dim " << mel_.mel_dim
                      << ", batch_size " << batch_size_ << ", context_window " << context_window_
                      << ", sub_sample_stride " << sub_sample_stride_ << ", context_stride "
                      << context_stride_ << ", num_tasks " << num_tasks_ << ", min_db " << min_db_
                      << ").\n";
  return false;
}

int DeepChorusModel::PadAndNormalise(const float* samples, int count,
                                     std::vector<float>* padded) const {
  // The reflection needs a second sample to mirror.
  if (count < 2) {
    KIVO_LOG(kLogError) << "No enough audio length.\n";
    return kMusicNoEnoughAudio;
  }
  const int64_t hop = frame_.frame_shift;
  // Both terms are rounded down to whole hops: 100000 samples with the defaults give (97 + 2) x
  // 1024 = 101376. Because hop has 64 bits, a length beyond int is computed correctly and caught
  // by the next test instead of wrapping.
  const int64_t length = (count / hop + frame_.fft_len / hop) * hop;
  if (length > std::numeric_limits<int>::max()) {
    KIVO_LOG(kLogError) << "Padded input of " << length
                        << " samples is longer than the front end takes.\n";
    return kMusicNoEnoughAudio;
  }
  padded->assign(static_cast<size_t>(length), 0.0f);
  ReflectPad(samples, padded->data(), count, static_cast<int>(length));
  float peak = 0.0f;
  for (float v : *padded) {
    // Has to be tested apart from the peak: std::max keeps the old peak when it meets a NaN, so
    // the NaN would pass unnoticed, and an infinite peak would turn the finite samples into 0.
    if (!std::isfinite(v)) {
      KIVO_LOG(kLogError) << "Input holds non-finite samples.\n";
      return kMusicNoEnoughAudio;
    }
    peak = std::max(peak, std::fabs(v));
  }
  // A silent input has no level to bring to full scale.
  if (peak == 0.0f) {
    KIVO_LOG(kLogError) << "Silent input: no level to normalise.\n";
    return kMusicNoEnoughAudio;
  }
  // The loudest sample ends at 0.999 in magnitude; with a peak of 0.5, a sample of -0.25 becomes
  // -0.4995. The earlier return for a peak of 0 keeps this division defined.
  for (float& v : *padded) v = static_cast<float>(static_cast<double>(v / peak) * 0.999);
  return 0;
}

int DeepChorusModel::NormalisedMel(const std::vector<float>& padded, std::vector<float>* frames,
                                   int64_t* frame_count) const {
  MelFeature feature(frame_.fft_len, frame_.frame_shift, frame_.window_len, frame_.pad_type,
                     frame_.window_type, frame_.sample_rate, mel_);
  feature.Process(padded.data(), static_cast<int>(padded.size()));
  const MatrixFloat& mel = feature.Output();
  const int64_t bands = mel_.mel_dim;
  // The loop below asks for a column for each of mel_dim bands, so a matrix with another band
  // count must not get there.
  if (mel.NumRows() == 0 || mel.NumCols() != bands) {
    KIVO_LOG(kLogError) << "No mel outputs.\n";
    return kMusicNoEnoughAudio;
  }
  // The reflected margin gives one frame past the padded length's last hop.
  const int64_t used =
      std::min<int64_t>(mel.NumRows(), static_cast<int64_t>(padded.size()) / frame_.frame_shift);
  // A short song is filled up to one full window: 99 frames become 600, the last 501 left at 0,
  // the same value as the quietest level. BuildContextWindows needs this minimum for its window
  // count.
  const int64_t count = std::max<int64_t>(context_window_, used);
  frames->assign(static_cast<size_t>(count * bands), 0.0f);
  const float range = -min_db_;
  // The matrix is read a band at a time but written frame after frame, band b of frame f at f *
  // bands + b, because pooling and windowing copy whole frames.
  for (int64_t b = 0; b < bands; ++b) {
    const float* column = mel.ColumnPtr(b);
    for (int64_t f = 0; f < used; ++f) {
      // With the defaults the levels from -95 to 20 dB map onto 0 to 1: a level of -40 dB gives
      // (-40 - 20 + 115) / 115, about 0.478.
      double v = (column[f] - ref_db_ - min_db_) / range;
      // Clipped to [0, 1]; a NaN (from a log of nothing scaled by 0) reads 0.
      if (!(v >= 0.0)) {
        v = 0.0;
      } else if (v > 1.0) {
        v = 1.0;
      }
      (*frames)[static_cast<size_t>(f * bands + b)] = static_cast<float>(v);
    }
  }
  *frame_count = count;
  return 0;
}

// Pools the frames and counts the windows, rounding up so that the last pooled rows are covered
// too. With the defaults, 1000 frames give 167 pooled rows and (167 - 1 + 5 - 100) / 5 + 1 = 15
// windows; the last one starts at row 70 and ends with 3 zero rows. The windows are not copied out
// here: RunBatches cuts them from the pooled rows.
void DeepChorusModel::BuildContextWindows(const std::vector<float>& frames, int64_t frame_count,
                                          std::vector<float>* pooled, int64_t* windows) const {
  const int64_t bands = mel_.mel_dim;
  const int64_t stride = sub_sample_stride_;
  const int64_t span = window_frames_;
  // Rounds up, so a remainder gets a row of its own: 601 frames with a stride of 6 give 101 rows,
  // the last made of a single frame.
  const int64_t pooled_count = (frame_count - 1) / stride + 1;
  // Zero rows past the last pooled frame: the last window may reach one
  // stride into them.
  pooled->assign(static_cast<size_t>((pooled_count + span) * bands), 0.0f);
  for (int64_t r = 0; r < pooled_count; ++r) {
    float* row = pooled->data() + r * bands;
    const int64_t first = r * stride;
    const int64_t last = std::min(first + stride, frame_count);
    // The row starts as the group's first frame, so the maximum needs no start value and a group
    // of one frame is complete at once.
    std::copy_n(frames.data() + first * bands, bands, row);
    for (int64_t f = first + 1; f < last; ++f) {
      const float* frame = frames.data() + f * bands;
      for (int64_t b = 0; b < bands; ++b) {
        if (frame[b] > row[b]) row[b] = frame[b];
      }
    }
  }
  // frame_count >= context_window makes pooled_count >= span.
  *windows = (pooled_count - 1 + context_stride_ - span) / context_stride_ + 1;
}

int DeepChorusModel::RunBatches(const std::vector<float>& pooled, int64_t count,
                                std::vector<float>* probs) {
  TimeProfiler profiler;
  KIVO_LOG(kLogInfo) << "Total batch = " << count << "\n";
  const int64_t bands = mel_.mel_dim;
  const int64_t window_values = int64_t{window_frames_} * bands;
  const int64_t hop_values = int64_t{context_stride_} * bands;
  const std::vector<std::string> names = {output_node_prob_name_};
  // One batch of windows laid out window after window; the windows overlap
  // in the pooled rows, so each is copied once, when its batch is sent.
  std::vector<float> batch(
      static_cast<size_t>(std::min<int64_t>(batch_size_, count) * window_values));
  std::vector<std::vector<float>> answer;
  probs->clear();
  int64_t per_window = -1;
  for (int64_t first = 0; first < count; first += batch_size_) {
    // The last batch may be smaller: 600 windows go out as 256, 256 and 88. The shape sent starts
    // with this number, so windows left in the buffer from the batch before are not part of the
    // input.
    const int64_t f = std::min<int64_t>(batch_size_, count - first);
    for (int64_t j = 0; j < f; ++j) {
      // Window first + j begins context_stride pooled rows after its predecessor, 5 x 96 = 480
      // values with the defaults, while in the batch it takes a full 9600.
      std::copy_n(pooled.data() + (first + j) * hop_values, window_values,
                  batch.data() + j * window_values);
    }
    profiler.AddAnchor("Prologue");
    // Only the probability node is requested; the embedding node's name is stored but plays no
    // part in the run.
    const int status = CallNetworkJoined(input_node_name_, batch.data(),
                                         {f, window_frames_, mel_.mel_dim}, 0, names, &answer);
    if (status != 0) return status;
    profiler.AddAnchor("Infer");
    // Every batch must answer the same number of values for each window,
    // or the windows' curves could not be told apart.
    const size_t got = answer.empty() ? 0 : answer[0].size();
    // The first batch sets the count for all later ones. If 256 windows answer 51200 values, that
    // is 200 per window, or 100 for each of two tasks, and a last batch of 88 must answer 17600.
    if (per_window < 0) per_window = static_cast<int64_t>(got) / f;
    // The product also catches a remainder the division dropped. An empty answer counts as 0
    // values and fails here, since num_tasks is at least 2, so answer[0] exists below.
    if (per_window < num_tasks_ || static_cast<int64_t>(got) != per_window * f) {
      KIVO_LOG(kLogError) << "Invalid output length: " << got << " for " << f
                          << " windows, expected at least " << num_tasks_
                          << " values per window and the same count for every window.\n";
      return kMusicBadOutputLength;
    }
    for (float v : answer[0]) {
      if (!std::isfinite(v)) {
        KIVO_LOG(kLogError) << "Invalid output: the network answered a non-finite value.\n";
        return kMusicBadOutputLength;
      }
    }
    // Appended in window order, the layout PostProcess expects.
    probs->insert(probs->end(), answer[0].begin(), answer[0].end());
  }
  LogDurations(profiler);
  return 0;
}

int DeepChorusModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                             BaseContext* /*context*/) {
  const int opening = CheckForward(inputs, EmptyInputMessage());
  if (opening != 0) return opening;
  // Needed even after a successful Init has checked the same rules, because an object made by the
  // long constructor reaches this point with its settings untested.
  if (!SettingsUsable()) return kMusicBadRequest;
  MusicSamples samples;
  if (!ReadMusicSamples(inputs[0], &samples)) return kMusicNoEnoughAudio;
  TimeProfiler profiler;

  int64_t count = 0;
  std::vector<float> pooled;
  {
    std::vector<float> padded;
    int status = PadAndNormalise(samples.data, samples.count, &padded);
    if (status != 0) return status;
    std::vector<float> frames;
    int64_t frame_count = 0;
    status = NormalisedMel(padded, &frames, &frame_count);
    if (status != 0) return status;
    // Assigning a fresh vector gives the memory back, which clear() would not do; the samples are
    // no longer needed once the mel frames exist. The frames themselves go at the end of the
    // block, before the network runs.
    padded = std::vector<float>();
    BuildContextWindows(frames, frame_count, &pooled, &count);
  }
  profiler.AddAnchor("pre process");

  std::vector<float> probs;
  const int status = RunBatches(pooled, count, &probs);
  pooled = std::vector<float>();
  profiler.AddAnchor("inference");
  std::vector<float> result;
  // A failed batch skips the selection but does not return yet, so that the timing table is logged
  // for failed runs as well.
  if (status == 0) {
    result = PostProcess(probs, static_cast<int>(count), num_tasks_, context_stride_,
                         num_chorus_top_, num_thumbnail_top_, frame_period());
  }
  profiler.AddAnchor("post process");
  LogDurations(profiler);
  if (status != 0) return status;

  // The embedding is never computed; -1 holds its place.
  const float no_embedding = -1.0f;
  outputs->emplace_back(TensorDims::FromVector({1}), 0, &no_embedding);
  // The placeholder stays the first tensor and the sections the second. An empty PostProcess
  // result is not a failure: it is appended as a tensor of length 0 and the status is still 0.
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(result.size())}), 0,
                        result.data());
  return 0;
}

}  // namespace kivo
