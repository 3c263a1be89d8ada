/*
 * Turns one signal into one averaged embedding. Init reads the segment settings, and Forward
 * depends on them through configured() and SegmentSamples(). Forward then runs a fixed chain, from
 * samples to segment starts, a spectrogram batch, one embedding per segment and their mean, and
 * leaves at the first failing status.
 */
#include "kivo_engine/src/models/music/music_similarity_model.h"

#include <ctime>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/models/music/music_input.h"

namespace kivo {
namespace {

// std::clock counts processor time, not elapsed time, so the logged figures leave out waiting and
// can exceed the real duration when several threads work.
int64_t MillisecondsSince(std::clock_t start) {
  return static_cast<int64_t>(static_cast<double>(std::clock() - start) * 1000.0 /
                              CLOCKS_PER_SEC);
}

}  // namespace

int MusicSimilarityModel::Init(const SubmodelPack& pack) {
  int status = 0;
  RefuseSettings();  // until this pack's settings are read and accepted
  if (!InitBase(pack, &status)) return status;
  return ReadSegmentKeys("MusicSimilarityModel");
}

int MusicSimilarityModel::Forward(const std::vector<Tensor>& inputs,
                                  std::vector<Tensor>* outputs, BaseContext* /*context*/) {
  const int opening = CheckForward(inputs, EmptyInputMessage());
  if (opening != 0) return opening;
  if (!configured()) {
    KIVO_LOG(kLogError) << "MusicSimilarityModel was not initialised with usable settings.\n";
    return kMusicBadRequest;
  }
  MusicSamples samples;
  if (!ReadMusicSamples(inputs[0], &samples)) return kMusicNoEnoughAudio;
  std::clock_t clock = std::clock();

  // Whole segments only; a signal shorter than one is one zero-padded one.
  const int64_t length = SegmentSamples();
  // With a length of 1000, 2500 samples give 2 segments starting at 0 and 1000, and 400 samples
  // give 1. The count is at least 1, so the mean below never divides by zero.
  const int64_t segments = samples.count < length ? 1 : samples.count / length;
  std::vector<int64_t> starts(static_cast<size_t>(segments));
  for (int64_t s = 0; s < segments; ++s) starts[static_cast<size_t>(s)] = s * length;
  SegmentBatch batch;
  int status = ComputeSegments(samples.data, samples.count, starts, &batch);
  if (status != 0) return status;
  KIVO_LOG(kLogInfo) << "feature part: " << MillisecondsSince(clock) << "ms.\n";
  clock = std::clock();

  std::vector<float> embeddings;
  int64_t dim = 0;
  status = EmbedSegments(batch, &embeddings, &dim);
  if (status != 0) return status;
  // Assigning a new vector gives the spectrogram memory back, where clear() would keep the
  // capacity.
  batch.values = std::vector<float>();
  KIVO_LOG(kLogInfo) << "model part: " << MillisecondsSince(clock) << "ms.\n";

  // The filler rows of the last batch stay out of the mean.
  std::vector<float> mean(static_cast<size_t>(dim));
  for (int64_t d = 0; d < dim; ++d) {
    double sum = 0.0;
    // Embeddings lie one after another, so value d of segment s is at s * dim + d. The sum is a
    // double to limit rounding over many segments.
    for (int64_t s = 0; s < segments; ++s) sum += embeddings[static_cast<size_t>(s * dim + d)];
    mean[static_cast<size_t>(d)] = static_cast<float>(sum / static_cast<double>(segments));
  }
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({dim}), 0, mean.data());
  return 0;
}

}  // namespace kivo
