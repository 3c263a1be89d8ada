/*
 * Finds passages of a piece that return a whole number of bars later and can therefore be looped.
 * Analyse takes beats from the relied tracker or lays out a synthetic grid, reduces the frame
 * features to one median per stretch between beats, and compares these segments with each other.
 * Repetitions become rows of a time-lag matrix; the strongest lags are checked for loudness and
 * timbre, and the best loops are selected. The steps hand matrices, thresholds and the bar length
 * to each other through RetargetContext, so their order matters.
 */
#include "kivo_engine/src/models/music/retarget/retarget_beat_tracker.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <utility>

#include "common_util/finite_samples.h"
#include "kivo_engine/src/audio/chroma_cens.h"
#include "kivo_engine/src/audio/mfcc.h"
#include "kivo_engine/src/common/audio_helpers.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/time_profiler.h"
#include "kivo_engine/src/tensor/tensor.h"

namespace kivo {
namespace {

// The loudness frames have their own fixed grid, whatever the hop says.
constexpr int kRmsFrameLength = 2048;
constexpr int kRmsHop = 512;
// The chroma extractor's settings in the search.
constexpr int kChromaBins = 12;
constexpr int kChromaOctaves = 7;
constexpr int kChromaBinsPerOctave = 12;
constexpr int kChromaNorm = 2;
constexpr int kChromaSmoothing = 21;
constexpr float kChromaFmin = 32.7032f;
// The spacing of a synthetic beat grid, seconds, and its bar length.
constexpr double kSyntheticSpacing = 0.25;
constexpr int kSyntheticBeatsPerBar = 4;
// The loop that stands for "nothing repeats": never short enough to fit.
constexpr float kFallbackConf = 0.00000001f;

// (v[L/2] + v[(L-1)/2]) / 2 of the values, which it sorts.
float MedianOf(std::vector<float>* v) {
  std::sort(v->begin(), v->end());
  // The list must not be empty, or l - 1 would wrap around. The callers ensure this: segments hold
  // at least one frame and LoudnessMismatch takes at least one difference. Four values use indices
  // 2 and 1, five values use index 2 twice.
  const size_t l = v->size();
  return ((*v)[l / 2] + (*v)[(l - 1) / 2]) / 2.0f;
}

// The p-th percentile of the finite values; 0 when there are none.
float PercentileOfFinite(std::vector<float> values, float p) {
  values.erase(
      std::remove_if(values.begin(), values.end(), [](float v) { return !std::isfinite(v); }),
      values.end());
  return Percentile(values.data(), static_cast<int>(values.size()), p);
}

// A square matrix's values where `mask` is above 0.
std::vector<float> ValuesWhereMaskPositive(const MatrixFloat& m, const MatrixFloat& mask) {
  std::vector<float> out;
  for (int64_t c = 0; c < m.NumCols(); ++c)
    for (int64_t r = 0; r < m.NumRows(); ++r)
      if (mask.At(r, c) > 0.0f) out.push_back(m.At(r, c));
  return out;
}

// Every row correlated along time with `taps` (odd length, centred), the
// rows extended symmetrically.
MatrixFloat SmoothRows(const MatrixFloat& in, const std::vector<float>& taps) {
  const int rows = static_cast<int>(in.NumRows()), cols = static_cast<int>(in.NumCols());
  const int half = static_cast<int>(taps.size()) / 2;
  MatrixFloat out(rows, cols);
  if (cols == 0) return out;
  std::vector<float> line(static_cast<size_t>(cols));
  std::vector<float> row(static_cast<size_t>(cols) + 2 * static_cast<size_t>(half));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) line[static_cast<size_t>(c)] = in.At(r, c);
    SymmetricPad(line.data(), row.data(), cols, static_cast<int>(row.size()));
    for (int c = 0; c < cols; ++c) {
      float s = 0.0f;
      // The padding puts half a kernel before the line, so the middle tap falls on column c
      // itself. With 33 taps and 10 columns the padded row holds 42 values, and the last window
      // ends at 9 + 32 = 41.
      for (size_t k = 0; k < taps.size(); ++k) s += row[static_cast<size_t>(c) + k] * taps[k];
      out.At(r, c) = s;
    }
  }
  return out;
}

// A matrix of `rows` x `cols` with every element `value`.
MatrixFloat Filled(int rows, int cols, float value) {
  MatrixFloat m(rows, cols);
  for (int64_t c = 0; c < m.NumCols(); ++c)
    for (int64_t r = 0; r < m.NumRows(); ++r) m.At(r, c) = value;
  return m;
}

