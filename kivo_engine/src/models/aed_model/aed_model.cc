/*
 * Scores a clip of float samples against a set of sound classes: the samples become mel features,
 * overlapping chunks of them go through the network, and each class keeps its highest score over
 * the clip. Settings arrive either from the pack's parameters in Init or from the arguments of the
 * long constructor. Both ways end in Usable and OutputHoldsTheClasses, and initialised_ turns true
 * only when both pass. Forward refuses to run while it is false. Features and scores are locals of
 * Forward, so neither carries over from one clip to the next.
 */
#include "kivo_engine/src/models/aed_model/aed_model.h"

#include <algorithm>
#include <cmath>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/model_container.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/common/shape_utils.h"
#include "kivo_engine/src/decoder/basic_decoder.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

// The pet classes answered with is_pets, and the class that can raise the
// fifth of them.
constexpr int kFirstPetClass = 527;
constexpr int kPetClasses = 6;
constexpr int kRaisingClass = 43;
// Zero-based place in the six-value pet answer, not a network class: 4 stands for class 527 + 4 =
// 531.
constexpr int kRaisedPet = 4;

}  // namespace

// The order matters. initialised_ drops first, so a failed second Init leaves the model refusing
// to run instead of using mixed settings. ReadSettings dereferences params_, so it waits for the
// base Init to succeed. The bounds come before Usable because Usable builds real feature objects
// from these numbers.
int AedModel::Init(const SubmodelPack& pack) {
  initialised_ = false;
  const int base = BasicSubmodel::Init(pack);
  if (base != 0) return base;
  ReadSettings();
  // One network run of chunk_size frames every feat_shift frames; the
  // scores keep class_num values.
  const int bounds = SettingsBounds("AedModel")
                         .Frame(fft_len_, window_len_, frame_shift_, mel_.mel_dim)
                         .Runs("chunk_size x mel_dim", int64_t{chunk_size_} * mel_.mel_dim,
                               "feat_shift x frame_shift", int64_t{feat_shift_} * frame_shift_)
                         .AtMost("class_num", class_num_, model_bounds::kMaxOutputValues)
                         .Status();
  if (bounds != 0) return bounds;
  if (!Usable()) {
    KIVO_LOG(kLogError) << "AedModel: unusable settings (fft_len " << fft_len_ << ", frame_shift "
                        << frame_shift_ << ", window_len " << window_len_ << ", mel_dim "
                        << mel_.mel_dim << ", chunk_size " << chunk_size_ << ", feat_shift "
                        << feat_shift_ << ", class_num " << class_num_ << ").\n";
    return kAedBadSettings;
  }
  if (!OutputHoldsTheClasses()) return kAedBadSettings;
  initialised_ = true;
  return 0;
}

// Compares class_num_ with the count the decoder reports for the output node. A negative count,
// also used here when there is no decoder, passes: the size is then checked in Forward, on the
// answer of each run.
bool AedModel::OutputHoldsTheClasses() const {
  const int64_t count = decoder_ != nullptr ? decoder_->OutputCount(output_node_name_) : -1;
  if (count < 0 || count >= class_num_) return true;
  KIVO_LOG(kLogError) << "network output " << output_node_name_ << " holds " << count
                      << " values, class_num " << class_num_ << " needed.\n";
  return false;
}

// Takes the settings from its arguments and uses the file only for the network. A constructor
// returns no status, so a failure shows only in the log and in initialised_, which is assigned on
// the last line alone. A window_len of 0 means a window as long as the FFT.
AedModel::AedModel(const std::string& path, int fft_len, int frame_shift, int window_len,
                   int pad_type, int window_type, int sample_rate, int mel_dim, int chunk_size,
                   int feat_shift, int class_num, int nn_type, std::vector<int64_t> input_dims,
                   std::string input_node_name, std::string output_node_name, bool is_pets,
                   float max_value, float alpha, float beta, double epsilon, float fmin, float fmax,
                   bool duplicate)
    : fft_len_(fft_len),
      frame_shift_(frame_shift),
      window_len_(window_len == 0 ? fft_len : window_len),
      pad_type_(pad_type),
      window_type_(window_type),
      sample_rate_(sample_rate),
      mel_(mel_dim, max_value, alpha, beta, epsilon, fmin, fmax, duplicate, 0, true, true, false,
           true) {
  std::string text;
  if (ReadModelFile(path, "", kOldModelDecoderFerrolin, &text) != 0) return;
  const ModelPack pack(text);
  const SubmodelPack* model = pack.FindSubmodel("model");
  // A network that did not load could never run.
  if (BasicSubmodel::Init(model != nullptr ? *model : SubmodelPack()) != 0) return;
  chunk_size_ = chunk_size;
  feat_shift_ = feat_shift;
  class_num_ = class_num;
  nn_type_ = nn_type;
  input_dims_ = std::move(input_dims);
  input_node_name_ = std::move(input_node_name);
  output_node_name_ = std::move(output_node_name);
  is_pets_ = is_pets;
  if (!Usable()) {
    KIVO_LOG(kLogError) << "AedModel: unusable settings for " << path << ".\n";
    return;
  }
  initialised_ = OutputHoldsTheClasses();
}

