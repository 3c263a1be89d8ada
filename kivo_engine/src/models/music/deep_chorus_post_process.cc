// The deep chorus model's segment selection: the windows' curves merged
// into one chorus and one boundary curve, boundary peaks, candidate
// segments between them, the best candidates joined into sections, and
// the thumbnail.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/models/music/deep_chorus_model.h"

namespace kivo {
namespace {

// A frame count from a real number, truncated and kept in [lo, 2^40].
int64_t CountOf(double value, int64_t lo) {
  if (!(value >= static_cast<double>(lo))) return lo;
  return static_cast<int64_t>(std::min(value, 1099511627776.0));
}

// Descending order that reads a NaN key as the lowest value, so that the
// sorts always see a strict weak order.
float SortKey(float v) { return std::isnan(v) ? -std::numeric_limits<float>::infinity() : v; }

struct Curves {
  std::vector<float> chorus;
  std::vector<float> boundary;
  std::vector<float> cum;  // cum[i] = sum of chorus[0 .. i)
  int64_t frames = 0;
};

// One task's curve: each window's block, extended to whole strides by its
// last value, placed at offset w x stride and averaged where windows
// overlap.
std::vector<float> MergeWindowCurves(const std::vector<float>& probs, int64_t windows,
                                     int64_t per_window, int64_t per_task, int64_t task,
                                     int64_t stride, int64_t blocks) {
  const int64_t frames = stride * (windows + blocks - 1);
  const int64_t span = blocks * stride;
  std::vector<float> sum(static_cast<size_t>(frames), 0.0f);
  for (int64_t w = 0; w < windows; ++w) {
    const float* values = probs.data() + w * per_window + task * per_task;
    float* at = sum.data() + w * stride;
    for (int64_t i = 0; i < span; ++i) at[i] += values[std::min(i, per_task - 1)];
  }
  for (int64_t j = 0; j < windows + blocks - 1; ++j) {
    const int64_t covering = std::min(j, windows - 1) - std::max<int64_t>(0, j - blocks + 1) + 1;
    for (int64_t k = 0; k < stride; ++k) sum[static_cast<size_t>(j * stride + k)] /= covering;
  }
  return sum;
}

struct Peak {
  int64_t frame;
  float score;
};

// Boundary peaks by descending score: the largest value of each scan
// window, scored against its neighbourhood's mean; of two peaks closer
// than 3 s only the higher scoring stays.
std::vector<Peak> PickBoundaryPeaks(const std::vector<float>& b, float x) {
  const int64_t n = static_cast<int64_t>(b.size());
  // A frame period of 10 s or more would make a step of no frame.
  const int64_t win = CountOf(12.0 / x, 1);
  const int64_t step = CountOf(10.0 / x, 1);
  const float min_distance = 3.0f / x;
  const int64_t start = static_cast<double>(n) / x < 45.0 ? 0 : 150;
  std::vector<char> marked(static_cast<size_t>(n), 0);
  std::vector<float> score(static_cast<size_t>(n), 0.0f);
  for (int64_t t = start; t < n; t += step) {
    const int64_t end = std::min(t + win, n);
    int64_t peak = t;
    for (int64_t i = t + 1; i < end; ++i) {
      if (b[static_cast<size_t>(i)] > b[static_cast<size_t>(peak)]) peak = i;
    }
    marked[static_cast<size_t>(peak)] = 1;
    const int64_t lo = std::max<int64_t>(peak - win, 0);
    const int64_t hi = std::min(peak + win / 2, n);
    float total = 0.0f;
    for (int64_t i = lo; i < hi; ++i) total += b[static_cast<size_t>(i)];
    // A one-frame scan window leaves frame 0 no neighbourhood: it scores 0.
    const float mean = hi > lo ? total / static_cast<float>(hi - lo) : b[static_cast<size_t>(peak)];
    score[static_cast<size_t>(peak)] = b[static_cast<size_t>(peak)] - mean;
  }
  std::vector<char> suppressed(static_cast<size_t>(n), 0);
  int64_t previous = -1;
  for (int64_t j = 0; j < n; ++j) {
    if (!marked[static_cast<size_t>(j)]) continue;
    if (previous >= 0 && static_cast<float>(j - previous) < min_distance) {
      const size_t i = static_cast<size_t>(previous);
      if (score[static_cast<size_t>(j)] > score[i]) {
        suppressed[i] = 1;
      } else {
        suppressed[static_cast<size_t>(j)] = 1;
      }
    }
    previous = j;
  }
  std::vector<Peak> peaks;
  for (int64_t i = 0; i < n; ++i) {
    if (marked[static_cast<size_t>(i)] && !suppressed[static_cast<size_t>(i)]) {
      peaks.push_back({i, score[static_cast<size_t>(i)]});
    }
  }
  std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& c) {
    return SortKey(a.score) > SortKey(c.score);
  });
  return peaks;
}

