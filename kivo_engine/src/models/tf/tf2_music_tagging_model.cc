/*
 * Turns audio and optional metadata text into one averaged score vector. Settings enter either
 * through the constructor or through Init, and both build the text detector with BuildDetector and
 * drop the decoder when the profile is broken. Forward then works in a fixed order: CheckSettings
 * derives the tensor shapes, Tile lengthens short audio, MetaScores scores the text once, the mel
 * front end makes one flat feature buffer, and the network runs on windows of that buffer. The
 * shapes from CheckSettings set how many values each run reads, so nothing may be fed before it
 * has passed.
 */
#include "kivo_engine/src/models/tf/tf2_music_tagging_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

// A natural logarithm times this factor gives decibels: ln(100) is about 4.605, times 4.343 is 20,
// the same as 10 * log10(100).
const float kDecibelAlpha = 10.0f / std::log(10.0f);
// An "input_dims" entry that stands for the chunk size.
constexpr int32_t kChunkDim = -1;

// The number of values a shape holds. An empty list gives 1, not 0, so callers must not read the
// result as a sign that dimensions were given.
int64_t Product(const std::vector<int64_t>& dims) {
  int64_t p = 1;
  for (int64_t d : dims) p *= d;
  return p;
}

}  // namespace

// The arguments are stored as they come, with no range test here; CheckSettings tests the ones the
// feeding relies on at each Forward. The early returns leave the frame, chunk and node settings at
// their member defaults.
Tf2MusicTaggingModel::Tf2MusicTaggingModel(
    const std::string& model_path, int fft_len, int frame_shift, int window_len, int pad_type,
    int window_type, int sample_rate, int mel_dim, int chunk_size, int feat_shift, int nn_type,
    const std::vector<int32_t>& input_dims, const std::vector<std::string>& input_node_names,
    const std::vector<std::string>& output_node_names, float max_value, float alpha, float beta,
    float epsilon, float fmin, float fmax) {
  mel_.mel_dim = mel_dim;
  mel_.max_value = max_value;
  mel_.alpha = alpha;
  mel_.beta = beta;
  mel_.epsilon = epsilon;
  mel_.fmin = fmin;
  mel_.fmax = fmax;
  nn_type_ = nn_type;
  bool profile_usable = true;
  // The callback has no result of its own, so the verdict on the profile comes back through the
  // captured flag. It starts as true, which keeps a failed read apart from a broken profile.
  const bool read = LoadModelFile(model_path, [this, &profile_usable](const SubmodelPack& model) {
    profile_usable = BuildDetector(model.GetFile("ngram"));
  });
  if (!read) return;
  if (!profile_usable) {
    // As a file that could not be read: the model cannot run as made.
    decoder_.reset();
    params_.reset();
    return;
  }
  frame_ = FrameSettings{fft_len, frame_shift, window_len == 0 ? fft_len : window_len,
                         pad_type,  window_type, sample_rate};
  chunk_size_ = chunk_size;
  feat_shift_ = feat_shift;
  minimum_audio_length_ = 0;
  input_dims_ = input_dims;
  // An empty list makes CheckSettings use the detector's score count as the only dimension.
  meta_data_dims_.clear();
  input_node_names_ = input_node_names;
  output_node_names_ = output_node_names;
}

// Create reports failure by a non-zero result or by an exception, and both end at the second
// reset, so a false return leaves no half-built detector behind. An empty profile is a success
// without a detector: MetaScores then returns nothing and the network gets the audio alone.
bool Tf2MusicTaggingModel::BuildDetector(const std::string& profile) {
  detector_.reset();
  if (profile.empty()) return true;
  try {
    if (langdetect::LangDetector::Create(profile, &detector_) == 0) return true;
  } catch (const std::exception& e) {
    KIVO_LOG(kLogError) << "Failed to build the language detector: " << e.what() << "\n";
  }
  detector_.reset();
  // A broken profile would score every text as holding no known n-gram:
  // the network would get the same vector whatever the metadata says.
  KIVO_LOG(kLogError) << "Tf2MusicTaggingModel: the \"ngram\" language profile of the model is "
                         "broken; the model is refused.\n";
  return false;
}

