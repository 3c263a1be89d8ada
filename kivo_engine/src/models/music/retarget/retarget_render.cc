// The retarget model's timelines: the repeat plan of a lengthening and its
// rendering with crossfades, and the excerpt of a shortening.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kivo_engine/src/models/music/retarget/retarget_model.h"

namespace kivo {
namespace {

// Loops shorter than this never fit a plan: repeating them would add
// next to nothing per round and take ages to fill a long target.
constexpr float kShortestRepeatSecs = 0.01f;
// Rounds of loop choices beyond which nothing new can be learnt.
constexpr double kMaxPlanRounds = 100000.0;

// A fade of `length` samples ending at the end of both channels: sample m
// of the fade is multiplied by (length - 1 - m) / (length - 1), so the last
// one is silent. An output shorter than the wanted fade fades over its
// whole length.
void FadeOutTail(RetargetAudio* audio, int64_t wanted) {
  const int64_t total = static_cast<int64_t>(audio->left.size());
  const int64_t length = std::min(wanted, total);
  if (length <= 0) return;
  const int64_t first = total - length;
  for (int64_t m = first; m < total; ++m) {
    const float gain = length > 1 ? static_cast<float>(static_cast<double>(total - m - 1) /
                                                       static_cast<double>(length - 1))
                                  : 0.0f;
    audio->left[static_cast<size_t>(m)] *= gain;
    audio->right[static_cast<size_t>(m)] *= gain;
  }
}

}  // namespace

RepeatPlan RetargetModel::PlanRepeats(const std::vector<RetargetLoop>& loops,
                                      int64_t n_mono) const {
  RepeatPlan plan;
  if (loops.empty()) return plan;
  const float sr = static_cast<float>(settings_.sample_rate);
  const float ratio = settings_.rep_degrade_ratio;
  const size_t c = loops.size();
  std::vector<int32_t> count(c, 0);

  float remaining = settings_.target_secs - static_cast<float>(n_mono) / sr;
  const double first_rounds = static_cast<double>(remaining / loops[0].loop_in_sec);
  // A loop of no length or a target far beyond it would make the count
  // meaningless; rounds past the bound change nothing.
  const int64_t rounds =
      first_rounds >= 0.0 ? static_cast<int64_t>(std::min(first_rounds, kMaxPlanRounds)) + 1 : 1;
  float shortest = loops[0].loop_in_sec;
  for (const RetargetLoop& loop : loops) {
    if (loop.loop_in_sec < shortest) shortest = loop.loop_in_sec;
  }

  float tol = 0.0f;
  const size_t limit = c > 1 ? c - 1 : c;
  for (int64_t e = 0; e < rounds; ++e) {
    // Once no more than the bound is missing, no later round adds a loop.
    if (!(remaining > static_cast<float>(settings_.remain_sec_bound))) break;
    if (e == 0) {
      tol = static_cast<float>(settings_.exceed_sec_bound);
    } else {
      tol = std::max(tol, static_cast<float>(static_cast<double>(shortest) - remaining +
                                             0.001 * static_cast<double>(e)));
    }
    const double base = static_cast<double>(ratio) + 0.02 * static_cast<double>(e);
    size_t j = 0;
    while (j < limit) {
      if (!(remaining > static_cast<float>(settings_.remain_sec_bound))) break;
      const RetargetLoop& loop = loops[j];
      const bool fits = remaining + tol >= loop.loop_in_sec && loop.start > 1 &&
                        loop.loop_in_sec >= kShortestRepeatSecs;
      if (fits) {
        const float value = static_cast<float>(std::pow(base, count[j]) * loop.conf);
        if (c == 1 || value > loops[j + 1].conf) {
          ++count[j];
          remaining -= loop.loop_in_sec;
          continue;  // the same loop may be taken again
        }
      }
      ++j;
    }
  }

  bool chosen = false;
  for (int32_t k : count) chosen = chosen || k > 0;
  if (!chosen) count[0] = 1;

  float sum = 0.0f;
  int used = 0;
  struct Row {
    int32_t start, time, count;
  };
  std::vector<Row> rows;
  for (size_t j = 0; j < c; ++j) {
    if (count[j] <= 0) continue;
    const RetargetLoop& loop = loops[j];
    sum += loop.conf * (1.0f + loop.loop_in_sec / settings_.target_secs) *
           std::pow(ratio, static_cast<float>(count[j] - 1));
    ++used;
    rows.push_back({loop.start, loop.time, count[j]});
  }
  plan.score = sum / static_cast<float>(used);
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.start != b.start ? a.start < b.start : a.time < b.time;
  });

  // Each row plays its loop `count` more times, then goes on to the next
  // row's start (or to the end).
  std::vector<std::pair<int32_t, int32_t>> raw;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int32_t k = 0; k < rows[r].count; ++k) raw.emplace_back(rows[r].start, rows[r].time);
    raw.emplace_back(rows[r].start, r + 1 < rows.size() ? rows[r + 1].start : -1);
  }
  // Sections that continue one another play as one.
  const size_t size = raw.size();
  size_t l = 0;
  while (l + 1 < size) {
    const int32_t begin = raw[l].first;
    while (l + 1 < size && raw[l].second == raw[l + 1].first) ++l;
    plan.sections.emplace_back(begin, raw[l].second);
    ++l;
  }
  // Without a chosen loop the single section already spans the piece.
  if (chosen) plan.sections.push_back(raw.back());
  return plan;
}

