/*
 * Finds beats in audio: samples become feature frames, a network scores the frames, and a
 * down-beat tracker turns the scores into the beat list that is returned. A model is set up either
 * from a file by the constructor or from a pack by Init, and both refuse a feature version that is
 * not built. Forward then drives the whole path, with RunChunks making the network calls. The
 * use_madmon_only_ flag switches the path in three places: the feature extractor, the batching of
 * network calls, and decoding step by step instead of all at once.
 */
#include "kivo_engine/src/models/tf/beat_tracking_model_tf.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>

#include "common_util/span.h"
#include "kivo_engine/src/audio/beat_tracking_feature.h"
#include "kivo_engine/src/audio/down_beat_tracking_dbn.h"
#include "kivo_engine/src/audio/madmon_feature.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

// The down-beat tracker's settings that are not keys of the model.
constexpr int32_t kNumTempi = 60;
constexpr int32_t kTransitionLambda = 100;
constexpr int32_t kObservationLambda = 16;
constexpr float kThreshold = 0.05f;

// The beat feature's resolutions and hop, and the rate the timing line
// assumes.
const std::vector<int> kFrameSizes = {1024, 2048, 4096};
// 441 samples at 44100 Hz are 10 ms, which gives the 100 frames per second that fps_ defaults to.
// The madmon path takes its hop from the frame settings instead.
constexpr int kFeatureHop = 441;
// Scales the logged feature time only; no result depends on it.
constexpr double kTimingRate = 44100.0;

// Activations per frame in the network's answer: the second and third are
// the beat and the down-beat.
constexpr int64_t kActivationsPerFrame = 3;

}  // namespace

// A constructor has no status to return, so failure shows in the state it leaves: the early
// returns skip the assignments below, and an unbuilt feature version also drops the decoder and
// parameters that were loaded.
BeatTrackingModelTf::BeatTrackingModelTf(const std::string& model_path, int chunk_size,
                                         const std::string& input_node_name,
                                         const std::string& output_node_name, int feature_version,
                                         int nn_type, bool use_madmon_only, int min_bpm,
                                         int max_bpm) {
  if (!LoadModelFile(model_path)) return;
  if (!FeatureBuilt(feature_version, use_madmon_only)) {
    // As a file that could not be read: the model cannot run as made.
    decoder_.reset();
    params_.reset();
    return;
  }
  chunk_size_ = chunk_size;
  input_node_name_ = input_node_name;
  output_node_name_ = output_node_name;
  feature_version_ = feature_version;
  nn_type_ = nn_type;
  use_madmon_only_ = use_madmon_only;
  min_bpm_ = static_cast<float>(min_bpm);
  max_bpm_ = static_cast<float>(max_bpm);
  // These repeat the fallbacks Init uses for absent keys, so a model made from a file frames and
  // decodes like a pack that leaves them out. Change both places together.
  frame_ = FrameSettings{1024, 441, 1024, 0, 0, 44100};
  fps_ = 100.0f;
  beats_per_bar_ = {3, 4};
  dbn_chunk_size_ = 0;
}

// InitBase can end Init at once by returning false. When it returns true it may still have set a
// status, which is held back while the keys are read.
int BeatTrackingModelTf::Init(const SubmodelPack& pack) {
  int status = 0;
  if (!InitBase(pack, &status)) return status;
  const ParamParser& p = *params_;
  frame_.fft_len = p.GetInt("fft_len", 1024);
  frame_.pad_type = p.GetInt("pad_type", 0);
  frame_.frame_shift = p.GetInt("frame_shift", 441);
  frame_.window_len = p.GetInt("window_len", 1024);
  frame_.window_type = p.GetInt("window_type", 0);
  fps_ = p.GetFloat("fps", 100.0f);
  beats_per_bar_ = p.GetVector<uint32_t>("beats_per_bar", {3, 4});
  min_bpm_ = p.GetFloat("min_bpm", 55.0f);
  max_bpm_ = p.GetFloat("max_bpm", 215.0f);
  dbn_chunk_size_ = p.GetUInt("dbn_chunk_size", 0);
  use_madmon_only_ = p.GetBool("use_madmon_only", false);
  feature_version_ = p.GetInt("feature_version", 2);
  chunk_size_ = p.GetInt("chunk_size", 600);
  input_node_name_ = p.GetString("input_node_name", "");
  output_node_name_ = p.GetString("output_node_name", "");
  nn_type_ = p.GetInt("nn_type", 0);
  // Comes before the held status is returned, so an unbuilt feature version answers
  // kMusicBadRequest even when the base Init had reported something else.
  if (!FeatureBuilt(feature_version_, use_madmon_only_)) {
    decoder_.reset();
    return kMusicBadRequest;
  }
  // The bounds are checked, and can log, only once everything before them has succeeded.
  if (status != 0) return status;
  // The frame settings serve the log filter bank feature, here and in the
  // stream executor's pipeline.
  return SettingsBounds("BeatTrackingModelTf")
      .Frame(frame_.fft_len, frame_.window_len, frame_.frame_shift)
      .AtMost("chunk_size", chunk_size_, model_bounds::kMaxChunkFrames)
      .AtMost("beats_per_bar entries", static_cast<int64_t>(beats_per_bar_.size()),
              model_bounds::kMaxBarLengths)
      .Status();
}

