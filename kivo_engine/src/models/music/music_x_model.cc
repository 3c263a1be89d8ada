#include "kivo_engine/src/models/music/music_x_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <sstream>

#include "kivo_engine/src/audio/sound_effects.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/time_profiler.h"
#include "kivo_engine/src/models/music/music_input.h"

namespace kivo {
namespace {

// The least distance between two kept down beats, in seconds.
constexpr double kMinDownBeatGap = 0.5;
// Bar positions cycle through 1 to 4.
constexpr int kGridPositions = 4;

// x - a trunc(x / a), moved up by a when negative.
double PositiveRemainder(double x, double a) {
  const double r = x - a * std::trunc(x / a);
  return r < 0.0 ? r + a : r;
}

int64_t PositiveRemainder(int64_t x, int64_t a) {
  const int64_t r = x % a;
  return r < 0 ? r + a : r;
}

// M (dim rows, one column per entry of `segment_of`): column j holds the
// embedding of segment segment_of[j].
MatrixFloat EmbeddingColumns(const std::vector<float>& embeddings, int64_t dim,
                             const std::vector<int64_t>& segment_of) {
  MatrixFloat m(static_cast<int>(dim), static_cast<int>(segment_of.size()));
  for (size_t j = 0; j < segment_of.size(); ++j) {
    std::memcpy(m.ColumnPtr(static_cast<int64_t>(j)),
                embeddings.data() + segment_of[j] * dim, static_cast<size_t>(dim) * sizeof(float));
  }
  return m;
}

// Candidate indices 0 .. scores.size() - 1, largest score first; equal
// scores keep their order, so the earliest of them wins.
std::vector<size_t> ByScore(const std::vector<float>& scores) {
  std::vector<size_t> order(scores.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&scores](size_t a, size_t b) { return scores[a] > scores[b]; });
  return order;
}

bool GridInputsFit(const std::vector<float>& times, size_t expected_times,
                   const std::vector<float>& embeddings, int64_t segments, int64_t dim) {
  const bool fit = segments >= 1 && dim >= 1 && segments < std::numeric_limits<int>::max() - 2 &&
                   dim <= std::numeric_limits<int>::max() && times.size() == expected_times &&
                   static_cast<int64_t>(embeddings.size()) / dim >= segments;
  if (!fit) {
    KIVO_LOG(kLogError) << "Grid of " << segments << " segments of " << dim << " values from "
                        << times.size() << " times and " << embeddings.size()
                        << " embedding values.\n";
  }
  return fit;
}

void AppendGrid(float start, const std::vector<float>& pairs, std::vector<Tensor>* outputs) {
  outputs->emplace_back(TensorDims::FromVector({1}), 0, &start);
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(pairs.size())}), 0,
                        pairs.data());
}

}  // namespace

int MusicXModel::Init(const SubmodelPack& pack) {
  int status = 0;
  RefuseSettings();  // until this pack's settings are read and accepted
  if (!InitBase(pack, &status)) return status;
  model_version_ = params_->GetFloat("model_version", 1.0f);
  status = ReadSegmentKeys("MusicXModel");
  if (model_version_ == 1.0f) {
    KIVO_LOG(kLogInfo) << "DeprecationWarning\xEF\xBC\x9ASuggest to use MusicXModel V2.\n";
  }
  if (status != 0) return status;
  // The conversion to the tracker's rate is made in every Forward; a rate
  // SoundTouch refuses could never be converted.
  const SoundEffects conversion(frame_settings().sample_rate, 1, 0.0f, 0.0f, kBeatTrackerRate);
  if (!conversion.valid()) {
    KIVO_LOG(kLogError) << "MusicXModel cannot convert " << frame_settings().sample_rate
                        << " Hz to " << kBeatTrackerRate << " Hz.\n";
    RefuseSettings();
    return kMusicBadRequest;
  }
  return 0;
}

std::vector<float> MusicXModel::SelectDownBeats(const float* values, int64_t count,
                                                float duration, float model_version) {
  std::vector<float> starts = {0.0f};
  for (int64_t i = 0; i + 1 < count; i += 2) {
    const float t = values[i];
    const float position = values[i + 1];
    // A time before the signal (or not a time at all) would start a
    // segment outside the samples.
    if (!std::isfinite(t) || t < 0.0f || t > duration) continue;
    if (position != 1.0f) continue;
    if (starts.size() > 1 && static_cast<double>(t - starts.back()) < kMinDownBeatGap) continue;
    starts.push_back(t);
  }
  if (model_version == 1.0f) {
    if (count > 0) starts.pop_back();
  } else if (starts.size() == 1) {
    starts.pop_back();
  }
  return starts;
}

