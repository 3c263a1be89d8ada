/*
 * Maps model names to functions that create the models, and fills an engine's creator map from
 * that table. A row counts only when it passes one shared filter, which both the name listing and
 * the registration use, so the two agree on what the build offers. Creators set for tests live in
 * a separate process-wide map behind a mutex and are laid over the table's entries at
 * registration. A test creator therefore has to be set before the engine registers its models; one
 * set later reaches only engines that register afterwards.
 */
#include "kivo_engine/src/engine/model_registry.h"

#include <map>
#include <mutex>

#include "kivo_engine/src/engine/engine.h"
#include "kivo_engine/src/models/aec/aec_model.h"
#include "kivo_engine/src/models/aed_model/aed_model.h"
#include "kivo_engine/src/models/denoise/denoise_model.h"
#include "kivo_engine/src/models/denoise/tcn_denoise_model.h"
#include "kivo_engine/src/models/kws/kws_model.h"
#include "kivo_engine/src/models/sentence_score_model/sentence_score_model.h"
#include "kivo_engine/src/models/tf/beat_tracking_model_tf.h"
#include "kivo_engine/src/models/time_align_model/time_align_model.h"
#ifndef KIVO_ANDROID_TRIM
#include "kivo_engine/src/models/audio_metrics/audio_metrics_model.h"
#include "kivo_engine/src/models/music/audio_encode_tool.h"
#include "kivo_engine/src/models/music/bpm_model.h"
#include "kivo_engine/src/models/music/chinese_genres_classify_model.h"
#include "kivo_engine/src/models/music/deep_chorus_model.h"
#include "kivo_engine/src/models/music/i3d_mvc_model.h"
#include "kivo_engine/src/models/music/music_pattern_model.h"
#include "kivo_engine/src/models/music/music_similarity_model.h"
#include "kivo_engine/src/models/music/music_synthesor.h"
#include "kivo_engine/src/models/music/music_x_model.h"
#include "kivo_engine/src/models/music/musicnn_model.h"
#include "kivo_engine/src/models/music/mvc_match_models.h"
#include "kivo_engine/src/models/music/retarget/retarget_model.h"
#include "kivo_engine/src/models/music/reverb_model.h"
#include "kivo_engine/src/models/music/sound_effects_detection.h"
#include "kivo_engine/src/models/music/tagging_model.h"
#include "kivo_engine/src/models/separation/mss_acc_model_tf.h"
#include "kivo_engine/src/models/separation/mss_model_tf.h"
#include "kivo_engine/src/models/separation/mss_model_trt.h"
#include "kivo_engine/src/models/tf/music_tagging_model_tf.h"
#include "kivo_engine/src/models/tf/tf2_music_tagging_model.h"
#include "kivo_engine/src/models/tf/thumbnail_model_tf.h"
#endif
#ifndef KIVO_ANDROID_TRIM
#include "kivo_engine/src/models/whole_signal/phasen_model.h"
#include "kivo_engine/src/models/whole_signal/speaker_embedding_model.h"
#include "kivo_engine/src/models/whole_signal/speech_enhance_model.h"
#include "kivo_engine/src/models/whole_signal/speech_tagging_model.h"
#include "kivo_engine/src/models/whole_signal/vad_offline_model.h"
#endif

