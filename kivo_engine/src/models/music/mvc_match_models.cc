/*
 * Runs small two-input networks on embeddings that arrive ready made. Each Forward checks the
 * tensors, copies the embedding values, standardises the copy, calls the decoder directly and
 * wraps the first answer in one flat tensor. The node names come from the constructor or from Init
 * and must match the names inside the network. The output list is changed only after the decoder
 * has answered 0, so a failed call leaves it alone.
 */
#include "kivo_engine/src/models/music/mvc_match_models.h"

#include <utility>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/engine/base_context.h"

namespace kivo {
namespace {

// Clears the output list and appends the network's answer as one float
// tensor of shape [N].
void SetOutput(const std::vector<float>& values, std::vector<Tensor>* outputs) {
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(values.size())}), 0,
                        values.data());
}

}  // namespace

MvcScoreModel::MvcScoreModel(const std::string& model_path, const std::string& video_node_name,
                             const std::string& music_node_name,
                             const std::string& output_node_name)
    : video_node_name_(video_node_name), music_node_name_(music_node_name),
      output_node_name_(output_node_name) {
  LoadModelFile(model_path);
}

int MvcScoreModel::Init(const SubmodelPack& pack) {
  int status = 0;
  if (!InitBase(pack, &status)) return 0;
  const ParamParser& p = *params_;
  video_node_name_ = p.GetString("input_video_embed_node_name", "video_embed");
  music_node_name_ = p.GetString("input_music_embed_node_name", "music_embed");
  output_node_name_ = p.GetString("output_node_name", "output");
  return 0;
}

int MvcScoreModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                           BaseContext* /*context*/) {
  if (decoder_ == nullptr) return -1;
  // The copies below read exactly 256 and 200 floats without looking at the tensors again, so both
  // counts and both pointers have to be checked first.
  if (inputs.size() != 2 || inputs[0].ElementCount() != kVideoDim ||
      inputs[1].ElementCount() != kMusicDim || inputs[0].FloatData() == nullptr ||
      inputs[1].FloatData() == nullptr) {
    return -1;
  }
  // The executor's inputs are the host's: a copy is standardised, so a
  // repeated call on the same inputs answers the same.
  std::vector<float> video(inputs[0].FloatData(), inputs[0].FloatData() + kVideoDim);
  std::vector<float> music(inputs[1].FloatData(), inputs[1].FloatData() + kMusicDim);
  // A video value one deviation above the mean, 0.677171558, becomes 1, and the mean itself
  // becomes 0.
  for (float& x : video) x = (x - kVideoEmbedMean) / kVideoEmbedStd;
  for (float& x : music) x = (x - kMusicEmbedMean) / kMusicEmbedStd;

  std::vector<NamedTensor> named;
  // The entry is built from a raw pointer, so the two vectors must outlive the decoder call. The
  // leading 1 is a batch of one.
  named.emplace_back(video_node_name_, std::vector<int64_t>{1, kVideoDim}, video.data(), 0);
  named.emplace_back(music_node_name_, std::vector<int64_t>{1, kMusicDim}, music.data(), 0);
  std::vector<std::vector<float>> answer;
  const int status = decoder_->Forward(named, {output_node_name_}, &answer);
  if (status != 0) return status;
  // A decoder that answers 0 but lists no output gives a tensor of shape [0], not an error.
  SetOutput(answer.empty() ? std::vector<float>{} : answer[0], outputs);
  return 0;
}

Music2VibesMatchModel::Music2VibesMatchModel(const std::string& model_path,
                                             const std::string& embed_node_name,
                                             const std::string& flag_node_name,
                                             const std::string& output_node_name)
    : embed_node_name_(embed_node_name), flag_node_name_(flag_node_name),
      output_node_name_(output_node_name), version_(2) {
  LoadModelFile(model_path);
}

int Music2VibesMatchModel::Init(const SubmodelPack& pack) {
  int status = 0;
  if (!InitBase(pack, &status)) return 0;
  const ParamParser& p = *params_;
  // This key ends in an underscore, unlike the others; under any other spelling the setting is not
  // found and "embed" is used.
  embed_node_name_ = p.GetString("input_embed_node_name_", "embed");
  flag_node_name_ = p.GetString("input_bool_node_name", "is_video");
  output_node_name_ = p.GetString("output_node_name", "output");
  version_ = p.GetInt("version", 2);
  return 0;
}

int Music2VibesMatchModel::Forward(const std::vector<Tensor>& inputs,
                                   std::vector<Tensor>* outputs, BaseContext* context) {
  if (decoder_ == nullptr) return -1;
  // A longer embedding is accepted and only its first 1,280 values are read. The byte count is
  // tested because the flag is read as one 32-bit integer.
  if (inputs.size() < 2 || inputs[0].ElementCount() < kEmbedDim ||
      inputs[0].FloatData() == nullptr || inputs[1].ByteCount() < 4 ||
      inputs[1].IntData() == nullptr) {
    KIVO_LOG(kLogError) << "Invalid inputs: required " << kEmbedDim
                        << " embedding floats and one modality flag.\n";
    return kMusicNoEnoughAudio;
  }
  const int32_t flag = inputs[1].IntData()[0];
  std::vector<float> embed(inputs[0].FloatData(), inputs[0].FloatData() + kEmbedDim);
  // Without a request context there is no "norm" to read, and the embedding goes to the network as
  // it came.
  const bool norm = context != nullptr && JsonGetBool(context->params(), "norm", false);
  if (norm) {
    const bool video = flag == 1;
    // The match model adds the negated mean and multiplies by the inverse deviation, so a music
    // value of 0.550234571 becomes about 1. A flag of 0 or 2 selects the music statistics, yet the
    // network still receives the flag unchanged.
    const float neg_mean = video ? -kVideoEmbedMean : -kMusicEmbedMean;
    const float inv_std = video ? kVideoEmbedInvStd : kMusicEmbedInvStd;
    for (float& x : embed) x = (x + neg_mean) * inv_std;
  }
  // The flag is one value in either form; version 2 declares it as [1, 1], other versions as [1].
  std::vector<int64_t> flag_shape{1};
  if (version_ == 2) flag_shape.push_back(1);

  std::vector<NamedTensor> named;
  named.emplace_back(embed_node_name_, std::vector<int64_t>{1, kEmbedDim}, embed.data(), 0);
  named.emplace_back(flag_node_name_, std::move(flag_shape), &flag, 1);
  std::vector<std::vector<float>> answer;
  const int status = decoder_->Forward(named, {output_node_name_}, &answer);
  if (status != 0) return status;
  SetOutput(answer.empty() ? std::vector<float>{} : answer[0], outputs);
  return 0;
}

}  // namespace kivo