int Tf2MusicTaggingModel::Init(const SubmodelPack& pack) {
  int status = 0;
  // Dropped before anything can fail, so a repeated Init never keeps the detector of an earlier
  // pack.
  detector_.reset();
  if (!InitBase(pack, &status)) return status;
  if (pack.HasFile("ngram") && !BuildDetector(pack.GetFile("ngram"))) {
    // Without the decoder a later Forward is refused too, even if the caller ignores this status.
    decoder_.reset();
    return kMusicBadRequest;
  }
  const ParamParser& p = *params_;
  frame_.fft_len = p.GetInt("fft_len", 1024);
  nn_type_ = p.GetInt("nn_type", 1);
  frame_.pad_type = p.GetInt("pad_type", 2);
  frame_.frame_shift = p.GetInt("frame_shift", 512);
  // The window defaults to the transform length read above, so fft_len must be read first.
  frame_.window_len = p.GetInt("window_len", frame_.fft_len);
  frame_.window_type = p.GetInt("window_type", 1);
  frame_.sample_rate = p.GetInt("sample_rate", 22050);
  chunk_size_ = p.GetInt("chunk_size", 2580);
  minimum_audio_length_ = p.GetInt("minimum_audio_length", 0);
  mel_.mel_dim = p.GetInt("mel_dim", 28);
  mel_.mel_use_log = p.GetBool("mel_use_log", true);
  mel_.fmin = p.GetFloat("fmin", 0.0f);
  mel_.fmax = p.GetFloat("fmax", 11050.0f);
  mel_.max_value = p.GetFloat("max_value", 0.00001f);
  mel_.alpha = p.GetFloat("alpha", kDecibelAlpha);
  mel_.beta = p.GetFloat("beta", 1.0f);
  mel_.epsilon = p.GetFloat("epsilon", 0.0f);
  mel_.duplicate = p.GetBool("duplicate", false);
  mel_.hz_domain = p.GetBool("hz_domain", true);
  mel_.clamp = p.GetBool("clamp", false);
  mel_.norm = p.GetBool("norm", true);
  mel_.mel_bank_mode = p.GetInt("mel_bank_mode", 0);
  feat_shift_ = p.GetInt("feat_shift", 2580);
  input_dims_ = p.GetVector<int32_t>("input_dims", {1});
  meta_data_dims_ = p.GetVector<int32_t>("meta_data_dims", {1});
  input_node_names_ = ReadNameList("input_node_name", {"input_1:0"});
  output_node_names_ = ReadNameList("output_node_name", {"softmax_tarvo_lang/Softmax:0"});
  // The products are widened to 64 bits before multiplying, since two int settings can overflow an
  // int. The checks come last because they need the values as read, defaults included.
  return SettingsBounds("Tf2MusicTaggingModel")
      .Frame(frame_.fft_len, frame_.window_len, frame_.frame_shift, mel_.mel_dim)
      .AtMost("chunk_size", chunk_size_, model_bounds::kMaxChunkFrames)
      .Runs("chunk_size x mel_dim", int64_t{chunk_size_} * mel_.mel_dim,
            "feat_shift x frame_shift", int64_t{feat_shift_} * frame_.frame_shift)
      .AtMost("minimum_audio_length", minimum_audio_length_, model_bounds::kMaxSegmentSamples)
      .Status();
}

// Whole copies go first, then the part that still fits: 3 samples tiled to 10 are copied at 0, 3
// and 6, and the last copy at 9 takes one sample. An exact multiple ends with a copy of zero
// bytes. With no samples the result is all zeros, and a negative length gives an empty vector.
std::vector<float> Tf2MusicTaggingModel::Tile(const float* samples, int count, int length) {
  std::vector<float> out(static_cast<size_t>(std::max(length, 0)));
  if (count < 1) return out;
  size_t at = 0;
  for (; at + static_cast<size_t>(count) <= out.size(); at += static_cast<size_t>(count)) {
    std::memcpy(out.data() + at, samples, static_cast<size_t>(count) * sizeof(float));
  }
  std::memcpy(out.data() + at, samples, (out.size() - at) * sizeof(float));
  return out;
}

// With 5000 frames, a chunk of 2580 and a shift of 1000, 2420 / 1000 + 1 gives 3 chunks, starting
// at frames 0, 1000 and 2000. The division truncates toward zero, so a clip short by less than one
// shift already counts as 1.
int Tf2MusicTaggingModel::ChunkCount(int frames, int chunk_size, int feat_shift) {
  if (chunk_size < 1 || feat_shift < 1) return 0;
  const int64_t c = (int64_t{frames} - chunk_size) / feat_shift + 1;
  return static_cast<int>(std::max<int64_t>(c, 0));
}