namespace kivo {
namespace {

// Gives every model class a creator of the same signature, so that all of them fit the table's
// function pointer. The class needs a default constructor and must derive from BasicModel. The
// shared pointer remembers the concrete type it was made with and destroys the model as that type.
// Each call makes a new model; nothing is shared between two calls.
template <class Model>
std::shared_ptr<BasicModel> Create() {
  return std::make_shared<Model>();
}

// One row of the table below. A row whose class header is included only in the full build needs a
// second form with a null creator for the trimmed build, since naming the class there would not
// compile. Rows hold just literals and function addresses, so the table is ready before any
// dynamic initializer runs.
struct Registration {
  // Has to be unique in the table: of two rows with one name the later would win in the engine's
  // map, while RegisteredModelNames would list the name twice.
  const char* name;
  // Null while the model's class is not part of the library.
  std::shared_ptr<BasicModel> (*create)();
  // Whether the trimmed (Android) build keeps the name.
  bool trimmed_build;
};

// Several names share a class; "ChineseGenreClassifyModel" names the class
// ChineseGenresClassifyModel, and "VadModel" is the plain BasicModel.
const Registration kModels[] = {
#ifndef KIVO_ANDROID_TRIM
    {"BPMModel", Create<BPMModel>, false},
#else
    {"BPMModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"ReverbModel", Create<ReverbModel>, false},
#else
    {"ReverbModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"SpeechEnhanceModel", Create<SpeechEnhanceModel>, false},
#else
    {"SpeechEnhanceModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"MssModelTrt", Create<MssModelTrt>, false},
    {"MssAccModelTf", Create<MssAccModelTf>, false},
    {"MssModelTf", Create<MssModelTf>, false},
#else
    {"MssModelTrt", nullptr, false},
    {"MssAccModelTf", nullptr, false},
    {"MssModelTf", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"ThumbnailModelTf", Create<ThumbnailModelTf>, false},
#else
    {"ThumbnailModelTf", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"MusicTaggingModelTf", Create<MusicTaggingModelTf>, false},
#else
    {"MusicTaggingModelTf", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"DeepChorusModel", Create<DeepChorusModel>, false},
#else
    {"DeepChorusModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"AedDeepUModel", Create<TaggingModel>, false},
#else
    {"AedDeepUModel", nullptr, false},  // TaggingModel
#endif
#ifndef KIVO_ANDROID_TRIM
    {"MusicSimilarityModel", Create<MusicSimilarityModel>, false},
#else
    {"MusicSimilarityModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"MusicXModel", Create<MusicXModel>, false},
#else
    {"MusicXModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"MusicPatternModel", Create<MusicPatternModel>, false},
#else
    {"MusicPatternModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"Tf2MusicTaggingModel", Create<Tf2MusicTaggingModel>, false},
#else
    {"Tf2MusicTaggingModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"MusiCNNModel", Create<MusiCNNModel>, false},
#else
    {"MusiCNNModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"RetargetModel", Create<RetargetModel>, false},
#else
    {"RetargetModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"PhasenModel", Create<PhasenModel>, false},
#else
    {"PhasenModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"SoundEffectsDetection", Create<SoundEffectsDetection>, false},
#else
    {"SoundEffectsDetection", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"AudioMetricsModel", Create<AudioMetricsModel>, false},
#else
    {"AudioMetricsModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"TaggingMobileNetModel", Create<TaggingModel>, false},
#else
    {"TaggingMobileNetModel", nullptr, false},  // TaggingModel
#endif
#ifndef KIVO_ANDROID_TRIM
    {"SedModel", Create<TaggingModel>, false},
#else
    {"SedModel", nullptr, false},               // TaggingModel
#endif
#ifndef KIVO_ANDROID_TRIM
    {"SpeechTaggingAsr073Model", Create<SpeechTaggingModel>, false},
#else
    {"SpeechTaggingAsr073Model", nullptr, false},  // SpeechTaggingModel
#endif
#ifndef KIVO_ANDROID_TRIM
    {"SpeechTaggingAsr079Model", Create<SpeechTaggingModel>, false},
#else
    {"SpeechTaggingAsr079Model", nullptr, false},  // SpeechTaggingModel
#endif
#ifndef KIVO_ANDROID_TRIM
    {"SpeechTaggingVox133Model", Create<SpeechTaggingModel>, false},
#else
    {"SpeechTaggingVox133Model", nullptr, false},  // SpeechTaggingModel
#endif
#ifndef KIVO_ANDROID_TRIM
    {"SpeakerEmbeddingModel", Create<SpeakerEmbeddingModel>, false},
#else
    {"SpeakerEmbeddingModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"ChineseGenreClassifyModel", Create<ChineseGenresClassifyModel>, false},
#else
    {"ChineseGenreClassifyModel", nullptr, false},  // ChineseGenresClassifyModel
#endif
#ifndef KIVO_ANDROID_TRIM
    {"MusicSynthesor", Create<MusicSynthesor>, false},
#else
    {"MusicSynthesor", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"AudioEncodeTool", Create<AudioEncodeTool>, false},
#else
    {"AudioEncodeTool", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"VadOfflineModel", Create<VadOfflineModel>, false},
#else
    {"VadOfflineModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"Music2VibesMatchModel", Create<Music2VibesMatchModel>, false},
#else
    {"Music2VibesMatchModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"I3dMvcModel", Create<I3dMvcModel>, false},
#else
    {"I3dMvcModel", nullptr, false},
#endif
#ifndef KIVO_ANDROID_TRIM
    {"MvcScoreModel", Create<MvcScoreModel>, false},
#else
    {"MvcScoreModel", nullptr, false},
#endif
    {"TCNDenoiseModel", Create<TCNDenoiseModel>, true},
    {"SentenceScoreModel", Create<SentenceScoreModel>, true},
    {"TimeAlignModel", Create<TimeAlignModel>, true},
    {"AedModel", Create<AedModel>, true},
    {"DenoiseModel", Create<DenoiseModel>, true},
    {"BeatTrackingModelTf", Create<BeatTrackingModelTf>, true},
    {"VadModel", Create<BasicModel>, true},
    {"AecModel", Create<AecModel>, true},
    {"KwsModel", Create<KwsModel>, true},
};

// The single rule for whether this build offers a row. In the full build the flag is not looked
// at, so "BPMModel" is kept although its flag is false; in the trimmed build the flag drops it,
// while "KwsModel" passes both tests.
bool Kept(const Registration& r) {
#ifdef KIVO_ANDROID_TRIM
  if (!r.trimmed_build) return false;
#endif
  // Without this test a row with no class behind it would be listed and registered under a creator
  // that cannot make anything.
  return r.create != nullptr;
}

// Built on first use, which the language makes thread-safe, so a test creator may be set even from
// another file's static initializer.
std::mutex& TestCreatorsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out a bare reference to the shared map: hold TestCreatorsMutex for as long as the
// reference, or an iterator from it, is in use.
std::map<std::string, ModelCreator>& TestCreators() {
  static std::map<std::string, ModelCreator> creators;
  return creators;
}

}  // namespace

// Names come in table order, and those known only through SetTestModelCreator are left out. The
// table is constant, so no lock is needed. In the trimmed build this gives the nine names flagged
// true.
std::vector<std::string> RegisteredModelNames() {
  std::vector<std::string> names;
  for (const Registration& r : kModels) {
    if (Kept(r)) names.push_back(r.name);
  }
  return names;
}

// A creator replaces an earlier one under the same name and stays for the rest of the process
// until an empty creator removes it; removing a name that was not set does nothing. Engines that
// have already registered keep the entry they took, so a removal does not bring the table's model
// back to them.
void SetTestModelCreator(const std::string& name, ModelCreator creator) {
  // Taken before the map is first touched and held to the end, so a registration on another thread
  // sees the change either whole or not at all.
  std::lock_guard<std::mutex> lock(TestCreatorsMutex());
  if (creator) {
    TestCreators()[name] = std::move(creator);
  } else {
    TestCreators().erase(name);
  }
}

// Stores creators only; no model is made here. Entries already in model_creators_ under other
// names stay. The mutex below guards the test creators, not model_creators_, which is written here
// without a lock of its own.
void Engine::RegisterModels() {
  for (const Registration& r : kModels) {
    if (Kept(r)) model_creators_[r.name] = r.create;
  }
  std::lock_guard<std::mutex> lock(TestCreatorsMutex());
  // Runs after the table so that a test creator wins: with one set for "KwsModel", the loop above
  // stores the real creator and this one overwrites it. The names do not go through Kept, so a
  // test can also add a name that the table lacks or that this build drops.
  for (const auto& entry : TestCreators()) model_creators_[entry.first] = entry.second;
}

}  // namespace kivo
