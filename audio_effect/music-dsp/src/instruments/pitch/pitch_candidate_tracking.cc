/*
 * Follows pitch candidates from frame to frame and reports a smoothed pitch with a delay. For each
 * frame trackCandidates fills one ProbaState with voiced hypotheses from the candidates and
 * unvoiced ones inherited from the previous state, normalises their scores and walks the links
 * back through the ring. A link is the predecessor's pitch and voicing rather than an index, so
 * stored pitches must stay bit-exact for find to match them.
 */
#include "music_dsp/instruments/pitch/pitch_candidate_tracking.h"

#include <algorithm>
#include <cmath>

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {
namespace Detection {

// A full list drops the entry and returns false.
bool EntryList::add(const Entry& entry) {
  if (full()) return false;
  entries_[count_++] = entry;
  return true;
}

ProbaState::ProbaState() : config(defaultPitchDetectorConfig()) {}

ProbaState::ProbaState(const PitchDetectorConfig& config_) : config(config_) {}

void ProbaState::clear() {
  voiced.clear();
  unvoiced.clear();
}

void ProbaState::linkToBestPredecessor(Entry& e) const {
  const float q = config.voicingSwitchProbability;
  // With no predecessor in reach the candidate keeps this small share of its score and links to
  // its own pitch as unvoiced, which lets a new note begin.
  float best = config.transitionFloor * e.score;
  float previousPitch = e.pitch;
  bool previousVoiced = false;
  const auto consider = [&](const EntryList& list, bool fromVoiced) {
    for (const Entry& c : list) {
      // Closeness falls linearly to 0 at maxPitchStep: with a step of 2, pitches 60 and 60.5 give
      // 0.75.
      const float closeness = std::max(
          (config.maxPitchStep - std::fabs(e.pitch - c.pitch)) / config.maxPitchStep, 0.0f);
      const float switching = e.voiced == c.voiced ? 1.0f - q : q;
      const float s = e.score * c.score * closeness * switching;
      if (s > best) {
        best = s;
        previousPitch = c.pitch;
        previousVoiced = fromVoiced;
      }
    }
  };
  consider(voiced, true);
  consider(unvoiced, false);
  e.score = best;
  e.previousPitch = previousPitch;
  e.previousVoiced = previousVoiced;
}

void ProbaState::unvoicedSuccessors(float x, EntryList& out) const {
  const float q = config.voicingSwitchProbability;
  EntryList collected;
  const auto collect = [&](const EntryList& list, float weight, bool fromVoiced) {
    for (const Entry& c : list) {
      // Voiced predecessors are collected first, so they get the room when the list fills up.
      if (collected.full()) return;
      const float s = c.score * weight * x;
      if (config.minUnvoicedScore < s) collected.add({s, c.pitch, false, c.pitch, fromVoiced});
    }
  };
  collect(voiced, q, true);
  collect(unvoiced, 1.0f - q, false);

  // Insertion sort: stable, in place, and the lists are short.
  for (size_t i = 1; i < collected.size(); ++i) {
    const Entry moving = collected[i];
    size_t j = i;
    for (; j > 0 && collected[j - 1].pitch > moving.pitch; --j) collected[j] = collected[j - 1];
    collected[j] = moving;
  }

  out.clear();
  for (size_t i = 0; i < collected.size();) {
    // Sorting has put pitches of one cell side by side, so one pass keeps the strongest of each:
    // 59.9 and 60.1 both round to 60. The survivor keeps its unrounded pitch.
    const float cell = roundToThirdSemitone(collected[i].pitch);
    size_t strongest = i;
    size_t j = i + 1;
    for (; j < collected.size() && roundToThirdSemitone(collected[j].pitch) == cell; ++j) {
      if (collected[j].score > collected[strongest].score) strongest = j;
    }
    out.add(collected[strongest]);
    i = j;
  }
}

Entry ProbaState::find(bool inVoiced, float pitch) const {
  for (const Entry& c : inVoiced ? voiced : unvoiced) {
    // Exact comparison works because previousPitch was copied from such an entry.
    if (c.pitch == pitch) return c;
  }
  return Entry{};
}

namespace {

// Removes, keeping the order, every candidate whose probability is not above
// floor.
void keepAbove(float floor, std::vector<float>& pitches, std::vector<float>& probabilities) {
  size_t kept = 0;
  for (size_t i = 0; i < probabilities.size(); ++i) {
    // The negated test drops NaN probabilities as well.
    if (!(probabilities[i] > floor)) continue;
    pitches[kept] = pitches[i];
    probabilities[kept] = probabilities[i];
    ++kept;
  }
  pitches.resize(kept);
  probabilities.resize(kept);
}

}  // namespace

void keepLikelyCandidates(std::vector<float>& pitches, std::vector<float>& probabilities) {
  constexpr float kKeptProbability = 1e-8f;
  constexpr float kKeptProbabilityOfMany = 1e-4f;
  constexpr size_t kFewCandidates = 4;
  keepAbove(kKeptProbability, pitches, probabilities);
  // The stricter floor applies only while more than four candidates remain, and may then leave
  // fewer than four.
  if (pitches.size() > kFewCandidates) keepAbove(kKeptProbabilityOfMany, pitches, probabilities);
}

float roundToThirdSemitone(float pitch) {
  if (!(std::fabs(pitch) < 1e6f)) return pitch;  // keeps the integer conversion defined
  // Truncation after adding a half rounds pitches from 0 up to the nearest third: 60.2 gives
  // 181.1, then 181, then 60.33.
  return static_cast<float>(static_cast<int>(3.0f * pitch + 0.5f)) / 3.0f;
}

float trackCandidates(std::vector<ProbaState>& ring, RingIndex& index,
                      const PitchDetectorConfig& config, kivocore::span<const float> pitches,
                      kivocore::span<const float> probabilities) {
  ProbaState& cur = ring[static_cast<size_t>(index.position)];
  const ProbaState& prev = ring[static_cast<size_t>(index.back(1))];
  cur.clear();

  const size_t count = std::min(pitches.size(), probabilities.size());
  float mass = 0.0f;
  for (size_t i = 0; i < count; ++i) {
    Entry e;
    e.score = probabilities[i] * config.voicedPrior;
    e.pitch = pitches[i];
    e.voiced = true;
    prev.linkToBestPredecessor(e);
    cur.voiced.add(e);  // beyond the list's room, the candidate still counts in the mass
    mass += probabilities[i] * config.voicedPrior;
  }
  prev.unvoicedSuccessors((1.0f - mass) / config.unvoicedSpread / 2.0f, cur.unvoiced);

  float total = 0.0f;
  for (const Entry& e : cur.voiced) total += e.score;
  for (const Entry& e : cur.unvoiced) total += e.score;
  // When both lists are empty or all scores are zero there is nothing to divide by.
  if (total > 0.0f) {
    for (Entry& e : cur.voiced) e.score /= total;
    for (Entry& e : cur.unvoiced) e.score /= total;
  }

  Entry best;
  for (const Entry& e : cur.voiced) {
    if (e.score > best.score) best = e;
  }
  for (const Entry& e : cur.unvoiced) {
    if (e.score > best.score) best = e;
  }

  const int32_t depth = static_cast<int32_t>(config.historyFrames);
  // The last link read belongs to the entry depth - 1 frames back, so the result lies depth frames
  // back: with a history of 3, finds at 1 and 2, then that entry's predecessor.
  for (int32_t j = 1; j < depth; ++j) {
    best = ring[static_cast<size_t>(index.back(j))].find(best.previousVoiced, best.previousPitch);
  }
  // Advancing comes last because back() counts from the frame just filled.
  index.advance(1);
  return best.previousVoiced ? best.previousPitch : -1.0f;
}

}  // namespace Detection
}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