RetargetAudio RetargetModel::RenderRepeats(const RepeatPlan& plan, const float* x, int64_t n,
                                           const RetargetContext& context) const {
  RetargetAudio audio;
  const int64_t frames = n / 2;
  const int64_t k_count = static_cast<int64_t>(plan.sections.size());
  if (k_count == 0 || x == nullptr || frames <= 0) return audio;
  const int sr = settings_.sample_rate;
  const int64_t fade =
      static_cast<int64_t>((plan.score < 0.1f ? 2.0f : 1.0f) * static_cast<float>(sr));

  std::vector<int64_t> p0(static_cast<size_t>(k_count)), p1(static_cast<size_t>(k_count));
  std::vector<char> fade_in(static_cast<size_t>(k_count)), fade_out(static_cast<size_t>(k_count));
  for (int64_t k = 0; k < k_count; ++k) {
    const size_t i = static_cast<size_t>(k);
    p0[i] = context.BeatSample(plan.sections[i].first);
    p1[i] = context.BeatSample(plan.sections[i].second);
    if (p1[i] - p0[i] < 2 * fade) {
      fade_in[i] = fade_out[i] = 0;
    } else {
      fade_in[i] = k > 0 && p0[i] > fade;
      fade_out[i] = p1[i] + 2 * fade < frames;
    }
  }
  // A join is crossfaded only when both of its sides allow it.
  for (size_t k = 1; k < static_cast<size_t>(k_count); ++k) {
    fade_in[k] = fade_in[k] && fade_out[k - 1];
    fade_out[k - 1] = fade_out[k - 1] && fade_in[k];
  }

  std::vector<float> g_out(static_cast<size_t>(std::max<int64_t>(fade, 0)));
  std::vector<float> g_in(g_out.size());
  for (size_t i = 0; i < g_out.size(); ++i) {
    g_out[i] =
        fade > 1 ? static_cast<float>(1.0 - static_cast<double>(i) / static_cast<double>(fade - 1))
                 : 1.0f;
    g_in[i] = 1.0f - g_out[i] * g_out[i];
  }

  // Where each section reads, and the output's length before the cap.
  std::vector<int64_t> begins(static_cast<size_t>(k_count)), lengths(static_cast<size_t>(k_count));
  int64_t total = 0;
  for (int64_t k = 0; k < k_count; ++k) {
    const size_t i = static_cast<size_t>(k);
    int64_t begin = k == 0 ? 0 : p0[i] - (fade_in[i] ? fade / 2 : 0);
    int64_t end = k == k_count - 1 ? frames : p1[i];
    if (fade_out[i]) end += fade / 2;
    begin = std::max<int64_t>(begin, 0);
    end = std::min(end, frames);
    begins[i] = begin;
    lengths[i] = std::max<int64_t>(end - begin, 0);
    total += lengths[i] - (fade_in[i] && total >= fade ? std::min(fade, lengths[i]) : 0);
  }
  audio.left.reserve(static_cast<size_t>(total));
  audio.right.reserve(static_cast<size_t>(total));

  for (int64_t k = 0; k < k_count; ++k) {
    const size_t i = static_cast<size_t>(k);
    const int64_t len = lengths[i];
    const int64_t tail = len - fade;
    const float* from = x + 2 * begins[i];
    const int64_t written = static_cast<int64_t>(audio.left.size());
    // The first X samples of a section that fades in go over the last X of
    // the output, which the section before has faded out.
    const int64_t faded_in = fade_in[i] ? std::min(fade, len) : 0;
    const int64_t added = written >= fade ? faded_in : 0;
    audio.left.resize(static_cast<size_t>(written + len - added));
    audio.right.resize(audio.left.size());
    float* left = audio.left.data();
    float* right = audio.right.data();
    const auto place = [&](int64_t pos) {
      float l = from[2 * pos];
      float r = from[2 * pos + 1];
      if (pos < faded_in) {
        l *= g_in[static_cast<size_t>(pos)];
        r *= g_in[static_cast<size_t>(pos)];
      }
      if (fade_out[i] && pos >= tail) {
        l *= g_out[static_cast<size_t>(pos - tail)];
        r *= g_out[static_cast<size_t>(pos - tail)];
      }
      if (pos < added) {
        left[written - fade + pos] += l;
        right[written - fade + pos] += r;
      } else {
        left[written - added + pos] = l;
        right[written - added + pos] = r;
      }
    };
    const int64_t body_end = fade_out[i] ? std::max(tail, faded_in) : len;
    for (int64_t pos = 0; pos < faded_in; ++pos) place(pos);
    // Between the fades the section is the piece itself.
    float* body_left = left + written - added;
    float* body_right = right + written - added;
    for (int64_t pos = faded_in; pos < body_end; ++pos) {
      body_left[pos] = from[2 * pos];
      body_right[pos] = from[2 * pos + 1];
    }
    for (int64_t pos = std::max(body_end, faded_in); pos < len; ++pos) place(pos);
  }

  // The cap compares whole seconds with the target.
  const int64_t length = static_cast<int64_t>(audio.left.size());
  if (static_cast<float>(length / sr) > settings_.target_secs) {
    const int64_t cap = static_cast<int64_t>(settings_.target_secs * static_cast<float>(sr));
    if (cap >= 0 && cap < length) {
      audio.left.resize(static_cast<size_t>(cap));
      audio.right.resize(static_cast<size_t>(cap));
    }
  }
  FadeOutTail(&audio, sr);
  return audio;
}