MatrixFloat MusicXModel::SelfSimilarity(const MatrixFloat& m) {
  MatrixFloat g(static_cast<int>(m.NumCols()), static_cast<int>(m.NumCols()));
  g.Multiply(m, m);
  return g;
}

std::vector<float> MusicXModel::NoveltyCurve(const MatrixFloat& g) {
  static const float kKernel[2][2] = {{kKernelWeight, -kKernelWeight},
                                      {-kKernelWeight, kKernelWeight}};
  const int64_t p = g.NumCols();
  std::vector<float> n(static_cast<size_t>(p), 0.0f);
  for (int64_t i = 1; i < p; ++i) {
    float sum = 0.0f;
    for (int r = -1; r <= 0; ++r) {
      for (int c = -1; c <= 0; ++c) sum += g.At(i + r, i + c) * kKernel[r + 1][c + 1];
    }
    // A non-finite embedding tells nothing about where the music changes.
    n[static_cast<size_t>(i)] = std::isfinite(sum) ? sum : 0.0f;
  }
  float mn = 0.0f, mx = 0.0f;
  for (float v : n) {
    mn = std::min(mn, v);
    mx = std::max(mx, v);
  }
  // (N + mn) / (mx + mn) keeps the order only over a positive range; a
  // curve without one (every embedding alike, or rounding below 0 that
  // outweighs the largest change) has no boundary at all.
  const float range = mx + mn;
  if (!(range > 0.0f)) return std::vector<float>(static_cast<size_t>(p), 0.0f);
  for (float& v : n) {
    v = (v + mn) / range;
    if (!std::isfinite(v)) v = 0.0f;
  }
  return n;
}

int MusicXModel::GridV1(const std::vector<float>& times, const std::vector<float>& embeddings,
                        int64_t segments, int64_t dim, std::vector<Tensor>* outputs) {
  const int64_t s = segments;
  if (!GridInputsFit(times, static_cast<size_t>(s + 1), embeddings, s, dim)) {
    return kMusicBadOutputLength;
  }
  // The first and last segments repeat at the edges.
  std::vector<int64_t> segment_of(static_cast<size_t>(s + 2));
  segment_of[0] = 0;
  for (int64_t j = 1; j <= s; ++j) segment_of[static_cast<size_t>(j)] = j - 1;
  segment_of[static_cast<size_t>(s + 1)] = s - 1;
  const std::vector<float> novelty =
      NoveltyCurve(SelfSimilarity(EmbeddingColumns(embeddings, dim, segment_of)));

  // With more than four times neither 0, the first down beat, the last
  // down beat nor the duration can start the grid.
  const int64_t lo = s + 1 > 4 ? 2 : 1;
  const int64_t hi = s + 1 > 4 ? s - 2 : s;
  std::vector<float> scores(static_cast<size_t>(hi - lo + 1));
  for (int64_t x = 0; x <= hi - lo; ++x) {
    scores[static_cast<size_t>(x)] = novelty[static_cast<size_t>(x + lo + 1)];
  }
  const std::vector<size_t> order = ByScore(scores);
  const bool last_is_best = order[0] == scores.size() - 1;
  const int64_t c = static_cast<int64_t>(scores.size() > 2 && last_is_best ? order[1] : order[0]) +
                    lo;

  std::vector<float> pairs;
  pairs.reserve(static_cast<size_t>(2 * s));
  for (int64_t k = 1; k <= s; ++k) {
    pairs.push_back(times[static_cast<size_t>(k)]);
    pairs.push_back(static_cast<float>(PositiveRemainder(k - c, kGridPositions) + 1));
  }
  AppendGrid(times[static_cast<size_t>(c)], pairs, outputs);
  return 0;
}