// The frame features of the whole signal, computed once per call.
struct FrameFeatures {
  MatrixFloat loudness;  // frames x 1 on the 512-sample grid
  MatrixFloat mfcc;      // frames x mfcc_dim
  MatrixFloat chroma;    // frames x 12
  // The fewest frames of the three: every beat frame must lie below it.
  int64_t usable_frames = 0;
};

// CanAnalyse and ComputeFrameFeatures both build their extractors through this function and
// MakeChroma, so the settings that were checked are the settings that run.
std::unique_ptr<MFCC> MakeMfcc(const RetargetAnalysisSettings& s) {
  return std::make_unique<MFCC>(s.sample_rate, s.fft_len, s.frame_shift, s.window_len,
                                s.window_type, s.pad_type, s.mel_dim, s.mfcc_dim, true, 0.0f, 0.0f,
                                0, true, nullptr, true);
}

std::unique_ptr<ChromaCens> MakeChroma(const RetargetAnalysisSettings& s) {
  auto chroma = std::make_unique<ChromaCens>(s.frame_shift, kChromaBins, kChromaOctaves,
                                             kChromaBinsPerOctave, kChromaNorm, kChromaSmoothing,
                                             kChromaFmin);
  chroma->SetSampleRate(s.sample_rate);
  return chroma;
}

FrameFeatures ComputeFrameFeatures(const std::vector<float>& samples,
                                   const RetargetAnalysisSettings& s) {
  FrameFeatures f;
  const int n = static_cast<int>(samples.size());
  float* rms = nullptr;
  int rms_frames = 0;
  ComputeFrameRms(samples.data(), n, &rms, &rms_frames, kRmsFrameLength, kRmsHop, true,
                  kPadReflect);
  // The loudness array comes back through a raw pointer; this owner frees it with delete[] once
  // its values have been copied into the matrix.
  const std::unique_ptr<float[]> rms_owner(rms);
  f.loudness = MatrixFloat(rms_frames, 1);
  for (int i = 0; i < rms_frames; ++i) f.loudness.At(i, 0) = rms[i];

  const std::unique_ptr<MFCC> mfcc = MakeMfcc(s);
  mfcc->Process(samples.data(), n);
  f.mfcc = mfcc->GetOutput();

  const std::unique_ptr<ChromaCens> chroma = MakeChroma(s);
  chroma->Process(samples.data(), n);
  f.chroma = chroma->GetOutput();

  f.usable_frames = std::min({f.loudness.NumRows(), f.mfcc.NumRows(), f.chroma.NumRows()});
  return f;
}

// The beat tracker's answer as (time, position) pairs: as many whole pairs
// as the tensor holds floats; nothing when it gave no tensor or one of
// fewer than 3 values.
std::vector<float> BeatPairsOf(const std::vector<Tensor>& outputs) {
  if (outputs.empty() || outputs[0].Data() == nullptr) return {};
  const Tensor& t = outputs[0];
  // Read as floats whatever the type, but never beyond the buffer.
  const int64_t floats = std::min(t.ElementCount(), t.ByteCount() / 4);
  if (t.ElementCount() < 3 || floats < 3) return {};
  const float* v = t.FloatData();
  // Rounds down to whole pairs: 7 floats give 3 pairs, and 3 floats give a single pair, which
  // Analyse then finds too few.
  return std::vector<float>(v, v + floats / 2 * 2);
}

}  // namespace

RetargetBeatTracker::RetargetBeatTracker(std::shared_ptr<BasicModel> beat_tracker,
                                         const RetargetAnalysisSettings& settings)
    : beat_tracker_(std::move(beat_tracker)), settings_(settings) {}

bool RetargetBeatTracker::CanAnalyse(const RetargetAnalysisSettings& settings) {
  // Tries the settings by constructing the extractors without processing any audio.
  if (!MakeMfcc(settings)->valid()) return false;
  const std::unique_ptr<ChromaCens> chroma = MakeChroma(settings);
  return chroma->valid() && chroma->SampleRateUsable(settings.sample_rate);
}

void RetargetBeatTracker::SetBeatTracker(std::shared_ptr<BasicModel> beat_tracker) {
  beat_tracker_ = std::move(beat_tracker);
}

RetargetAnalysis RetargetBeatTracker::Analyse(kivocore::span<const float> samples,
                                              RetargetContext* context, int attempts) {
  // Copies the samples, because the other overload takes its vector over and alters it in place.
  return Analyse(std::vector<float>(samples.begin(), samples.end()), context, attempts);
}