struct Selection {
  std::vector<ChorusSegment> candidates;  // C: time order
  std::vector<ChorusSegment> sections;    // S: time order
};

// The candidates between consecutive boundaries (the last one ends at the
// curve's end), the `top` best by mean joined into sections of at least
// 5 s; every time multiplied by `unit`.
Selection SelectSegments(const Curves& c, std::vector<int64_t> bounds, int64_t top, float unit,
                         float x) {
  const int64_t t_frames = c.frames;
  const auto& b = c.boundary;
  const auto& cum = c.cum;
  Selection out;
  bounds.push_back(t_frames);
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const int64_t s = bounds[i];
    const int64_t e = bounds[i + 1];
    const int64_t last = std::min(e, t_frames - 1);
    ChorusSegment seg;
    seg.start = static_cast<float>(s);
    seg.end = static_cast<float>(last);
    seg.boundary_start = b[static_cast<size_t>(s)];
    seg.boundary_end = b[static_cast<size_t>(last)];
    seg.mean =
        (cum[static_cast<size_t>(e)] - cum[static_cast<size_t>(s)]) / static_cast<float>(e - s);
    out.candidates.push_back(seg);
  }

  std::vector<ChorusSegment> best = out.candidates;
  std::stable_sort(best.begin(), best.end(), [](const ChorusSegment& a, const ChorusSegment& d) {
    return SortKey(a.mean) > SortKey(d.mean);
  });
  best.resize(static_cast<size_t>(std::min<int64_t>(top, static_cast<int64_t>(best.size()))));
  // A segment's end frame is left unmarked, so adjacent segments join.
  std::vector<int> mark(static_cast<size_t>(t_frames + 1), 0);
  for (const ChorusSegment& seg : best) {
    for (int64_t f = static_cast<int64_t>(seg.start); f < static_cast<int64_t>(seg.end); ++f) {
      mark[static_cast<size_t>(f)] = 1;
    }
  }
  const float min_frames = 5.0f / x;
  int64_t first = -1;
  for (int64_t m = 0; m < t_frames; ++m) {
    const int step = mark[static_cast<size_t>(m + 1)] - mark[static_cast<size_t>(m)];
    if (step == 1) {
      first = m + 1;
    } else if (step == -1) {
      const int64_t last = m;
      if (first < 0) {
        KIVO_LOG(kLogInfo) << "INFO: wrong ss.\n";
      } else if (static_cast<float>(last - first) >= min_frames) {
        ChorusSegment sec;
        sec.start = static_cast<float>(first) * unit;
        sec.end = static_cast<float>(last) * unit;
        sec.duration = static_cast<float>(last - first) * unit;
        sec.boundary_start = b[static_cast<size_t>(first)];
        sec.boundary_end = b[static_cast<size_t>(last)];
        sec.mean = (cum[static_cast<size_t>(last + 1)] - cum[static_cast<size_t>(first)]) /
                   static_cast<float>(last + 1 - first);
        sec.time_to_end = static_cast<float>(t_frames - first) * unit;
        out.sections.push_back(sec);
        first = -1;
      }
    }
  }
  if (out.sections.empty()) {
    ChorusSegment whole;
    whole.start = 0.0f;
    whole.end = static_cast<float>(t_frames - 1) * unit;
    whole.duration = static_cast<float>(t_frames - 1) * unit;
    whole.boundary_start = b.front();
    whole.boundary_end = b.back();
    whole.mean = cum.back() / static_cast<float>(t_frames);
    whole.time_to_end = static_cast<float>(t_frames) * unit;
    out.sections.push_back(whole);
  }
  for (ChorusSegment& seg : out.candidates) {
    seg.start *= unit;
    seg.end *= unit;
  }
  return out;
}