int RetargetModel::ChooseExcerptStart(std::vector<std::vector<RetargetLoop>> groups,
                                      const RetargetContext& context) const {
  if (groups.empty() || groups[0].empty()) return 0;
  std::vector<RetargetLoop> candidates;
  const size_t enough = groups[0].size() / 2;
  for (const std::vector<RetargetLoop>& group : groups) {
    if (group.size() < enough || group.empty()) break;
    candidates.push_back(group.front());
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const RetargetLoop& a, const RetargetLoop& b) { return a.conf > b.conf; });
  int start = candidates.front().start;

  const std::vector<float>& t = context.beat_times;
  if (t.empty()) return 0;
  const int last = static_cast<int>(t.size()) - 1;
  start = std::min(std::max(start, 0), last);
  const float t_last = t[static_cast<size_t>(last)];
  const float t_start = t[static_cast<size_t>(start)];
  const float target = settings_.target_secs;
  if (target > t_last - t_start) {
    // Without a beat period the start cannot move by beats: the piece
    // starts at its first beat.
    if (!(context.beat_period > 0.0f)) return -1;
    const float beats = (target - t_last + t_start) / context.beat_period;
    // More beats than there are before the start reaches the first beat.
    if (!(beats < static_cast<float>(start))) return -1;
    start -= static_cast<int>(beats) + 1;
  }
  return start;
}

RetargetAudio RetargetModel::RenderExcerpt(int start, const float* x, int64_t n,
                                           const RetargetContext& context) const {
  RetargetAudio audio;
  const int64_t frames = n / 2;
  if (x == nullptr || frames <= 0) return audio;
  const int64_t sr = settings_.sample_rate;
  const int64_t a = std::max(context.BeatSample(std::max(start, 0)), 0);
  const int64_t wanted = static_cast<int64_t>(static_cast<float>(sr) * settings_.target_secs);
  const int64_t end = std::min(a + wanted, frames);
  const int64_t len = end - a;
  if (len <= 0) return audio;
  audio.left.resize(static_cast<size_t>(len));
  audio.right.resize(static_cast<size_t>(len));
  const float* from = x + 2 * a;
  for (int64_t i = 0; i < len; ++i) {
    audio.left[static_cast<size_t>(i)] = from[2 * i];
    audio.right[static_cast<size_t>(i)] = from[2 * i + 1];
  }
  // The last two seconds fade out (the whole excerpt when it is shorter).
  const int64_t fade = std::min(2 * sr, len);
  for (int64_t j = len - fade; j < len; ++j) {
    const float gain =
        fade > 1 ? 1.0f - static_cast<float>(j + fade - len) / static_cast<float>(fade - 1) : 0.0f;
    audio.left[static_cast<size_t>(j)] *= gain;
    audio.right[static_cast<size_t>(j)] *= gain;
  }
  return audio;
}

}  // namespace kivo