RetargetAnalysis RetargetBeatTracker::Analyse(std::vector<float>&& samples,
                                              RetargetContext* context, int attempts) {
  RetargetContext scratch;
  // A caller that wants only the result may pass no context; the steps still need one to share
  // their values, so a local one serves.
  RetargetContext& ctx = context != nullptr ? *context : scratch;
  RetargetAnalysis result;
  const int sr = settings_.sample_rate;
  ctx.analysis_sample_rate = sr;
  // What an earlier call found belongs to another piece: left in place, its
  // beats would count for the fallback loop and its loop groups would pick
  // an excerpt start, past this piece's end, for a call that found nothing.
  ctx.beat_times.clear();
  ctx.downbeat_times.clear();
  ctx.all_loops.clear();
  ctx.loop_groups.clear();
  // The sample count is narrowed to int below, and the rate and the hop are both used as divisors.
  if (samples.size() > static_cast<size_t>(INT_MAX) || sr <= 0 || settings_.frame_shift <= 0) {
    KIVO_LOG(kLogError) << "Retarget analysis: cannot analyse " << samples.size()
                        << " samples at rate " << sr << " with hop " << settings_.frame_shift;
    return result;
  }
  const int n = static_cast<int>(samples.size());

  // Samples that are not finite (or absurdly large) count as silence, so
  // that no feature, distance or sort ever sees a NaN.
  std::vector<float> mono = std::move(samples);
  kivocore::makeSamplesFinite(mono);

  TimeProfiler profiler;
  std::vector<float> pairs;
  if (beat_tracker_ != nullptr) {
    std::vector<Tensor> inputs;
    inputs.emplace_back(TensorDims::FromVector({static_cast<int64_t>(n)}), 0, mono.data());
    std::vector<Tensor> outputs;
    // The status is not consulted: what counts is whether a usable tensor came back. An answer
    // without one leaves the pairs empty and leads to the synthetic grid.
    beat_tracker_->Forward(inputs, &outputs, nullptr);
    pairs = BeatPairsOf(outputs);
  }
  result.synthetic_beats = pairs.empty();
  profiler.AddAnchor("BeatTracking time cost");
  std::ostringstream durations;
  profiler.PrintDurations(durations);
  KIVO_LOG(kLogInfo) << durations.str();

  // A given seed makes the synthetic grids repeatable. The generator is created once, outside the
  // loop, so that each attempt continues its sequence and tries a different grid.
  const uint32_t seed =
      settings_.seed.has_value() ? *settings_.seed : static_cast<uint32_t>(std::random_device()());
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> offset_draw(0, kSyntheticBeatsPerBar - 1);
  std::uniform_real_distribution<float> phase_draw(0.0f, 1.0f);
  const float duration = static_cast<float>(static_cast<double>(n) / sr);

  FrameFeatures features;
  bool have_features = false;
  const int hop = settings_.frame_shift;
  // The tracker's beats, if there are any, get the first attempt. A round that finds nothing sets
  // synthetic_beats, so the next one draws a new grid; with a single attempt there is no such
  // second chance.
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (result.synthetic_beats) {
      const int offset = offset_draw(rng);
      const float phase = phase_draw(rng);
      pairs.clear();
      for (int64_t k = 0;; ++k) {
        // With phase 0.6 and offset 2, the grid runs 0.6, 0.85, 1.1, 1.35 and the positions 3, 4,
        // 1, 2, so the first down beat is at 1.1.
        const float t = static_cast<float>(static_cast<double>(k) * kSyntheticSpacing + phase);
        if (t > duration) break;
        pairs.push_back(t);
        pairs.push_back(static_cast<float>((k + offset) % kSyntheticBeatsPerBar + 1));
      }
    }
    // Two values are one beat, which bounds no interval. In a very short piece a later draw with a
    // smaller phase may still fit more beats.
    if (pairs.size() <= 2) {
      result.synthetic_beats = true;
      continue;
    }
    // The features depend on the samples and settings but not on the beats, so later attempts
    // reuse them, and they are not computed at all until some beats exist.
    if (!have_features) {
      features = ComputeFrameFeatures(mono, settings_);
      have_features = true;
    }

    // Beats that lie outside the audio (or whose frame any feature matrix
    // lacks) are dropped before they index a frame.
    std::vector<float> beat_times, downbeat_times;
    std::vector<int> beat_frames;
    for (size_t p = 0; p + 1 < pairs.size(); p += 2) {
      const float t = pairs[p];
      // Written as a negated range test so that a NaN time, which fails every comparison, is
      // dropped too.
      if (!(t >= 0.0f && t <= duration)) continue;
      // The time becomes a sample index, then a frame index: 1 s at 44100 Hz with a hop of 512 is
      // sample 44100 and frame 86.
      const int frame = static_cast<int>(t * static_cast<float>(sr)) / hop;
      if (frame >= features.usable_frames) continue;
      beat_times.push_back(t);
      beat_frames.push_back(frame);
      if (pairs[p + 1] == 1.0f) downbeat_times.push_back(t);
    }
    if (beat_times.size() < 2) {
      result.synthetic_beats = true;
      continue;
    }
    // Stored before the later checks, so the beats of the last attempt that got this far remain
    // and can justify the fallback loop after the loop ends.
    ctx.beat_times = beat_times;
    ctx.downbeat_times = downbeat_times;
    const size_t b = beat_times.size();
    std::vector<float> d(b - 1);
    for (size_t j = 0; j + 1 < b; ++j) d[j] = beat_times[j + 1] - beat_times[j];
    std::sort(d.begin(), d.end());
    // The median of the b - 1 gaps, which a single missed beat hardly moves. Five beats give four
    // gaps and use indices 2 and 1; two beats use index 0 twice.
    ctx.beat_period = (d[(b - 1) / 2] + d[(b - 2) / 2]) / 2.0f;

    ctx.segment_loudness = BeatSyncMedian(features.loudness, beat_frames);
    const MatrixFloat timbre = BeatSyncMedian(features.mfcc, beat_frames);
    const MatrixFloat chroma = BeatSyncMedian(features.chroma, beat_frames);
    const int m = static_cast<int>(chroma.NumRows());
    // Every beat frame lies inside all three matrices, so they agree on the
    // segments unless one of them has no columns to describe them with.
    if (m < 2 || ctx.segment_loudness.NumRows() != m || timbre.NumRows() != m) {
      result.synthetic_beats = true;
      continue;
    }

    // Loudness needs only the plain list of pair distances for its percentile, while timbre is
    // looked up by segment pair later and so needs the square, scaled form.
    const MatrixFloat loudness_distances = PairwiseDistances(ctx.segment_loudness, true, false);
    ctx.timbre_distance = PairwiseDistances(timbre, false, true);
    const MatrixFloat similarity = ChromaSimilarity(chroma);
    const MatrixFloat time_lag = TimeLagMatrix(similarity);
    ctx.lag_strength = EnhanceRepetitions(time_lag, similarity, kEnhanceWindow, kMinLag);
    const MatrixFloat profile = LagProfile(ctx.lag_strength);

    // Cells whose lag exceeds their column have no earlier segment to compare with and stay 0 in
    // time_lag; the mask keeps them from dragging the threshold down.
    ctx.lag_threshold = PercentileOfFinite(ValuesWhereMaskPositive(ctx.lag_strength, time_lag), 80);
    std::vector<float> timbre_values =
        ValuesWhereMaskPositive(ctx.timbre_distance, ctx.timbre_distance);
    // Using the matrix as its own mask leaves out the zero diagonal. This call works on a copy and
    // the next one gives the vector away, so the order is fixed.
    ctx.timbre_threshold_40 = PercentileOfFinite(timbre_values, 40);
    ctx.timbre_threshold_30 = PercentileOfFinite(std::move(timbre_values), 30);
    ctx.loudness_threshold = PercentileOfFinite(
        std::vector<float>(loudness_distances.Data(),
                           loudness_distances.Data() + loudness_distances.NumRows()),
        50);

    std::vector<float> strength(static_cast<size_t>(m));
    // The last column of the profile is the mean strength of a lag over all the columns it can
    // occupy, giving one number per lag.
    for (int l = 0; l < m; ++l) strength[static_cast<size_t>(l)] = profile.At(l, m - 1);
    const std::vector<int> peaks = PickLagPeaks(strength);
    ctx.bar_length = EstimateBeatsPerBar(peaks);

    const Candidates candidates = FindLoopCandidates(peaks, &ctx);
    // Every candidate lag is a multiple of bar_length, so SelectLoops, whose last step is one bar,
    // is certain to return at least one loop here.
    if (!ctx.all_loops.empty()) {
      result.loops = SelectLoops(candidates, ctx.bar_length, &ctx, &result.fewer_bars);
      break;
    }
    result.synthetic_beats = true;
  }

  if (result.loops.empty() && ctx.beat_times.size() > 1) {
    result.fallback_loop = true;
    // The third field is a length in seconds for found loops; here it is the sample count, so a 10
    // s piece at 44100 Hz claims 441000, far beyond its own length.
    result.loops.push_back(RetargetLoop{2, 2, static_cast<float>(n), 0, kFallbackConf});
  }
  return result;
}