std::vector<float> Tf2MusicTaggingModel::MetaScores(const BaseContext* context) {
  if (detector_ == nullptr) return {};
  const std::string text =
      context != nullptr ? JsonGetString(context->params().get(), "meta", "") : "";
  // A text the detector refuses (not UTF-8) is scored as no text at all:
  // the audio still tags, and no exception leaves the engine.
  try {
    return detector_->Detect(text);
  } catch (const std::exception& e) {
    KIVO_LOG(kLogWarning) << "Metadata text refused (" << e.what()
                          << "), scored as empty.\n";
  }
  // This second attempt needs its own try block, because the handler above does not cover
  // exceptions thrown after it. If it fails as well, the empty result makes Forward leave out the
  // second input.
  try {
    return detector_->Detect("");
  } catch (const std::exception& e) {
    KIVO_LOG(kLogError) << "Language detector failed: " << e.what() << "\n";
  }
  return {};
}

int Tf2MusicTaggingModel::CheckSettings(std::vector<int64_t>* audio_shape,
                                        std::vector<int64_t>* meta_shape) const {
  const auto refuse = [](const std::string& why) {
    KIVO_LOG(kLogError) << "Invalid tagging settings: " << why << ".\n";
    return kMusicBadRequest;
  };
  if (chunk_size_ < 1 || feat_shift_ < 1 || mel_.mel_dim < 1) {
    return refuse("chunk_size, feat_shift and mel_dim must be at least 1");
  }
  if (input_node_names_.empty() || output_node_names_.empty()) {
    return refuse("no input or output node name");
  }
  // Forward reads the name at index 1 whenever there are scores to feed.
  if (detector_ != nullptr && input_node_names_.size() < 2) {
    return refuse("a language profile needs a second input node name");
  }
  audio_shape->clear();
  // With the default chunk size, entries of 1, -1 and 28 become the shape 1 x 2580 x 28. Any entry
  // below -1 is refused.
  for (int32_t d : input_dims_) {
    if (d < kChunkDim) return refuse("negative input_dims entry");
    audio_shape->push_back(d == kChunkDim ? chunk_size_ : d);
  }
  // Each factor is below 2^31, so the running product is checked before it
  // could overflow.
  int64_t product = 1;
  for (int64_t d : *audio_shape) {
    product *= d;
    // One chunk of features is the most a run may read. Padding and the chunk count both rest on
    // this limit; a larger shape would reach past the frames counted for its chunk.
    if (product > int64_t{chunk_size_} * mel_.mel_dim) {
      return refuse("input_dims hold more than chunk_size x mel_dim values");
    }
  }
  meta_shape->clear();
  for (int32_t d : meta_data_dims_) meta_shape->push_back(d);
  // No dimensions given: the scores go as one dimension of their count.
  if (meta_shape->empty()) meta_shape->push_back(langdetect::kScoreCount);
  return 0;
}

