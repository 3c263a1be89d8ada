// Beat times and their positions in the bar from a network's per-frame beat
// and down-beat activations: one hidden Markov model per candidate bar
// length, the most probable path kept, one beat per beat region of it.
// Offline (Decode, the whole signal) or streaming (Process, a block of frames
// per call, at most one beat reported per call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "common_util/span.h"
#include "kivo_engine/src/audio/hmm.h"

namespace kivo {

enum class DbnStatus {
  kOk,           // beats found (the result may still be empty with correct=false)
  kNoInput,      // no observations, or none above the threshold
  kNoPath,       // every model lost its path
  kOutOfMemory,  // a decoder could not hold its back-pointers
};

// Picks one beat per beat region of a decoded path: `states` holds one state
// per decoded frame, `pointers` the density column of every state (non-zero
// inside a beat region). A region's peak is the frame after its first with
// the highest activation; the first frame is the peak only when the region
// has no later frame. Returns (time in s, beat number from 1) pairs, times
// counted from `first_frame`.
std::vector<float> BeatsFromPath(kivocore::span<const float> observations,
                                 kivocore::span<const uint32_t> states,
                                 kivocore::span<const uint32_t> pointers,
                                 uint32_t states_per_beat, uint32_t first_frame, float fps);

class DownBeatTrackingDbn {
 public:
  DownBeatTrackingDbn(std::vector<int32_t> beats_per_bar, float fps, float min_bpm, float max_bpm,
                      int32_t num_tempi, int32_t transition_lambda, int32_t observation_lambda,
                      float threshold, bool correct);
  ~DownBeatTrackingDbn();
  DownBeatTrackingDbn(const DownBeatTrackingDbn&) = delete;
  DownBeatTrackingDbn& operator=(const DownBeatTrackingDbn&) = delete;

  // Observations are (beat, down-beat) pairs. Returns (time, beat number)
  // pairs; empty for no input, a lost path or memory the decoders could not
  // get (each logged).
  std::vector<float> Decode(kivocore::span<const float> observations, uint32_t chunk);
  DbnStatus Decode(kivocore::span<const float> observations, uint32_t chunk,
                   std::vector<float>* beats);

  // The beat number of the block's reported beat, 0 for none. Allocates
  // only when a block is longer than every block before it.
  int32_t Process(kivocore::span<const float> observations);

  void Reset();

  // Decode runs one thread per bar length but the last (on by default); off,
  // every model decodes on the calling thread.
  void set_use_threads(bool on) { use_threads_ = on; }
  // Caps each decoder's back-pointer memory (see HiddenMarkovModel).
  void set_max_backpointer_bytes(size_t bytes);

  // False when the settings were refused at construction (logged): a bar
  // length below 1, fps or tempi not positive, min_bpm above max_bpm, an
  // observation_lambda below 2, or more states than a decoder can number.
  // Such a tracker decodes nothing.
  bool usable() const { return !hmms_.empty(); }
  uint32_t min_beat_distance() const { return min_beat_distance_; }
  size_t num_models() const { return hmms_.size(); }
  uint32_t GetNumStates(size_t model) const { return hmms_[model]->GetNumStates(); }
  // The back-pointer bytes one model's decoder holds for `frames` frames
  // (Decode holds every model's at once when it runs threads).
  size_t BackPointerBytes(size_t model, uint32_t frames) const {
    return hmms_[model]->BackPointerBytes(frames);
  }
  // The model whose path the last Decode or Process kept, -1 for none.
  int32_t chosen_model() const { return chosen_model_; }

 private:
  const std::vector<int32_t> beats_per_bar_;
  const float threshold_;
  const float fps_;
  const bool correct_;
  std::vector<std::unique_ptr<hmm::BarTransitionModel>> transition_models_;
  std::vector<std::unique_ptr<hmm::RNNDownBeatTrackingObservationModel>> observation_models_;
  std::vector<std::unique_ptr<hmm::HiddenMarkovModel>> hmms_;
  std::vector<std::vector<float>> score_buffers_;
  std::vector<uint32_t> parities_;
  int32_t last_beat_ = 0;
  uint64_t frames_since_beat_ = std::numeric_limits<uint64_t>::max();
  const uint32_t min_beat_distance_;
  bool use_threads_ = true;
  int32_t chosen_model_ = -1;
  // Process's working memory, grown by the first blocks, then reused.
  hmm::ViterbiScratch scratch_;
  std::vector<uint32_t> path_;
  std::vector<uint32_t> kept_;
};

}  // namespace kivo