std::vector<int> RetargetBeatTracker::PickLagPeaks(const std::vector<float>& strength) const {
  std::vector<int> peaks;
  // The first and last lags lack a neighbour and cannot be peaks. Both comparisons are strict, so
  // a flat top gives no peak. Writing l + 1 < size avoids the wrap that size - 1 would cause on an
  // empty list.
  for (size_t l = 1; l + 1 < strength.size(); ++l) {
    if (strength[l] > strength[l - 1] && strength[l] > strength[l + 1] &&
        strength[l] >= peak_threshold_) {
      peaks.push_back(static_cast<int>(l));
    }
  }
  return peaks;
}

int RetargetBeatTracker::EstimateBeatsPerBar(const std::vector<int>& peak_lags) {
  // Three beats start one behind, so a single multiple of 3 does not outvote the default of 4. A
  // lag of 12 counts only as a three. Lags 4, 8, 12, 16 give threes 0 and fours 3, hence 4; lags
  // 3, 6, 9 give threes 2, hence 3; no lags give 4.
  int threes = -1, fours = 0, others = 0;
  for (int lag : peak_lags) {
    if (lag % 3 == 0) {
      ++threes;
    } else if (lag % 4 == 0) {
      ++fours;
    } else {
      ++others;
    }
  }
  if (others >= fours && others >= threes) return 4;
  return threes >= fours ? 3 : 4;
}