// fft_len_ has to be read before window_len_, whose default it is. With the defaults a chunk
// starts every 13 x 250 = 3250 samples, about 0.2 s at 16 kHz.
void AedModel::ReadSettings() {
  const ParamParser& p = *params_;
  fft_len_ = p.GetInt("fft_len", 1024);
  nn_type_ = p.GetInt("nn_type", 1);
  pad_type_ = p.GetInt("pad_type", 1);
  frame_shift_ = p.GetInt("frame_shift", 250);
  window_len_ = p.GetInt("window_len", fft_len_);
  window_type_ = p.GetInt("window_type", 1);
  sample_rate_ = p.GetInt("sample_rate", 16000);
  chunk_size_ = p.GetInt("chunk_size", 39);
  mel_.mel_dim = p.GetInt("mel_dim", 80);
  mel_.fmin = p.GetFloat("fmin", 50.0f);
  mel_.fmax = p.GetFloat("fmax", 8000.0f);
  mel_.max_value = p.GetFloat("max_value", 1e-10f);
  mel_.alpha = p.GetFloat("alpha", static_cast<float>(10.0 / std::log(10.0)));
  mel_.beta = p.GetFloat("beta", 1.0f);
  mel_.epsilon = p.GetFloat("epsilon", 0.0f);
  mel_.duplicate = p.GetBool("duplicate", true);
  mel_.mel_bank_mode = 0;
  mel_.norm = true;
  mel_.hz_domain = true;
  mel_.clamp = false;
  mel_.mel_use_log = true;
  feat_shift_ = p.GetInt("feat_shift", 13);
  class_num_ = p.GetInt("class_num", 533);
  input_dims_ = p.GetVector<int64_t>("input_dims", {1});
  input_node_name_ = p.GetString("input_node_name", "pcm");
  output_node_name_ = p.GetString("output_node_name", "my_dense_2/activation_8/Sigmoid");
  is_pets_ = p.GetBool("is_pets", true);
}

bool AedModel::Usable() const {
  // mel_dim is tested for zero before it divides. Dividing the limit, rather than multiplying the
  // two settings, keeps the test free of int overflow: with 80 mel bands up to 1048576 / 80 =
  // 13107 rows pass.
  if (chunk_size_ <= 0 || feat_shift_ <= 0 || class_num_ <= 0 || mel_.mel_dim <= 0 ||
      mel_.mel_dim > 4096 || chunk_size_ > (1 << 20) / mel_.mel_dim) {
    return false;
  }
  // Forward copies classes 527 to 532 by index, so at least 533 scores are needed, exactly the
  // default class_num. input_dims_[0] becomes the leading dimension of the network's input, and
  // the buffer behind it holds a single chunk, hence 1.
  if (is_pets_ &&
      (class_num_ < kFirstPetClass + kPetClasses || input_dims_.empty() || input_dims_[0] != 1)) {
    return false;
  }
  if (fft_len_ <= 0 || frame_shift_ <= 0) return false;
  // A feature object of these settings must be able to frame a clip.
  const MelFeature probe(fft_len_, frame_shift_, window_len_, pad_type_, window_type_, sample_rate_,
                         mel_);
  const MelSpectrum bank(sample_rate_, fft_len_, frame_shift_, window_len_, pad_type_, window_type_,
                         mel_.mel_dim, mel_.fmin, mel_.fmax, mel_.mel_bank_mode, mel_.norm,
                         mel_.hz_domain);
  return probe.spectrum_processor().spectrum().valid() && bank.bank().valid();
}

