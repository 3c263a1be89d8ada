/*
 * Gives derived music models their shared steps around a decoder and a parameter parser, both held
 * as members. LoadModelFile or InitBase sets these up, CheckForward guards the start of a run, and
 * CallNetwork or CallNetworkJoined performs it. The setting readers dereference the parser without
 * a test, so they depend on InitBase having answered true.
 */
#include "kivo_engine/src/models/music/music_model.h"

#include <limits>
#include <sstream>
#include <utility>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/decoder/chunked_forward.h"
#include "kivo_engine/src/models/model_file.h"

namespace kivo {

bool MusicModel::LoadModelFile(const std::string& path,
                               const std::function<void(const SubmodelPack&)>& loaded) {
  const bool read = ReadModelFilePack(path, [this, &loaded](const SubmodelPack& model) {
    // The qualified call bypasses a derived class's Init, so keys that class reads there are not
    // read on this path; `loaded` is the hook for such work.
    BasicSubmodel::Init(model);
    if (loaded) loaded(model);
  });
  // Whatever went wrong leaves the model without a decoder, which every
  // Forward reports.
  if (!read) {
    decoder_.reset();
    params_.reset();
  }
  return read;
}

bool MusicModel::InitBase(const SubmodelPack& pack, int* status) {
  // A parser left from an earlier Init does not describe this pack.
  params_.reset();
  *status = BasicSubmodel::Init(pack);
  // The answer depends on the parser alone, so a caller that cares about a failed base
  // initialisation must look at *status too.
  return params_ != nullptr;
}

std::string MusicModel::EmptyInputMessage() {
  return "Invalid input num: 0, required at least one input.";
}

// The decoder is tested first, so a model without one answers 620 even when the input list is also
// empty.
int MusicModel::CheckForward(const std::vector<Tensor>& inputs,
                             const std::string& empty_message) const {
  if (decoder_ == nullptr) {
    KIVO_LOG(kLogError) << "Null predict handle.\n";
    return kMusicNullPredict;
  }
  if (inputs.empty()) {
    KIVO_LOG(kLogError) << empty_message << "\n";
    return kMusicNoInput;
  }
  return 0;
}

// The tensor refers to the caller's buffer, so `data` must stay valid until this returns.
int MusicModel::CallNetwork(const std::string& input_name, const float* data,
                            std::vector<int64_t> shape,
                            const std::vector<std::string>& output_names,
                            std::vector<std::vector<float>>* outputs) {
  std::vector<NamedTensor> inputs;
  inputs.emplace_back(input_name, std::move(shape), data, 0);
  outputs->clear();
  return decoder_->Forward(inputs, output_names, outputs);
}

int MusicModel::CallNetworkJoined(const std::string& input_name, const float* data,
                                  std::vector<int64_t> shape, size_t axis,
                                  const std::vector<std::string>& output_names,
                                  std::vector<std::vector<float>>* outputs) {
  outputs->clear();
  ChunkedAnswer runs;
  const int status = ForwardChunked(decoder_.get(), NamedTensor(input_name, std::move(shape), data, 0),
                                    axis, output_names, &runs);
  if (status != 0) return status;
  // A single completely filled run has no zero padding to cut, so its lists are moved instead of
  // joined. Otherwise, with a network length of 100 and 250 input steps, three runs hold 100, 100
  // and 50 steps, and joining drops the last 50.
  if (runs.runs.size() == 1 && runs.held[0] == runs.run_length) {
    *outputs = std::move(runs.runs[0]);
    return 0;
  }
  outputs->resize(output_names.size());
  for (size_t k = 0; k < output_names.size(); ++k) {
    if (!JoinHeldRuns(runs, k, &(*outputs)[k])) return kDecoderForwardFailed;
  }
  return 0;
}

void MusicModel::ReadFrameSettings(FrameSettings* s) const {
  const ParamParser& p = *params_;
  s->fft_len = p.GetInt("fft_len", s->fft_len);
  s->frame_shift = p.GetInt("frame_shift", s->frame_shift);
  s->window_len = p.GetInt("window_len", s->window_len);
  s->pad_type = p.GetInt("pad_type", s->pad_type);
  s->window_type = p.GetInt("window_type", s->window_type);
  s->sample_rate = p.GetInt("sample_rate", s->sample_rate);
}

std::vector<std::string> MusicModel::ReadNameList(const std::string& key,
                                                  const std::vector<std::string>& def) const {
  // Runs of whitespace count as one separator, and text made only of whitespace falls back to
  // `def`. The words keep their order.
  std::istringstream words(params_->GetString(key, ""));
  std::vector<std::string> names;
  for (std::string word; words >> word;) names.push_back(word);
  return names.empty() ? def : names;
}

// The placeholder is static so that its address outlives the call. The length is tested before the
// cast to int, since 2^31 samples would not fit; on false neither output is written.
bool MusicModel::AudioOf(const Tensor& input, const float** samples, int* count) {
  static const float kNone = 0.0f;
  const int64_t n = input.ElementCount();
  if (n > std::numeric_limits<int>::max()) {
    KIVO_LOG(kLogError) << "Input of " << n << " samples is longer than the front end takes.\n";
    return false;
  }
  const bool has_data = n > 0 && input.FloatData() != nullptr;
  *samples = has_data ? input.FloatData() : &kNone;
  *count = has_data ? static_cast<int>(n) : 0;
  return true;
}

}  // namespace kivo