int MusicXModel::GridV2(const std::vector<float>& times, const std::vector<float>& embeddings,
                        int64_t segments, int64_t dim, std::vector<Tensor>* outputs) {
  const int64_t s = segments;
  if (!GridInputsFit(times, static_cast<size_t>(s), embeddings, s, dim)) {
    return kMusicBadOutputLength;
  }
  std::vector<int64_t> segment_of(static_cast<size_t>(s + 1));
  segment_of[0] = 0;
  for (int64_t j = 1; j <= s; ++j) segment_of[static_cast<size_t>(j)] = j - 1;
  const std::vector<float> novelty =
      NoveltyCurve(SelfSimilarity(EmbeddingColumns(embeddings, dim, segment_of)));

  // The last start is never a candidate; a lone start is its own.
  std::vector<float> scores(static_cast<size_t>(std::max<int64_t>(s - 1, 1)));
  for (int64_t x = 0; x < static_cast<int64_t>(scores.size()); ++x) {
    scores[static_cast<size_t>(x)] = novelty[static_cast<size_t>(x + 1)];
  }
  const int64_t d = static_cast<int64_t>(ByScore(scores)[0]);

  std::vector<float> pairs;
  for (int64_t k = 0; k < s; ++k) {
    const double q = PositiveRemainder(static_cast<double>(k - d) / 2.0, kGridPositions);
    if (PositiveRemainder(q, 1.0) != 0.0) continue;
    pairs.push_back(times[static_cast<size_t>(k)]);
    pairs.push_back(static_cast<float>(std::trunc(q) + 1.0));
  }
  AppendGrid(times[static_cast<size_t>(d)], pairs, outputs);
  return 0;
}

int MusicXModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                         BaseContext* context) {
  const int opening = CheckForward(inputs, EmptyInputMessage());
  if (opening != 0) return opening;
  if (!configured()) {
    KIVO_LOG(kLogError) << "MusicXModel was not initialised with usable settings.\n";
    return kMusicBadRequest;
  }
  const auto relied = relied_models_.find(kBeatTrackerName);
  if (relied == relied_models_.end() || relied->second == nullptr) {
    KIVO_LOG(kLogError) << "Failed to find relied model : " << kBeatTrackerName << "\n";
    return kMusicNoBeatTracker;
  }
  beat_tracker_ = relied->second;
  MusicSamples samples;
  if (!ReadMusicSamples(inputs[0], &samples)) return kMusicNoEnoughAudio;
  const int rate = frame_settings().sample_rate;
  TimeProfiler profiler;

  // The tracker hears the signal at its own rate; tempo and pitch stay.
  std::vector<Tensor> tracker_inputs;
  {
    SoundEffects conversion(rate, 1, 0.0f, 0.0f, kBeatTrackerRate);
    std::vector<float> converted = conversion.Process(samples.data, samples.count, true, true);
    profiler.AddAnchor("resample");
    tracker_inputs.emplace_back(
        TensorDims::FromVector({static_cast<int64_t>(converted.size())}), 0, converted.data());
  }
  std::vector<Tensor> beats;
  int status = beat_tracker_->Forward(tracker_inputs, &beats, context);
  tracker_inputs.clear();
  profiler.AddAnchor("beat tracking");
  if (status != 0) return status;

  const float duration = static_cast<float>(samples.count * 1.0 / rate);
  const bool answered = !beats.empty() && beats[0].FloatData() != nullptr;
  std::vector<float> times =
      SelectDownBeats(answered ? beats[0].FloatData() : nullptr,
                      answered ? beats[0].ElementCount() : 0, duration, model_version_);
  profiler.AddAnchor("down beat");
  if (times.empty()) {
    KIVO_LOG(kLogError) << "No Beat Time Detected\n";
    const float half = static_cast<float>(samples.count * 1.0 / 2.0 / rate);
    outputs->clear();
    AppendGrid(half, {half, 1.0f}, outputs);
    return 0;
  }

  std::vector<int64_t> starts(times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    starts[i] = std::lround(times[i] * static_cast<float>(rate));
  }
  SegmentBatch batch;
  status = ComputeSegments(samples.data, samples.count, starts, &batch);
  if (status != 0) return status;
  profiler.AddAnchor("spectrum feature");
  std::vector<float> embeddings;
  int64_t dim = 0;
  status = EmbedSegments(batch, &embeddings, &dim);
  if (status != 0) return status;
  batch.values = std::vector<float>();
  profiler.AddAnchor("model part");

  std::vector<Tensor> grid;
  const int64_t segments = static_cast<int64_t>(times.size());
  if (model_version_ != 2.0f) {
    times.push_back(duration);
    status = GridV1(times, embeddings, segments, dim, &grid);
  } else {
    status = GridV2(times, embeddings, segments, dim, &grid);
  }
  profiler.AddAnchor("post process");
  // The timing table goes to the engine log, never to standard output.
  std::ostringstream durations;
  profiler.PrintDurations(durations);
  KIVO_LOG(kLogInfo) << durations.str();
  if (status != 0) return status;
  *outputs = std::move(grid);
  return 0;
}

}  // namespace kivo
