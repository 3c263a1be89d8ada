/*
 * Turns one mono signal into two averaged network answers, an embedding and tag probabilities.
 * Init or the from-file constructor fills the settings, and Forward reads them without changing
 * them. Forward mirrors the signal at both ends if asked, computes the mel matrix, cuts its frames
 * into equal chunks, sends these in one call and averages each answer over the chunks. Only the
 * second answer is cut to the tag range.
 */
#include "kivo_engine/src/models/tf/music_tagging_model_tf.h"

#include <algorithm>
#include <limits>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/models/music/music_input.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

// Sample i of a signal of n samples (n >= 1) mirrored at both ends without
// repeating the edge samples, for any i.
int64_t Reflect(int64_t i, int64_t n) {
  // A single sample would make the period 0, and the modulo below would divide by it.
  if (n == 1) return 0;
  const int64_t period = 2 * (n - 1);
  // The mirrored signal repeats every 2(n - 1) samples. With n = 4 the period is 6: i = -1 gives
  // remainder -1, then 5, then index 1; i = 4 gives index 2.
  int64_t m = i % period;
  if (m < 0) m += period;
  return m < n ? m : period - m;
}

}  // namespace

MusicTaggingModelTf::MusicTaggingModelTf(
    const std::string& model_path, int fft_len, int frame_shift, int window_len, int pad_type,
    int window_type, int sample_rate, int chunk_size, int max_chunk_num, bool additional_padding,
    const std::string& input_node_name, const std::string& output_node_embed_name,
    const std::string& output_node_prob_name, const MelConfig& mel_config)
    : frame_{fft_len, frame_shift, window_len, pad_type, window_type, sample_rate},
      mel_(mel_config),
      chunk_size_(chunk_size),
      max_chunk_num_(max_chunk_num),
      additional_padding_(additional_padding),
      input_node_name_(input_node_name),
      output_node_embed_name_(output_node_embed_name),
      output_node_prob_name_(output_node_prob_name) {
  if (LoadModelFile(model_path) && frame_.window_len == 0) frame_.window_len = frame_.fft_len;
}

int MusicTaggingModelTf::Init(const SubmodelPack& pack) {
  int status = 0;
  if (!InitBase(pack, &status)) return 0;
  const ParamParser& p = *params_;
  frame_.fft_len = p.GetInt("fft_len", 1024);
  frame_.pad_type = p.GetInt("pad_type", 1);
  frame_.frame_shift = p.GetInt("frame_shift", 200);
  // Falls back to the fft_len just read, so that key has to be read first.
  frame_.window_len = p.GetInt("window_len", frame_.fft_len);
  frame_.window_type = p.GetInt("window_type", 1);
  frame_.sample_rate = p.GetInt("sample_rate", 16000);
  mel_.mel_dim = p.GetInt("mel_dim", 96);
  mel_.fmin = p.GetFloat("fmin", 0.0f);
  mel_.fmax = p.GetFloat("fmax", 0.0f);
  mel_.max_value = p.GetFloat("max_value", -1.0f);
  mel_.alpha = p.GetFloat("alpha", 1.0f);
  mel_.beta = p.GetFloat("beta", 1.0f);
  mel_.epsilon = p.GetFloat("epsilon", 1e-5f);
  mel_.norm = p.GetBool("norm", true);
  mel_.hz_domain = p.GetBool("hz_domain", true);
  mel_.duplicate = p.GetBool("duplicate", false);
  mel_.mel_bank_mode = p.GetInt("mel_bank_mode", 0);
  chunk_size_ = p.GetInt("chunk_size", 2400);
  tag_dim_begin_ = p.GetInt("tag_dim_begin", -1);
  tag_dim_end_ = p.GetInt("tag_dim_end", -1);
  max_chunk_num_ = p.GetInt("max_chunk_num", 20);
  input_node_name_ = p.GetString("input_node_name", "");
  output_node_embed_name_ = p.GetString("output_node_embed_name", "");
  output_node_prob_name_ = p.GetString("output_node_prob_name", "");
  additional_padding_ = p.GetBool("additional_padding", false);
  // Needs the hop, window and padding keys, so it runs after they are all read.
  if (!PaddingUsable()) return kMusicBadRequest;
  return SettingsBounds("MusicTaggingModelTf")
      .Frame(frame_.fft_len, frame_.window_len, frame_.frame_shift, mel_.mel_dim)
      .Status();
}

bool MusicTaggingModelTf::PaddingUsable() const {
  if (!additional_padding_) return true;
  // A window_len key of 0 is stored as it is by Init, so 0 is taken as fft_len here and again in
  // Forward.
  const int window = frame_.window_len == 0 ? frame_.fft_len : frame_.window_len;
  if (frame_.frame_shift < 1 || window < frame_.frame_shift) {
    KIVO_LOG(kLogError) << "Padding needs a window of at least one hop, got window " << window
                        << " and hop " << frame_.frame_shift << ".\n";
    return false;
  }
  return true;
}