RetargetBeatTracker::Candidates RetargetBeatTracker::FindLoopCandidates(
    const std::vector<int>& peak_lags, RetargetContext* context) {
  Candidates out;
  RetargetContext& ctx = *context;
  ctx.all_loops.clear();
  const int bar = ctx.bar_length;
  if (bar <= 0) return out;
  const MatrixFloat& strength = ctx.lag_strength;
  const int64_t cols = strength.NumCols();
  // Segment indices double as beat indices; a segment past the last beat
  // (there is one when the first beat is not at frame 0) has no beat time.
  const int64_t beats = static_cast<int64_t>(ctx.beat_times.size());
  for (int h : peak_lags) {
    if (h <= 0 || h % bar != 0) continue;
    // Stopping four segments before the end leaves LoudnessMismatch its full four comparisons and
    // TimbreMismatch its following segment. With 40 columns and a lag of 8, i runs from 8 to 35
    // and the start from 0 to 27.
    for (int64_t i = h; i < cols - 4 && i < beats; ++i) {
      const int start = static_cast<int>(i - h);
      float conf = strength.At(h, i);
      // All three tests must pass. The mismatch functions answer INFINITY where they cannot
      // compare, and no finite threshold exceeds that.
      if (!(conf > ctx.lag_threshold &&
            ctx.loudness_threshold > LoudnessMismatch(ctx.segment_loudness, start, h) &&
            ctx.timbre_threshold_40 > ctx.timbre_distance.At(i, start))) {
        continue;
      }
      const float start_time = ctx.beat_times[static_cast<size_t>(start)];
      // Exact float comparison works because both lists received the very same value in Analyse.
      const bool downbeat = std::find(ctx.downbeat_times.begin(), ctx.downbeat_times.end(),
                                      start_time) != ctx.downbeat_times.end();
      // Loops that start on a down beat and span a multiple of four bars are favoured; with 4
      // beats per bar these are lags 16, 32 and so on. A confidence of 0.5 rises to 0.75, and to
      // 0.9375 if the timbre bonus follows; 0.7 stops at 0.99.
      if (downbeat && h % (4 * bar) == 0) {
        conf = static_cast<float>(std::min(0.99, static_cast<double>(conf) * 1.5));
      }
      if (ctx.timbre_threshold_30 > TimbreMismatch(ctx.timbre_distance, start, h)) {
        conf = static_cast<float>(std::min(0.99, static_cast<double>(conf) * 1.25));
      }
      // The loop runs from segment start up to segment i, where the music resembles the start
      // again; the third field is that span in seconds.
      const RetargetLoop loop{static_cast<int32_t>(i), h,
                              ctx.beat_times[static_cast<size_t>(i)] - start_time, start, conf};
      ctx.all_loops.push_back(loop);
      out.by_lag[h].push_back(loop);
      out.by_time[static_cast<int>(i)].push_back(loop);
    }
  }
  return out;
}

float RetargetBeatTracker::LoudnessMismatch(const MatrixFloat& loudness, int start, int lag) {
  const int64_t rows = loudness.NumRows();
  if (start < 0 || lag < 1 || start + lag >= rows) return INFINITY;
  // The guard above makes rows - lag greater than start, so at least one and at most four pairs
  // are compared.
  const int64_t k = std::min<int64_t>(start + 4, rows - lag) - start;
  std::vector<float> v(static_cast<size_t>(k));
  for (int64_t j = 0; j < k; ++j)
    v[static_cast<size_t>(j)] =
        std::fabs(loudness.At(start + j, 0) - loudness.At(start + lag + j, 0));
  const float median = MedianOf(&v);
  // Averages two things: how alike the music is after the start and after the jump point, and how
  // large the step is from the loop's last segment back to its first. Differences 1, 2, 3, 6 have
  // median 2.5; with a step of 1.5 the answer is 2.
  return (median + std::fabs(loudness.At(start, 0) - loudness.At(start + lag - 1, 0))) / 2.0f;
}