int Tf2MusicTaggingModel::Forward(const std::vector<Tensor>& inputs,
                                  std::vector<Tensor>* outputs, BaseContext* context) {
  const int opening = CheckForward(inputs, EmptyInputMessage());
  if (opening != 0) return opening;
  std::vector<int64_t> audio_shape, meta_shape;
  const int settings = CheckSettings(&audio_shape, &meta_shape);
  if (settings != 0) return settings;
  const float* samples = nullptr;
  int n = 0;
  if (!AudioOf(inputs[0], &samples, &n)) return kMusicNoEnoughAudio;

  std::vector<float> tiled;
  // When the clip is long enough, samples keeps pointing at the input tensor and nothing is
  // copied.
  if (n < minimum_audio_length_) {
    if (n == 0) {
      KIVO_LOG(kLogError) << "No enough audio length.\n";
      return kMusicNoEnoughAudio;
    }
    tiled = Tile(samples, n, minimum_audio_length_);
    samples = tiled.data();
    n = minimum_audio_length_;
  }

  // Scored once, ahead of the loop, because the text is the same for every chunk. The shape is
  // checked before the costly spectrogram is made.
  const std::vector<float> meta = MetaScores(context);
  if (!meta.empty()) {
    bool fits = true;
    // The signs are tested apart from the product, since two negative dimensions such as -2 and -3
    // would multiply to a plausible 6.
    for (int64_t d : meta_shape) fits = fits && d >= 0;
    if (!fits || Product(meta_shape) != static_cast<int64_t>(meta.size())) {
      KIVO_LOG(kLogError) << "meta_data_dims do not hold the " << meta.size()
                          << " language scores.\n";
      return kMusicBadRequest;
    }
  }

  std::vector<float> features;
  int frames = 0;
  {
    // The extractor lives only in this block, so its memory is released before the network runs.
    MelFeature mel(frame_.fft_len, frame_.frame_shift, frame_.window_len, frame_.pad_type,
                   frame_.window_type, frame_.sample_rate, mel_);
    mel.Process(samples, n);
    const MatrixFloat& m = mel.Output();
    frames = static_cast<int>(m.NumRows());
    // An output without rows is let through: it leads to zero chunks and an empty answer with
    // status 0.
    if (frames > 0 && m.NumCols() != mel_.mel_dim) {
      KIVO_LOG(kLogError) << "No mel outputs.\n";
      return kMusicNoEnoughAudio;
    }
    features.resize(static_cast<size_t>(int64_t{frames} * mel_.mel_dim));
    if (frames > 0) m.WriteToBuffer(features.data());
  }
  // Assigning a fresh vector frees the tiled copy, where clear() would keep its capacity. From
  // here on samples may dangle and must not be read.
  tiled = std::vector<float>();

  // A clip of fewer frames than a chunk (under 59.9 s with the defaults)
  // runs one chunk, its missing frames zero, as the event detector pads
  // its short clips: it is tagged rather than answered with no scores.
  const int64_t chunk_values = Product(audio_shape);
  int formula = ChunkCount(frames, chunk_size_, feat_shift_);
  if (frames > 0 && frames < chunk_size_) {
    // The buffer only ever grows here. With the defaults and a 1 x 2580 x 28 shape, 1000 frames
    // hold 28000 values and are filled up to 72240.
    if (static_cast<int64_t>(features.size()) < chunk_values) {
      features.resize(static_cast<size_t>(chunk_values), 0.0f);
    }
    formula = 1;
  }
  // A chunk reaching past the features is not sent: the chunks stop at the
  // last one whose input lies wholly inside them.
  const int64_t step = int64_t{feat_shift_} * mel_.mel_dim;
  const int64_t total = static_cast<int64_t>(features.size());
  int chunks = 0;
  while (chunks < formula && chunks * step + chunk_values <= total) ++chunks;
  if (chunks < formula) {
    KIVO_LOG(kLogWarning) << "Only " << chunks << " of " << formula
                          << " chunks lie inside the " << frames << " frames.\n";
  }

  std::vector<float> mean;
  std::vector<std::vector<float>> answer;
  for (int i = 0; i < chunks; ++i) {
    std::vector<NamedTensor> fed;
    // Every chunk has the same shape; only the start inside the shared feature buffer moves.
    fed.emplace_back(input_node_names_[0], audio_shape, features.data() + i * step, 0);
    if (!meta.empty()) fed.emplace_back(input_node_names_[1], meta_shape, meta.data(), 0);
    answer.clear();
    const int status = decoder_->Forward(fed, output_node_names_, &answer);
    if (status != 0) return status;
    const std::vector<float> none;
    // Binding by reference avoids copying the answer, and none must outlive first for the case
    // without any output.
    const std::vector<float>& first = answer.empty() ? none : answer[0];
    // Chunk 0 fixes the length that later chunks must match, as the sums are taken element by
    // element.
    if (i == 0) {
      mean = first;
    } else if (first.size() != mean.size()) {
      KIVO_LOG(kLogError) << "Chunk " << i << " answered " << first.size() << " values, chunk 0 "
                          << mean.size() << ".\n";
      return kMusicBadOutputLength;
    } else {
      for (size_t k = 0; k < mean.size(); ++k) mean[k] += first[k];
    }
  }
  // Sums become means here: 0.2, 0.4 and 0.6 from three chunks add up to 1.2 and give 0.4. A
  // single chunk is already its own mean.
  if (chunks > 1) {
    for (float& v : mean) v /= static_cast<float>(chunks);
  }
  // The caller's list is touched only now, when no error return is left.
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(mean.size())}), 0,
                        mean.data());
  return 0;
}

}  // namespace kivo