int MusicTaggingModelTf::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                                 BaseContext* /*context*/) {
  const int opening = CheckForward(inputs, EmptyInputMessage());
  if (opening != 0) return opening;
  if (chunk_size_ == 0) {
    KIVO_LOG(kLogError) << "Invalid chunk size: 0.\n";
    return kMusicBadRequest;
  }
  // Repeated here because the from-file constructor stores its settings without this check.
  if (!PaddingUsable()) return kMusicBadRequest;
  MusicSamples samples;
  if (!ReadMusicSamples(inputs[0], &samples)) return kMusicNoEnoughAudio;

  MatrixFloat mel;
  {
    std::vector<float> padded;
    const float* signal = samples.data;
    int64_t length = samples.count;
    if (additional_padding_) {
      const int64_t n = samples.count;
      const int64_t hop = frame_.frame_shift;
      const int64_t window = frame_.window_len == 0 ? frame_.fft_len : frame_.window_len;
      // A window of at least one hop makes up for the remainder that n / hop drops, so length
      // exceeds n and offset is not negative. With n = 1100, hop 200 and window 1024 this is (5 +
      // 5) * 200 = 2000 samples, 450 of them before the signal.
      length = (n / hop + window / hop) * hop;
      if (length > std::numeric_limits<int>::max()) {
        KIVO_LOG(kLogError) << "Padded input of " << length
                            << " samples is longer than the front end takes.\n";
        return kMusicNoEnoughAudio;
      }
      padded.assign(static_cast<size_t>(length), 0.0f);
      const int64_t offset = (length - n) / 2;
      // Reflect needs at least one sample; an empty input stays all zeros.
      if (n > 0) {
        for (int64_t i = 0; i < length; ++i)
          padded[static_cast<size_t>(i)] = samples.data[Reflect(i - offset, n)];
      }
      signal = padded.data();
    }
    MelFeature feature(frame_.fft_len, frame_.frame_shift, frame_.window_len, frame_.pad_type,
                       frame_.window_type, frame_.sample_rate, mel_);
    feature.Process(signal, static_cast<int>(length));
    mel = feature.GetOutput();
  }
  const int64_t rows = mel.NumRows();
  const int64_t bands = mel.NumCols();
  // No frame would leave no chunk to average over.
  if (rows == 0 || bands == 0) {
    KIVO_LOG(kLogError) << "No mel outputs.\n";
    return kMusicNoEnoughAudio;
  }
  // A negative chunk size takes all frames as one chunk; rows is above 0 here, so the division
  // holds.
  int64_t size = chunk_size_ < 0 ? rows : chunk_size_;
  // Frames after the last whole chunk are dropped: 5000 rows at 2400 give 2 chunks and leave 200
  // unused. With fewer rows than one chunk, such as 1000, a single shorter chunk of 1000 is sent.
  int64_t chunks = rows / size;
  if (chunks == 0) {
    chunks = 1;
    size = rows % size;
  }
  // A limit of 0 or less means no limit; otherwise the earliest chunks are kept.
  if (max_chunk_num_ > 0) chunks = std::min<int64_t>(chunks, max_chunk_num_);

  std::vector<std::vector<float>> answer;
  int status = 0;
  {
    std::vector<float> batch(static_cast<size_t>(rows * bands), 0.0f);
    mel.WriteToBuffer(batch.data());
    mel.Release();
    // The buffer holds every row, while the shape covers just the leading chunks * size of them.
    // The order of the names fixes the order of the answers and so of the outputs.
    status = CallNetwork(input_node_name_, batch.data(), {chunks, size, bands},
                         {output_node_embed_name_, output_node_prob_name_}, &answer);
  }
  outputs->clear();
  if (status != 0) return status;
  for (size_t i = 0; i < answer.size(); ++i) {
    const std::vector<float>& values = answer[i];
    const int64_t per_chunk = static_cast<int64_t>(values.size()) / chunks;
    int64_t begin = 0;
    int64_t end = per_chunk - 1;
    // Index 1 is the probabilities. Both tag bounds are inclusive and -1 leaves a side uncut: with
    // 10 values per chunk, bounds 3 and 20 keep 3 to 9.
    if (i == 1 && per_chunk > 0) {
      // Clamped against the last index, so this has to come before end is cut.
      if (tag_dim_begin_ != -1) begin = std::min<int64_t>(std::max(tag_dim_begin_, 0), end);
      if (tag_dim_end_ != -1) end = std::min<int64_t>(std::max(tag_dim_end_, 0), per_chunk - 1);
      if (end < begin) {
        KIVO_LOG(kLogWarning) << "tag dim begin larger than end.\n";
        // Keeps one value instead of none: bounds 5 and 2 give index 5 alone.
        end = begin;
      }
    }
    // An answer with fewer values than chunks has per_chunk 0 and end -1, which yields an empty
    // tensor.
    std::vector<float> mean(static_cast<size_t>(std::max<int64_t>(end - begin + 1, 0)), 0.0f);
    for (int64_t j = begin; j <= end; ++j) {
      float sum = 0.0f;
      // Values lie chunk after chunk, so value j of chunk k is at k * per_chunk + j.
      for (int64_t k = 0; k < chunks; ++k) sum += values[static_cast<size_t>(k * per_chunk + j)];
      mean[static_cast<size_t>(j - begin)] = sum / static_cast<float>(chunks);
    }
    outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(mean.size())}), 0,
                          mean.data());
  }
  return 0;
}

}  // namespace kivo