// Returns 0 with one tensor: the six pet scores when is_pets_ is set, otherwise class_num_ scores.
// On an error return outputs is left as the caller passed it.
int AedModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                      BaseContext*) {
  if (!initialised_ || decoder_ == nullptr) {
    KIVO_LOG(kLogError) << "Null predict handle.\n";
    return kAedNoDecoder;
  }
  if (inputs.empty()) {
    KIVO_LOG(kLogError) << "Invalid input num: " << inputs.size()
                        << ", required at least one input.\n";
    return kAedNoInput;
  }
  const Tensor& in = inputs[0];
  // An empty tensor passes, even without data, and counts as a clip of no samples.
  if (in.ElementCount() > 0 && (in.ElementSize() != 4 || in.Data() == nullptr)) {
    KIVO_LOG(kLogError) << "Invalid input data type " << in.DataType()
                        << ", float samples required.\n";
    return kAedNoInput;
  }
  // The sample count is narrowed to int for Process below.
  if (in.ElementCount() > INT32_MAX) {
    KIVO_LOG(kLogError) << "Invalid input length " << in.ElementCount() << ".\n";
    return kAedNoInput;
  }

  MelFeature mel(fft_len_, frame_shift_, window_len_, pad_type_, window_type_, sample_rate_, mel_);
  mel.Process(in.FloatData(), static_cast<int>(in.ElementCount()));
  const MatrixFloat& features = mel.Output();
  const int dim = mel_.mel_dim;
  // Features of an unexpected width count as no frames, so rows is never filled with a different
  // layout than the loop reads.
  const int frames = features.NumCols() == dim ? static_cast<int>(features.NumRows()) : 0;
  std::vector<float> rows(static_cast<size_t>(frames) * static_cast<size_t>(dim));
  if (frames > 0) features.WriteToBuffer(rows.data());

  // Division truncates toward zero. With 39-row chunks and a shift of 13, 60 frames give 21 / 13 +
  // 1 = 2 chunks, and frames 52 to 59 are not scored. 27 to 38 frames give one zero-padded chunk;
  // 26 or fewer give none, and the answer is zeros with status 0.
  const int chunks = (frames - chunk_size_) / feat_shift_ + 1;
  std::vector<float> scores(static_cast<size_t>(class_num_), 0.0f);
  std::vector<float> chunk(static_cast<size_t>(chunk_size_) * static_cast<size_t>(dim), 0.0f);
  std::vector<int64_t> shape = {chunk_size_, dim};
  if (is_pets_) shape.insert(shape.begin(), input_dims_[0]);
  // Built once, while the loop refills chunk in place. This relies on the tensor referring to that
  // buffer, so chunk must not be resized or replaced between runs.
  const std::vector<NamedTensor> network_input = {
      NamedTensor(input_node_name_, shape, chunk.data(), kDataTypeFloat)};
  std::vector<std::vector<float>> results;
  for (int i = 0; i < chunks; ++i) {
    // Rows past the features (a clip shorter than one chunk) stay zero.
    const int start = i * feat_shift_;
    // Less than a full chunk only for the first chunk of a short clip; a later chunk starts at or
    // before frames - chunk_size_.
    const int held = std::min(chunk_size_, frames - start);
    std::fill(chunk.begin(), chunk.end(), 0.0f);
    std::copy_n(rows.begin() + static_cast<ptrdiff_t>(start) * dim,
                static_cast<ptrdiff_t>(held) * dim, chunk.begin());
    const int status = decoder_->Forward(network_input, {output_node_name_}, &results);
    if (status != 0) return status;
    // An answer of fewer scores than classes holds no row of them: every
    // class would read 0 as if nothing had been heard.
    const size_t got = results.empty() ? 0 : results[0].size();
    if (got < static_cast<size_t>(class_num_)) {
      KIVO_LOG(kLogError) << "network output " << output_node_name_ << " holds " << got
                          << " values, class_num " << class_num_ << " needed.\n";
      return kDecoderForwardFailed;
    }
    for (const std::vector<float>& result : results) {
      // One output may hold several rows of scores: 1066 values with 533 classes are two rows. A
      // trailing partial row is dropped by the division.
      const size_t result_rows = result.size() / static_cast<size_t>(class_num_);
      for (size_t j = 0; j < result_rows; ++j) {
        const float* row = result.data() + j * static_cast<size_t>(class_num_);
        // Scores start at 0, so a negative network value reads as 0. A class scoring 0.2 in one
        // chunk and 0.7 in another ends at 0.7.
        for (int c = 0; c < class_num_; ++c) scores[c] = std::max(scores[c], row[c]);
      }
    }
  }

  std::vector<float> answer = scores;
  if (is_pets_) {
    answer.assign(scores.begin() + kFirstPetClass, scores.begin() + kFirstPetClass + kPetClasses);
    // Takes the larger of the two scores: with class 531 at 0.1 and class 43 at 0.6, the fifth pet
    // answers 0.6. It reads scores, since class 43 is not among the six values copied to answer.
    answer[kRaisedPet] = std::max(answer[kRaisedPet], scores[kRaisingClass]);
  }
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(answer.size())}),
                        kDataTypeFloat, answer.data());
  return 0;
}

}  // namespace kivo
