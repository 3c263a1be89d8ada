// Follows pitch candidates from frame to frame: a Viterbi-style search over
// voiced hypotheses (one per candidate) and unvoiced continuations of earlier
// pitches, each frame's hypotheses held in a fixed-size ProbaState of a ring,
// the reported pitch taken from the best path a fixed number of frames back.
// Nothing here allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common_util/span.h"
#include "music_dsp/instruments/pitch/pitch_detector_config.h"

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {
namespace Detection {

// One hypothesis of one frame.
struct Entry {
  float score = 0.0f;           // path score, normalised per frame
  float pitch = 0.0f;           // MIDI note number
  bool voiced = false;          // a candidate of this frame, not a continuation
  float previousPitch = 0.0f;   // of the predecessor on the best path (own pitch: none)
  bool previousVoiced = false;  // the predecessor came from the voiced list
};

// A list of at most kCapacity entries in place.
class EntryList {
 public:
  static constexpr size_t kCapacity = 64;

  // False, and nothing added, when full.
  bool add(const Entry& entry);
  void clear() { count_ = 0; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == kCapacity; }
  Entry& operator[](size_t i) { return entries_[i]; }
  const Entry& operator[](size_t i) const { return entries_[i]; }
  Entry* begin() { return entries_.data(); }
  Entry* end() { return entries_.data() + count_; }
  const Entry* begin() const { return entries_.data(); }
  const Entry* end() const { return entries_.data() + count_; }

 private:
  std::array<Entry, kCapacity> entries_{};
  size_t count_ = 0;
};

// The hypotheses of one frame, with the configuration they are weighed by.
struct ProbaState {
  // The default configuration (initF0DetectionConfig) and empty lists.
  ProbaState();
  explicit ProbaState(const PitchDetectorConfig& config);

  void clear();
  // Stores into e its best predecessor among these hypotheses: the score of
  // that path and the predecessor's pitch and list; with none better than
  // transitionFloor times its own score, its own pitch and no voiced list.
  void linkToBestPredecessor(Entry& e) const;
  // Fills out with the unvoiced continuations of these hypotheses for the
  // unvoiced share x, ascending in pitch, one per third of a semitone.
  void unvoicedSuccessors(float x, EntryList& out) const;
  // The entry of the given list whose pitch equals pitch exactly; a default
  // entry when there is none.
  Entry find(bool inVoiced, float pitch) const;

  PitchDetectorConfig config;
  EntryList voiced;
  EntryList unvoiced;
};

// A position in a ring of frames.
struct RingIndex {
  explicit RingIndex(int32_t ringSize) : size(ringSize) {}
  void advance(int32_t k) { position = (position + k) % size; }
  // The slot k frames back (k <= size).
  int32_t back(int32_t k) const { return (position + size - k) % size; }

  int32_t size;
  int32_t position = 0;
};

// Removes, keeping the order of the parallel lists, every candidate whose
// probability is not above 1e-8, then, when more than four remain, every one
// not above 1e-4: the candidates a frame hands to trackCandidates.
void keepLikelyCandidates(std::vector<float>& pitches, std::vector<float>& probabilities);

// (int)(3 p + 0.5) / 3: the grid on which unvoiced continuations merge.
float roundToThirdSemitone(float pitch);

// Analyses one frame's candidates (parallel lists of MIDI pitches and
// probabilities) into the ring slot at the index, advances the index and
// answers the pitch of the best path historyFrames frames back, or -1.
// The ring holds historyFrames + 1 states.
float trackCandidates(std::vector<ProbaState>& ring, RingIndex& index,
                      const PitchDetectorConfig& config, kivocore::span<const float> pitches,
                      kivocore::span<const float> probabilities);

}  // namespace Detection
}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