// Of the thumbnail candidates (frames, never empty): the strongest start
// boundary among those over 15 s that start 30 s or more before the end,
// else the best mean among those over 10 s starting 25 s or more before
// the end, else the best mean; in seconds.
ChorusSegment ChooseThumbnail(std::vector<ChorusSegment> sections, float x) {
  const auto pick = [&sections](double min_duration, double min_to_end) {
    const float d = static_cast<float>(min_duration);
    const float t = static_cast<float>(min_to_end);
    return std::find_if(sections.begin(), sections.end(), [d, t](const ChorusSegment& s) {
      return s.duration > d && s.time_to_end >= t;
    });
  };
  std::stable_sort(sections.begin(), sections.end(),
                   [](const ChorusSegment& a, const ChorusSegment& c) {
                     return SortKey(a.boundary_start) > SortKey(c.boundary_start);
                   });
  auto chosen = pick(15.0 / x, 30.0 / x);
  if (chosen == sections.end()) {
    std::stable_sort(sections.begin(), sections.end(),
                     [](const ChorusSegment& a, const ChorusSegment& c) {
                       return SortKey(a.mean) > SortKey(c.mean);
                     });
    chosen = pick(10.0 / x, 25.0 / x);
    if (chosen == sections.end()) chosen = sections.begin();
  }
  ChorusSegment thumb = *chosen;
  thumb.start *= x;
  thumb.end *= x;
  thumb.duration *= x;
  thumb.time_to_end *= x;
  return thumb;
}

void Append(const ChorusSegment& s, std::vector<float>* out) {
  out->insert(out->end(), {s.start, s.end, s.duration, s.boundary_start, s.boundary_end, s.mean,
                           s.time_to_end});
}

}  // namespace

std::vector<float> DeepChorusModel::PostProcess(const std::vector<float>& probs, int windows,
                                                int num_tasks, int context_stride,
                                                int num_chorus_top, int num_thumbnail_top,
                                                float frame_period) {
  const float x = frame_period;
  if (windows < 1 || num_tasks < 2 || context_stride < 1 || !(x > 0.0f) || !std::isfinite(x)) {
    return {};
  }
  const int64_t per_window = static_cast<int64_t>(probs.size()) / windows;
  const int64_t per_task = per_window / num_tasks;
  if (per_task < 1) return {};
  const int64_t stride = context_stride;
  const int64_t blocks = (per_task - 1) / stride + 1;

  Curves c;
  c.chorus = MergeWindowCurves(probs, windows, per_window, per_task, 0, stride, blocks);
  c.boundary = MergeWindowCurves(probs, windows, per_window, per_task, 1, stride, blocks);
  c.frames = static_cast<int64_t>(c.chorus.size());
  c.cum.assign(static_cast<size_t>(c.frames + 1), 0.0f);
  for (int64_t i = 0; i < c.frames; ++i) {
    c.cum[static_cast<size_t>(i + 1)] =
        c.cum[static_cast<size_t>(i)] + c.chorus[static_cast<size_t>(i)];
  }

  // Sections per 200 s, and 2.4 times as many boundaries to cut them from.
  const float total = static_cast<float>(c.frames) * x;
  const int tops[2] = {num_chorus_top, num_thumbnail_top};
  int64_t sections[2];
  int64_t bounds[2];
  for (int k = 0; k < 2; ++k) {
    sections[k] = CountOf(static_cast<float>(tops[k]) * total / 200.0f, 0);
    bounds[k] = CountOf(static_cast<double>(sections[k]) * 2.4, 0);
  }

  const std::vector<Peak> peaks = PickBoundaryPeaks(c.boundary, x);
  Selection runs[2];
  const float units[2] = {x, 1.0f};
  for (int k = 0; k < 2; ++k) {
    std::vector<int64_t> chosen;
    const size_t take =
        static_cast<size_t>(std::min<int64_t>(bounds[k], static_cast<int64_t>(peaks.size())));
    for (size_t i = 0; i < take; ++i) chosen.push_back(peaks[i].frame);
    std::sort(chosen.begin(), chosen.end());
    runs[k] = SelectSegments(c, std::move(chosen), sections[k], units[k], x);
  }
  const ChorusSegment thumbnail = ChooseThumbnail(runs[1].sections, x);

  std::vector<float> out;
  out.reserve(1 + 7 + 1 + 7 * runs[0].sections.size() + 1 + 7 * runs[0].candidates.size());
  out.push_back(x);
  Append(thumbnail, &out);
  out.push_back(static_cast<float>(runs[0].sections.size()));
  for (const ChorusSegment& s : runs[0].sections) Append(s, &out);
  out.push_back(static_cast<float>(runs[0].candidates.size()));
  for (const ChorusSegment& s : runs[0].candidates) Append(s, &out);
  return out;
}

}  // namespace kivo
