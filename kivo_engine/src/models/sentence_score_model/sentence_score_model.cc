/*
 * Scores a fixed length of audio with a network. Init reads the settings and per-band statistics,
 * checks them, and sets initialised_ as its last step, so Forward refuses to run after any failed
 * Init. Forward cuts or pads the samples to data_len_, computes mel features, normalises each band
 * and lays the result out as a chunk_size_ by mel_dim block for the decoder. The decoder's first
 * output comes back as one flat tensor.
 */
#include "kivo_engine/src/models/sentence_score_model/sentence_score_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/shape_utils.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {

std::vector<float> GetFloatVector(const ParamParser& params, const std::string& key) {
  std::vector<float> values;
  std::istringstream tokens(params.GetString(key, ""));
  std::string token;
  while (tokens >> token) {
    char* end = nullptr;
    const float v = std::strtof(token.c_str(), &end);
    // strtof leaves end at the token's start when nothing was read, and otherwise at the first
    // character it did not use. Both tests together demand that the whole token is a number:
    // "1.5x" ends the list even though 1.5 was read. "nan" and "inf" do read as floats, which is
    // why Init tests the values for finiteness.
    if (end == token.c_str() || *end != '\0') break;
    values.push_back(v);
  }
  return values;
}

// Starting values only: Init overwrites the fields it reads from the parameters, and a field it
// does not assign keeps what is set here.
SentenceScoreModel::SentenceScoreModel()
    : mel_(96, -1.0f, 1.0f, 1.0f, 1e-5, 0.0f, 0.0f, false, 0, true, true, false, true) {}

int SentenceScoreModel::Init(const SubmodelPack& pack) {
  // Cleared before anything can fail, so a second Init that is refused leaves Forward answering
  // 620 instead of running on partly replaced settings.
  initialised_ = false;
  const int base = BasicSubmodel::Init(pack);
  if (base != 0) return base;
  const ParamParser& p = *params_;
  fft_len_ = p.GetInt("fft_len", 512);
  nn_type_ = p.GetInt("nn_type", 4);
  pad_type_ = p.GetInt("pad_type", 1);
  frame_shift_ = p.GetInt("frame_shift", 160);
  window_len_ = p.GetInt("window_len", 400);
  window_type_ = p.GetInt("window_type", 1);
  sample_rate_ = p.GetInt("sample_rate", 16000);
  chunk_size_ = p.GetInt("chunk_size", 601);
  data_len_ = p.GetInt("data_len", 96000);
  mel_.mel_dim = p.GetInt("mel_dim", 80);
  mel_.fmin = p.GetFloat("fmin", 125.0f);
  mel_.fmax = p.GetFloat("fmax", 7600.0f);
  mel_.max_value = p.GetFloat("max_value", -1.0f);
  mel_.alpha = p.GetFloat("alpha", 1.0f);
  mel_.beta = p.GetFloat("beta", 1.0f);
  mel_.epsilon = p.GetFloat("epsilon", 1e-10f);
  mel_.duplicate = p.GetBool("duplicate", true);
  mel_.mel_bank_mode = p.GetInt("mel_bank_mode", 0);
  mel_.norm = p.GetBool("norm", true);
  mel_.hz_domain = p.GetBool("hz_domain", true);
  mel_.clamp = p.GetBool("clamp", false);
  input_dims_ = p.GetVector<int32_t>("input_dims", {1});
  feat_means_ = GetFloatVector(p, "feat_means");
  feat_stds_ = GetFloatVector(p, "feat_stds");
  // Forward indexes both lists by band, up to mel_dim. Absent statistics agree with each other at
  // 0 values each, so it is the comparison with mel_dim that refuses them.
  if (feat_means_.size() != feat_stds_.size() ||
      static_cast<int64_t>(feat_means_.size()) != mel_.mel_dim) {
    KIVO_LOG(kLogError) << "Mismatch shape of feat mean: " << feat_means_.size()
                        << ", feat std: " << feat_stds_.size() << ", mel dim: " << mel_.mel_dim
                        << ".\n";
    return kSentenceScoreMismatch;
  }
  for (size_t j = 0; j < feat_stds_.size(); ++j) {
    if (!(std::isfinite(feat_stds_[j]) && feat_stds_[j] != 0.0f)) {
      KIVO_LOG(kLogError) << "Invalid feat std " << feat_stds_[j] << " of mel band " << j << ".\n";
      return kSentenceScoreMismatch;
    }
    if (!std::isfinite(feat_means_[j])) {
      KIVO_LOG(kLogError) << "Invalid feat mean " << feat_means_[j] << " of mel band " << j
                          << ".\n";
      return kSentenceScoreMismatch;
    }
  }
  // Dividing the limit avoids forming chunk_size * mel_dim, which could overflow an int; mel_dim
  // is tested first, so the divisor is positive. With 80 bands the largest chunk_size accepted is
  // 16777216 / 80 = 209715 frames.
  if (chunk_size_ <= 0 || data_len_ <= 0 || mel_.mel_dim <= 0 ||
      chunk_size_ > (1 << 24) / mel_.mel_dim) {
    KIVO_LOG(kLogError) << "SentenceScoreModel: unusable settings (chunk_size " << chunk_size_
                        << ", data_len " << data_len_ << ", mel_dim " << mel_.mel_dim << ").\n";
    return kSentenceScoreBadSettings;
  }
  if (fft_len_ <= 0 || frame_shift_ <= 0) {
    KIVO_LOG(kLogError) << "SentenceScoreModel: unusable framing (fft_len " << fft_len_
                        << ", frame_shift " << frame_shift_ << ").\n";
    return kSentenceScoreBadSettings;
  }
  // Every call frames data_len samples, whatever the input holds.
  const int bounds = SettingsBounds("SentenceScoreModel")
                         .Frame(fft_len_, window_len_, frame_shift_, mel_.mel_dim)
                         .AtMost("data_len", data_len_, model_bounds::kMaxSegmentSamples)
                         .Status();
  if (bounds != 0) return bounds;
  // Both objects are built only to ask whether they are valid, then dropped. Forward builds its
  // own MelFeature from the same settings and does not test it again, so settings the analysis
  // cannot use have to be caught here. A sample_rate of 0 gets past the range checks above and is
  // refused at this point.
  const MelFeature probe(fft_len_, frame_shift_, window_len_, pad_type_, window_type_, sample_rate_,
                         mel_);
  const MelSpectrum bank(sample_rate_, fft_len_, frame_shift_, window_len_, pad_type_, window_type_,
                         mel_.mel_dim, mel_.fmin, mel_.fmax, mel_.mel_bank_mode, mel_.norm,
                         mel_.hz_domain);
  if (!probe.spectrum_processor().spectrum().valid() || !bank.bank().valid()) {
    KIVO_LOG(kLogError) << "SentenceScoreModel: unusable framing or mel bank (fft_len " << fft_len_
                        << ", frame_shift " << frame_shift_ << ", window_len " << window_len_
                        << ", fmin " << mel_.fmin << ", fmax " << mel_.fmax << ").\n";
    return kSentenceScoreBadSettings;
  }
  input_node_name_ = p.GetString("input_node_name", "data");
  output_node_name_ = p.GetString("output_node_name", "Tanh_40");
  initialised_ = true;
  return 0;
}

int SentenceScoreModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                                BaseContext*) {
  if (!initialised_ || decoder_ == nullptr) {
    KIVO_LOG(kLogError) << "Null predict handle.\n";
    return kSentenceScoreNoDecoder;
  }
  if (inputs.empty()) {
    KIVO_LOG(kLogError) << "Invalid input num: " << inputs.size()
                        << ", required at least one input.\n";
    return kSentenceScoreNoInput;
  }
  const Tensor& in = inputs[0];
  // An empty tensor skips this check and goes on as data_len_ zeros, so it is scored as silence
  // rather than refused.
  if (in.ElementCount() > 0 && (in.ElementSize() != 4 || in.Data() == nullptr)) {
    KIVO_LOG(kLogError) << "Invalid input data type " << in.DataType()
                        << ", float samples required.\n";
    return kSentenceScoreNoInput;
  }
  // A new extractor for each call, together with the decoder's state reset, keeps one utterance
  // from influencing the score of the next.
  MelFeature mel(fft_len_, frame_shift_, window_len_, pad_type_, window_type_, sample_rate_, mel_);
  decoder_->ResetStates();
  // With data_len_ at 96000, an input of 16000 samples is followed by 80000 zeros, while one of
  // 160000 is read in place and only its first 96000 samples count.
  if (in.ElementCount() < data_len_) {
    std::vector<float> padded(static_cast<size_t>(data_len_), 0.0f);
    std::copy_n(in.FloatData(), in.ElementCount(), padded.begin());
    mel.Process(padded.data(), data_len_);
  } else {
    mel.Process(in.FloatData(), data_len_);
  }
  const MatrixFloat& features = mel.Output();
  const int dim = mel_.mel_dim;
  const int rows = static_cast<int>(std::min<int64_t>(features.NumRows(), chunk_size_));
  const int cols = static_cast<int>(std::min<int64_t>(features.NumCols(), dim));
  // Frames the analysis does not fill stay 0. That is 0 after normalisation, so such a row stands
  // for the band means and not for silence.
  std::vector<float> x(static_cast<size_t>(chunk_size_) * static_cast<size_t>(dim), 0.0f);
  for (int j = 0; j < cols; ++j) {
    const float* column = features.ColumnPtr(j);
    for (int i = 0; i < rows; ++i) {
      // The features hold one band per column, while the network block runs frame by frame, so
      // this also transposes. With 80 bands, frame 2 of band 5 goes to x[165].
      x[static_cast<size_t>(i) * dim + j] = (column[i] - feat_means_[j]) / feat_stds_[j];
    }
  }
  // Cleared only now: the refusals above leave the caller's list as it was, while a network
  // failure below leaves it empty.
  outputs->clear();
  std::vector<std::vector<float>> results;
  const std::vector<NamedTensor> network_input = {
      NamedTensor(input_node_name_, {1, chunk_size_, dim, 1}, x.data(), kDataTypeFloat)};
  const int status = decoder_->Forward(network_input, {output_node_name_}, &results);
  if (status != 0) return status;
  if (results.empty()) {
    KIVO_LOG(kLogError) << "network gave no output " << output_node_name_ << ".\n";
    return kDecoderForwardFailed;
  }
  const std::vector<float>& first = results[0];
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(first.size())}),
                        kDataTypeFloat, first.data());
  return 0;
}

}  // namespace kivo