bool BeatTrackingModelTf::FeatureBuilt(int feature_version, bool use_madmon_only) {
  // The madmon path never builds a BeatTrackingFeature, so its version number does not matter
  // there.
  if (use_madmon_only || BeatTrackingFeature::VersionBuilt(feature_version)) return true;
  KIVO_LOG(kLogError) << "BeatTrackingModelTf: feature_version " << feature_version
                      << " needs the chroma and PCEN features, which this build leaves out; "
                         "the model is refused.\n";
  return false;
}

// Sends the zero-padded frames to the network either as one batch of shape {chunks, chunk_size_,
// dim} or as one call per chunk. Both ways leave the activations of all chunks in time order, so
// Forward needs no knowledge of which was used. The first failing call ends the run with its
// status.
int BeatTrackingModelTf::RunChunks(const std::vector<float>& buffer, int64_t chunks, int64_t dim,
                                   std::vector<float>* activations) {
  const std::vector<std::string> names = {output_node_name_};
  std::vector<std::vector<float>> answer;
  if (!use_madmon_only_ && nn_type_ != kPerChunkNnType) {
    const int status =
        CallNetwork(input_node_name_, buffer.data(), {chunks, chunk_size_, dim}, names, &answer);
    if (status != 0) return status;
    // An empty answer leaves the activations empty and still returns 0; the length check in
    // Forward then refuses it, since at least one frame is always expected.
    if (!answer.empty()) *activations = std::move(answer[0]);
    return 0;
  }
  const int64_t chunk_values = int64_t{chunk_size_} * dim;
  for (int64_t c = 0; c < chunks; ++c) {
    const int status = CallNetwork(input_node_name_, buffer.data() + c * chunk_values,
                                   {1, chunk_size_, dim}, names, &answer);
    if (status != 0) return status;
    if (!answer.empty())
      activations->insert(activations->end(), answer[0].begin(), answer[0].end());
  }
  return 0;
}