float RetargetBeatTracker::TimbreMismatch(const MatrixFloat& timbre, int start, int lag) {
  const int64_t i = static_cast<int64_t>(start) + lag;
  if (start < 0 || lag < 1 || i + 1 >= timbre.NumRows() || i + 1 >= timbre.NumCols())
    return INFINITY;
  // Compares the jump point with the start, the segments following each of them, and the loop's
  // last segment with the start. A lag of at least 1 keeps i - 1 inside the matrix.
  return (timbre.At(i, start) + timbre.At(i + 1, start + 1) + timbre.At(i - 1, start)) / 3.0f;
}

std::vector<RetargetLoop> RetargetBeatTracker::SelectLoops(const Candidates& candidates,
                                                           int bar_length, RetargetContext* context,
                                                           bool* fewer_bars) {
  auto by_conf = [](const RetargetLoop& a, const RetargetLoop& b) { return a.conf > b.conf; };
  std::vector<std::vector<RetargetLoop>> groups;
  for (const auto& entry : candidates.by_time) groups.push_back(entry.second);
  // Each group holds the loops that end at one segment. Segments with more loops come first, then
  // those with the shorter first lag, then the earlier ones. Groups are made only from entries
  // that received a loop, so a[0] exists.
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    if (a[0].lag != b[0].lag) return a[0].lag < b[0].lag;
    return a[0].time < b[0].time;
  });
  // After sorting by size, equal first and last sizes mean that all sizes are equal; size then
  // says nothing and confidence decides instead.
  if (!groups.empty() && groups.front().size() == groups.back().size()) {
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a[0].conf > b[0].conf; });
  }
  context->loop_groups = groups;

  std::vector<RetargetLoop> selected;
  int factor = 4;
  // Tries multiples of four bars, then two, then one, and stops at the first that yields loops.
  // With 4 beats per bar and lags 8 and 12, step 16 finds none, step 8 takes lag 8, and lag 12 is
  // left out.
  for (; factor >= 1; factor /= 2) {
    const int step = static_cast<int>(bar_length * factor);
    if (step <= 0) break;
    for (const auto& entry : candidates.by_lag) {
      if (entry.first % step != 0) continue;
      std::vector<RetargetLoop> loops = entry.second;
      std::stable_sort(loops.begin(), loops.end(), by_conf);
      std::vector<bool> marked(loops.size(), false);
      for (size_t a = 0; a < loops.size(); ++a) {
        if (marked[a]) continue;
        // Within one lag, a loop starting within two segments of a stronger kept one is dropped.
        // Starts 10, 12, 14 in falling confidence keep 10 and 14, because the dropped 12
        // suppresses nothing itself.
        for (size_t later = a + 1; later < loops.size(); ++later)
          if (std::abs(loops[later].start - loops[a].start) <= 2) marked[later] = true;
        selected.push_back(loops[a]);
      }
    }
    if (!selected.empty()) break;
  }
  std::stable_sort(selected.begin(), selected.end(), by_conf);
  if (fewer_bars != nullptr) *fewer_bars = !selected.empty() && factor != 4;
  return selected;
}

MatrixFloat RetargetBeatTracker::BeatSyncMedian(const MatrixFloat& features,
                                                const std::vector<int>& beat_frames) {
  const int64_t rows = features.NumRows(), cols = features.NumCols();
  // The first and last frame edges are bounds as well: 100 frames with beats at 10 and 40 give the
  // segments 0 to 10, 10 to 40 and 40 to 100.
  std::vector<int64_t> bounds{0, rows};
  // A beat frame outside the frames has no segment to bound.
  for (int f : beat_frames)
    if (f >= 0 && f <= rows) bounds.push_back(f);
  std::sort(bounds.begin(), bounds.end());
  // Two beats in one frame, or a beat at frame 0, would make an empty segment, which MedianOf
  // cannot take.
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  const int segments = static_cast<int>(bounds.size()) - 1;
  if (segments <= 0 || cols == 0) return MatrixFloat();
  MatrixFloat out(segments, static_cast<int>(cols));
  std::vector<float> v;
  for (int s = 0; s < segments; ++s) {
    for (int64_t k = 0; k < cols; ++k) {
      const float* column = features.ColumnPtr(k);
      // One feature's frames lie next to each other in a column, so a segment is a plain range; it
      // is copied because MedianOf sorts its input.
      v.assign(column + bounds[static_cast<size_t>(s)],
               column + bounds[static_cast<size_t>(s) + 1]);
      out.At(s, k) = MedianOf(&v);
    }
  }
  return out;
}

