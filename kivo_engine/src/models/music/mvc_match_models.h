// The two models that match music with video on embeddings the host
// computed beforehand. "MvcScoreModel" scores one video embedding (256
// values) against one music embedding (200 values); "Music2VibesMatchModel"
// maps one embedding of 1,280 values, with a flag saying whether it
// describes a video (1) or music (anything else). Both standardise with
// fixed per-modality statistics (the match model only when the request's
// "norm" is true) and answer the network's single output. Absent from the
// trimmed build.
#pragma once

#include <string>
#include <vector>

#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

// Per-modality standardisation statistics of the embeddings.
constexpr float kVideoEmbedMean = 0.202429533f;
constexpr float kVideoEmbedStd = 0.474742025f;
constexpr float kVideoEmbedInvStd = 2.10640717f;
constexpr float kMusicEmbedMean = 0.121751949f;
constexpr float kMusicEmbedStd = 0.428482622f;
constexpr float kMusicEmbedInvStd = 2.33381701f;

class MvcScoreModel : public MusicModel {
 public:
  MvcScoreModel() = default;
  MvcScoreModel(const std::string& model_path, const std::string& video_node_name,
                const std::string& music_node_name, const std::string& output_node_name);
  ~MvcScoreModel() override = default;

  // The base initialisation, then "input_video_embed_node_name"
  // ("video_embed"), "input_music_embed_node_name" ("music_embed") and
  // "output_node_name" ("output"). Answers 0.
  int Init(const SubmodelPack& pack) override;
  // Inputs: 256 video then 200 music floats. -1 without a decoder, for
  // other than two inputs or other element counts; the failing network
  // call's status. The inputs are never written: the standardised values
  // are a copy.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  static constexpr int64_t kVideoDim = 256;
  static constexpr int64_t kMusicDim = 200;

  const std::string& video_node_name() const { return video_node_name_; }
  const std::string& music_node_name() const { return music_node_name_; }
  const std::string& output_node_name() const { return output_node_name_; }

 private:
  std::string video_node_name_;
  std::string music_node_name_;
  std::string output_node_name_;
};

class Music2VibesMatchModel : public MusicModel {
 public:
  Music2VibesMatchModel() = default;
  Music2VibesMatchModel(const std::string& model_path, const std::string& embed_node_name,
                        const std::string& flag_node_name, const std::string& output_node_name);
  ~Music2VibesMatchModel() override = default;

  // The base initialisation, then "input_embed_node_name_" ("embed"),
  // "input_bool_node_name" ("is_video"), "output_node_name" ("output") and
  // "version" (2). Answers 0.
  int Init(const SubmodelPack& pack) override;
  // Inputs: at least 1,280 floats, then one 32-bit integer flag. -1
  // without a decoder; 612 for fewer than two inputs or shorter tensors;
  // the failing network call's status. With the request's "norm" true the
  // embedding is standardised by the flag's modality, in a copy.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  static constexpr int64_t kEmbedDim = 1280;

  const std::string& embed_node_name() const { return embed_node_name_; }
  const std::string& flag_node_name() const { return flag_node_name_; }
  const std::string& output_node_name() const { return output_node_name_; }
  int version() const { return version_; }

 private:
  std::string embed_node_name_;
  std::string flag_node_name_;
  std::string output_node_name_;
  int version_ = 2;
};

}  // namespace kivo
