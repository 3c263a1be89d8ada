/*
 * Validates a request and then refuses it: each path through Forward ends in an error status. Init
 * stores three settings from the pack, which the getters expose but Forward does not read, so a
 * request's outcome depends on its JSON alone.
 */
#include "kivo_engine/src/models/music/music_pattern_model.h"

#include <string>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/engine/json_helpers.h"

namespace kivo {

int MusicPatternModel::Init(const SubmodelPack& pack) {
  int status = 0;
  if (!InitBase(pack, &status)) return status;
  sample_rate_ = params_->GetInt("sample_rate", 44100);
  onset_sample_rate_ = params_->GetInt("onset_sample_rate", 22050);
  segment_duration_ = params_->GetFloat("segment_duration", 15.0f);
  return status;
}

int MusicPatternModel::Forward(const std::vector<Tensor>& /*inputs*/,
                               std::vector<Tensor>* /*outputs*/, BaseContext* context) {
  // Stands in for the request settings when there is no context, so both lookups below fall back
  // to their defaults. It is a named local because params is a reference and needs a live object
  // until the last lookup.
  const JsonTree none;
  const JsonTree& params = context != nullptr ? context->params() : none;
  const int version = JsonGetInt(params, "onset_version", 1);
  if (version < 1 || version > 2) {
    KIVO_LOG(kLogError) << "Unsupported onset version: " << version
                        << ", only 1 and 2 (for trelm) supported for music_pattern.\n";
    return kMusicBadRequest;
  }
  const std::string level = JsonGetString(params, "level", "hard");
  if (level != "easy" && level != "medium" && level != "hard") {
    KIVO_LOG(kLogError) << "Unrecognized level string: " << level << "\n";
    return kMusicBadRequest;
  }
  KIVO_LOG(kLogError) << "Music pattern model needs libresample! (this library has no such "
                         "resampler: the request cannot be served)\n";
  return kMusicNoResample;
}

}  // namespace kivo