MatrixFloat RetargetBeatTracker::PairwiseDistances(const MatrixFloat& segments, bool absolute,
                                                   bool full) {
  const int64_t m = segments.NumRows(), k = segments.NumCols();
  // Each unordered pair is stored once, in the order (0,1), (0,2), ..., (1,2), ...; four segments
  // give 6 distances. The square below is filled by walking the same order.
  const int64_t pairs = m * (m - 1) / 2;
  MatrixFloat condensed(static_cast<int>(pairs), 1);
  int64_t p = 0;
  for (int64_t i = 0; i < m; ++i) {
    for (int64_t j = i + 1; j < m; ++j, ++p) {
      float s = 0.0f;
      for (int64_t c = 0; c < k; ++c) {
        const float diff = segments.At(i, c) - segments.At(j, c);
        s += absolute ? std::fabs(diff) : diff * diff;
      }
      condensed.At(p, 0) = absolute ? s : std::sqrt(s);
    }
  }
  if (!full) return condensed;

  MatrixFloat square(static_cast<int>(m), static_cast<int>(m));
  if (pairs == 0) return square;
  // Two passes in double: distances that are all equal give exactly 0.
  double sum = 0.0;
  for (int64_t q = 0; q < pairs; ++q) sum += condensed.At(q, 0);
  const double mean = sum / static_cast<double>(pairs);
  double squares = 0.0;
  for (int64_t q = 0; q < pairs; ++q) {
    const double dev = condensed.At(q, 0) - mean;
    squares += dev * dev;
  }
  // Distances are divided by their spread but not centred, so they stay at or above 0. Distances
  // 1, 2, 3 have deviation 0.816 and become about 1.22, 2.45, 3.67.
  const float sd = static_cast<float>(std::sqrt(squares / static_cast<double>(pairs)));
  // Without any spread the distances say nothing: they stay 0.
  if (!(sd > 0.0f) || !std::isfinite(sd)) return square;
  p = 0;
  for (int64_t i = 0; i < m; ++i) {
    for (int64_t j = i + 1; j < m; ++j, ++p) {
      const float v = condensed.At(p, 0) / sd;
      square.At(i, j) = v;
      square.At(j, i) = v;
    }
  }
  return square;
}

MatrixFloat RetargetBeatTracker::ChromaSimilarity(const MatrixFloat& chroma) {
  const int64_t m = chroma.NumRows(), k = chroma.NumCols();
  MatrixFloat out(static_cast<int>(m), static_cast<int>(m));
  std::vector<float> peak(static_cast<size_t>(m), 0.0f);
  for (int64_t i = 0; i < m; ++i) {
    // Each row is later divided by its own largest bin, so segments are compared by the shape of
    // their chroma and not by its level.
    float best = k > 0 ? chroma.At(i, 0) : 0.0f;
    for (int64_t c = 1; c < k; ++c) best = chroma.At(i, c) > best ? chroma.At(i, c) : best;
    peak[static_cast<size_t>(i)] = best;
  }
  for (int64_t i = 0; i < m; ++i) {
    out.At(i, i) = 1.0f;
    const float pi = peak[static_cast<size_t>(i)];
    // A row without any energy resembles nothing: its similarities stay 0.
    if (pi == 0.0f || !std::isfinite(pi)) continue;
    for (int64_t j = i + 1; j < m; ++j) {
      const float pj = peak[static_cast<size_t>(j)];
      if (pj == 0.0f || !std::isfinite(pj)) continue;
      float s = 0.0f;
      for (int64_t c = 0; c < k; ++c) {
        const float diff = chroma.At(i, c) / pi - chroma.At(j, c) / pj;
        s += diff * diff;
      }
      // One minus the root mean square difference over the 12 bins: identical shapes give 1, and a
      // difference of 0.5 in every bin gives 1 - sqrt(3 / 12) = 0.5.
      const float v = 1.0f - std::sqrt(s / static_cast<float>(kChromaBins));
      out.At(i, j) = v;
      out.At(j, i) = v;
    }
  }
  return out;
}

MatrixFloat RetargetBeatTracker::TimeLagMatrix(const MatrixFloat& similarity) {
  const int64_t m = std::min(similarity.NumRows(), similarity.NumCols());
  MatrixFloat out(static_cast<int>(m), static_cast<int>(m));
  // Row l, column t holds how much segment t resembles the one l earlier, which turns a repetition
  // from a diagonal into a horizontal line. Segments 20 to 30 repeating 4 to 14 light up row 16,
  // columns 20 to 30.
  for (int64_t t = 0; t < m; ++t)
    for (int64_t l = 0; l <= t; ++l) out.At(l, t) = similarity.At(t, t - l);
  return out;
}