int BeatTrackingModelTf::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                                 BaseContext* /*context*/) {
  const int opening = CheckForward(inputs, "Inputs is empty, required at least one input.");
  if (opening != 0) return opening;
  // The bound checked in Init is an upper one and passes values below 1. A zero would divide by
  // zero where the chunks are counted.
  if (chunk_size_ < 1) {
    KIVO_LOG(kLogError) << "Invalid chunk size: " << chunk_size_ << ".\n";
    return kMusicBadRequest;
  }
  // std::clock measures processor time and not elapsed time, so work spread over several threads
  // can count for more than its duration.
  const std::clock_t start = std::clock();
  const Tensor& input = inputs[0];
  const int64_t count = input.ElementCount();
  // The extractors take the length as an int, so the 64-bit count is checked before it is narrowed
  // below.
  if (count > std::numeric_limits<int>::max()) {
    KIVO_LOG(kLogError) << "Input of " << count
                        << " samples is longer than the beat feature takes.\n";
    return kMusicNoEnoughAudio;
  }
  const int num_samples = static_cast<int>(count);
  // An empty tensor may hold no buffer at all; the front ends then see an
  // empty signal at a valid address.
  const float none = 0.0f;
  const float* samples =
      num_samples > 0 && input.FloatData() != nullptr ? input.FloatData() : &none;

  MatrixFloat features;
  {
    std::unique_ptr<FeatureExtractor> extractor;
    if (use_madmon_only_) {
      extractor = std::make_unique<MadmomFeatureExtractor>(frame_.fft_len, frame_.frame_shift,
                                                           frame_.window_len, frame_.pad_type,
                                                           frame_.window_type);
    } else {
      extractor = std::make_unique<BeatTrackingFeature>(
          feature_version_, kFrameSizes, std::vector<int>{}, kFeatureHop, 1, 1, 0, 0);
    }
    // A null buffer must go with a length of 0, because samples then points at a single float.
    extractor->Process(samples, input.FloatData() != nullptr ? num_samples : 0);
    features = extractor->GetOutput();
  }
  // Guards the division. The figure is processor seconds per second of audio: 0.2 s for 441000
  // samples gives 0.02.
  if (num_samples > 0) {
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    KIVO_LOG(kLogInfo) << "feature rtf: " << seconds / num_samples * kTimingRate << "s.\n";
  }

  const int64_t rows = features.NumRows();
  const int64_t dim = features.NumCols();
  // There is at least one chunk, and the last one is padded. With 600 frames a chunk, 1500 rows
  // make 3 chunks and 1800 frames, 300 of them padding; an exact 1200 rows also make 3, the last
  // all padding.
  const int64_t chunks = rows / chunk_size_ + 1;
  const int64_t frames = chunks * chunk_size_;
  // Frame-by-frame decoding takes two frames per step: a last frame without
  // a partner could not be read, so such a count is refused before the
  // network runs.
  if (use_madmon_only_ && frames % 2 != 0) {
    KIVO_LOG(kLogError) << "Frame-by-frame decoding needs an even frame count, got " << frames
                        << ".\n";
    return kMusicNoEnoughAudio;
  }
  std::vector<float> activations;
  {
    // Zero-filled because the rows cover only the front of the buffer, and the rest is the padding
    // the network sees.
    std::vector<float> buffer(static_cast<size_t>(frames * dim), 0.0f);
    if (rows > 0 && dim > 0) features.WriteToBuffer(buffer.data());
    features.Release();
    const int status = RunChunks(buffer, chunks, dim, &activations);
    if (status != 0) return status;
  }
  // Frames include the padding: 1800 frames need 5400 values. The loop below picks values by their
  // position modulo 3, which is meaningful only for this exact length.
  if (static_cast<int64_t>(activations.size()) != frames * kActivationsPerFrame) {
    KIVO_LOG(kLogError) << "Invalid output length: " << activations.size() << ", expected "
                        << frames * kActivationsPerFrame << " (" << kActivationsPerFrame
                        << " values for each of " << frames << " frames).\n";
    return kMusicBadOutputLength;
  }
  // Beat then down-beat of every frame, the first activation dropped.
  std::vector<float> observations;
  observations.reserve(static_cast<size_t>(frames * 2));
  for (size_t i = 0; i < activations.size(); ++i) {
    if (i % kActivationsPerFrame != 0) observations.push_back(activations[i]);
  }
  // Assigning a fresh vector gives the memory back before decoding, where clear() would keep the
  // capacity.
  activations = std::vector<float>();

  std::vector<float> beats;
  {
    std::vector<int32_t> bars;
    for (uint32_t b : beats_per_bar_) {
      // Clamped before the cast, so a bar length above the int32_t range becomes 2147483647 and
      // not a negative number.
      bars.push_back(
          static_cast<int32_t>(std::min<uint32_t>(b, std::numeric_limits<int32_t>::max())));
    }
    DownBeatTrackingDbn dbn(bars, fps_, min_bpm_, max_bpm_, kNumTempi, kTransitionLambda,
                            kObservationLambda, kThreshold, true);
    // Settings the tracker refused (it has said why) could never decode.
    if (!dbn.usable()) return kMusicBadRequest;
    if (use_madmon_only_) {
      const kivocore::span<const float> all(observations.data(), observations.size());
      // Four values are two frames of beat and down-beat, so i / 2 is the index of the first frame
      // in the step. At 100 frames per second, i = 400 is frame 200, or 2.0 s.
      for (size_t i = 0; i + 4 <= observations.size(); i += 4) {
        const int32_t position = dbn.Process(all.subspan(i, 4));
        // Position 0 marks a step without a beat. The others add a pair to the result, the time in
        // seconds and then the position.
        if (position == 0) continue;
        beats.push_back(static_cast<float>(i) / fps_ / 2.0f);
        beats.push_back(static_cast<float>(position));
      }
    } else {
      // Silence (nothing above the threshold) is no beats and no failure;
      // a decode that lost every path or its memory is a failure, not an
      // empty answer (the tracker has logged which).
      const DbnStatus decoded = dbn.Decode(
          kivocore::span<const float>(observations.data(), observations.size()), dbn_chunk_size_,
          &beats);
      if (decoded != DbnStatus::kOk && decoded != DbnStatus::kNoInput) {
        KIVO_LOG(kLogError) << "Down-beat decoding of " << observations.size() / 2
                            << " frames failed.\n";
        return kMusicDecodeFailed;
      }
    }
  }

  // The outputs are first touched here, so a call that fails earlier leaves the caller's vector as
  // it was. No beats still gives one tensor, of length 0.
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(beats.size())}), 0,
                        beats.data());
  return 0;
}

}  // namespace kivo