MatrixFloat RetargetBeatTracker::EnhanceRepetitions(const MatrixFloat& time_lag,
                                                    const MatrixFloat& similarity, int window,
                                                    int min_lag) {
  const int64_t m = time_lag.NumRows();
  MatrixFloat out(static_cast<int>(m), static_cast<int>(m));
  if (m == 0 || window < 1 || time_lag.NumCols() != m || similarity.NumRows() != m ||
      similarity.NumCols() != m) {
    return out;
  }
  const int w = window;
  const MatrixFloat row_kernel = Filled(1, w, 1.0f / static_cast<float>(w));
  const MatrixFloat column_kernel = Filled(w, 1, 1.0f / static_cast<float>(w));
  MatrixFloat a, v, hm;
  // The results are w - 1 longer than the input along the kernel, so index t is the mean of the w
  // cells ending at t and index t + w - 1 that of the cells beginning there. Averaging along a row
  // of the similarity follows a diagonal of the time-lag matrix.
  a.Convolve2D(similarity, row_kernel, 2, 0, 0.0f);
  v.Convolve2D(time_lag, column_kernel, 2, 0, 0.0f);
  hm.Convolve2D(time_lag, row_kernel, 2, 0, 0.0f);

  for (int64_t t = 0; t < m; ++t) {
    for (int64_t l = 0; l <= t; ++l) {
      const float h = std::max(hm.At(l, t), hm.At(l, t + w - 1));
      const float y1 = v.At(l, t), y2 = v.At(l + w - 1, t);
      const float d1 = l == t ? 0.0f : a.At(t - l, t);
      const float d2 = l == t ? 0.0f : a.At(t - l, t + w - 1);
      const float hi = std::max({y2, y1, d1, d2});
      const float lo = std::min({y2, y1, d1, d2});
      // If the horizontal mean beats all the others, the cell lies on a repetition and loses only
      // the smallest mean; otherwise it loses the largest. For a cell of 0.9 with other means from
      // 0.3 to 0.6, a horizontal 0.85 leaves 0.6 and a horizontal 0.55 leaves 0.3.
      out.At(l, t) = time_lag.At(l, t) - (h > hi ? lo : hi);
    }
  }

  // The Gaussian has deviation w and is cut off at four deviations: a window of 4 gives g = 16 and
  // 33 taps.
  const int g = static_cast<int>(4.0 * w + 0.5);
  std::vector<float> taps(static_cast<size_t>(2 * g + 1));
  double total = 0.0;
  for (int k = 0; k <= 2 * g; ++k) {
    const double x = k - g;
    taps[static_cast<size_t>(k)] = static_cast<float>(std::exp(-0.5 * x * x / (w * w)));
    total += taps[static_cast<size_t>(k)];
  }
  // Scaling the taps to a sum of 1 lets a constant line keep its level.
  for (float& tap : taps) tap = static_cast<float>(tap / total);
  MatrixFloat smoothed = SmoothRows(out, taps);

  for (int64_t t = 0; t < m; ++t) {
    for (int64_t l = 0; l < m; ++l) {
      float& e = smoothed.At(l, t);
      // Very short lags resemble themselves almost anywhere, lag 0 being the segment itself, so
      // they are cleared. This follows the smoothing, which would otherwise work on rows already
      // cut at 0.
      if (l < min_lag || e < 0.0f) e = 0.0f;
    }
  }
  return smoothed;
}

MatrixFloat RetargetBeatTracker::LagProfile(const MatrixFloat& enhanced) {
  const int64_t rows = enhanced.NumRows(), cols = enhanced.NumCols();
  MatrixFloat out(static_cast<int>(rows), static_cast<int>(cols));
  std::vector<double> cumulative(static_cast<size_t>(cols));
  for (int64_t l = 0; l < rows; ++l) {
    double s = 0.0;
    for (int64_t t = 0; t < cols; ++t) {
      s += enhanced.At(l, t);
      cumulative[static_cast<size_t>(t)] = s;
    }
    // Takes away the columns before l, where this lag has no earlier segment, though smoothing may
    // have spread values there. For lag 2 at column 5 the mean is (cumulative[5] - cumulative[1])
    // / 4.
    const double before = l >= 1 && l - 1 < cols ? cumulative[static_cast<size_t>(l - 1)] : 0.0;
    for (int64_t t = l + 1; t < cols; ++t) {
      out.At(l, t) = static_cast<float>((cumulative[static_cast<size_t>(t)] - before) /
                                        static_cast<double>(t - l + 1));
    }
  }
  return out;
}

}  // namespace kivo
