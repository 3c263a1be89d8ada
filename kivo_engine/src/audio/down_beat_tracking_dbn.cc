/*
 * Finds beats and their place in the bar from two activation values per frame, using one hidden
 * Markov model per allowed bar length and keeping the one with the best log probability. Decode
 * handles a whole recording: it trims quiet ends, runs the models, in threads where possible, and
 * reads times and beat numbers off the winning path through BeatsFromPath. Process takes
 * successive blocks and reports at most one beat number per call. Both use the same score buffers,
 * and a successful Decode ends with Reset, so the two should not be interleaved on one stream. The
 * vectors of models, scores and parities are parallel, indexed by bar length.
 */
#include "kivo_engine/src/audio/down_beat_tracking_dbn.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>

#include "kivo_engine/src/audio/bar_state_space.h"
#include "kivo_engine/src/audio/beat_state_space.h"
#include "kivo_engine/src/common/engine_assert.h"
#include "kivo_engine/src/common/log_message.h"

namespace kivo {

namespace {

constexpr double kMinusInfD = -std::numeric_limits<double>::infinity();

// One model's decode: its own path and log probability; the observations
// and the models are shared read-only.
struct DecodeJob {
  const hmm::HiddenMarkovModel* hmm = nullptr;
  std::vector<float>* scores = nullptr;
  std::vector<uint32_t> path;
  double log_prob = kMinusInfD;
  hmm::ViterbiStatus status = hmm::ViterbiStatus::kNoPath;

  // Writes just this job's own results and its own score buffer, which is why several jobs can run
  // at once without a lock. The outcome is left in status for the caller to read after the join.
  // The 0 stands where Process passes its running parity, as a whole decode carries nothing over.
  void Run(kivocore::span<const float> observations, uint32_t n, uint32_t chunk) noexcept {
    status = hmm->Viterbi(observations, n, *scores, path, log_prob, 0, chunk);
  }
};

// Back-pointers number states in 16 bits.
constexpr uint64_t kMaxStates = 65536;

// The shortest gap between beats in whole frames: 100 frames per second at 215 bpm give 27.9, cut
// to 27. This runs in the initialiser list, before the settings are checked, so the range test
// keeps infinity, NaN or a negative value away from the conversion, which would be undefined.
uint32_t MinBeatDistance(float fps, float max_bpm) {
  const auto frames = static_cast<float>(60.0 * fps / max_bpm);
  return frames >= 0.0f && frames < 4.0e9f ? static_cast<uint32_t>(frames) : 0;
}

bool SettingsUsable(const std::vector<int32_t>& bars, float fps, float min_bpm, float max_bpm,
                    int32_t num_tempi, int32_t transition_lambda, int32_t observation_lambda,
                    double min_interval, double max_interval) {
  const char* why = nullptr;
  if (bars.empty()) why = "no bar length";
  for (int32_t b : bars) {
    if (b < 1) why = "a bar length below 1";
  }
  // Written as negated comparisons so that a NaN fails them. An infinite fps passes here but is
  // caught by the interval limits in the next branch.
  if (!(fps > 0.0f) || !(min_bpm > 0.0f) || !(max_bpm >= min_bpm) || !std::isfinite(max_bpm)) {
    why = "fps and tempi must be positive with min_bpm <= max_bpm";
  } else if (!(min_interval >= 1.0) || !(max_interval <= static_cast<double>(kMaxStates))) {
    why = "beat intervals outside 1 to 65536 frames";
  } else if (num_tempi < 0 || static_cast<uint64_t>(num_tempi) > kMaxStates) {
    why = "num_tempi outside 0 to 65536";
  } else if (transition_lambda < 0 || observation_lambda < 2) {
    why = "transition_lambda below 0 or observation_lambda below 2";
  }
  // The intervals are built only once the plain ranges hold, since they size the list. A beat
  // needs as many states as its intervals have frames in total: intervals of 50 and 60 make 110
  // per beat and 440 in a bar of 4. The sums are 64-bit so that a large product is not cut before
  // the comparison.
  if (why == nullptr) {
    const std::vector<uint32_t> intervals = BeatStateSpace::MakeIntervals(
        min_interval, max_interval, static_cast<uint32_t>(num_tempi));
    uint64_t per_beat = 0;
    for (uint32_t h : intervals) per_beat += h;
    for (int32_t b : bars) {
      if (per_beat * static_cast<uint64_t>(b) > kMaxStates) why = "more than 65536 states in a bar";
    }
  }
  if (why != nullptr) {
    KIVO_LOG(kLogError) << "Down-beat tracker settings refused: " << why << "\n";
    return false;
  }
  return true;
}

}  // namespace

// Follows the decoded path and returns a flat list of pairs, time in seconds and beat number
// counted from 1. A state whose pointer is 0 lies outside a beat region, and each region yields
// one beat at its strongest frame.
std::vector<float> BeatsFromPath(kivocore::span<const float> observations,
                                 kivocore::span<const uint32_t> states,
                                 kivocore::span<const uint32_t> pointers,
                                 uint32_t states_per_beat, uint32_t first_frame, float fps) {
  const size_t n = states.size();
  std::vector<size_t> idx;
  if (n == 0) return {};
  // Collects the edges of the beat regions, closing those that touch either end of the path.
  // Pointer values 0 1 1 1 0 0 2 2 give edges 1, 4 and 6, and the end adds 8, so the regions are
  // [1, 4) and [6, 8). The pairing relies on regions being separated by a 0, and an odd count
  // stops at the assertion.
  if (pointers[states[0]] != 0) idx.push_back(0);
  for (size_t r = 1; r < n; ++r) {
    if (pointers[states[r]] != pointers[states[r - 1]]) idx.push_back(r);
  }
  if (pointers[states[n - 1]] != 0) idx.push_back(n);
  KIVO_ASSERT(0 == idx.size() % 2);

  std::vector<float> beats;
  for (size_t k = 0; k + 1 < idx.size(); k += 2) {
    const size_t left = idx[k];
    const size_t right = idx[k + 1];
    // The search starts at the region's second frame; trained
    // post-processing downstream expects exactly this choice.
    size_t peak = left;
    float best = -std::numeric_limits<float>::infinity();
    for (size_t i = left + 1; i < right; ++i) {
      const float v = std::max(observations[2 * i], observations[2 * i + 1]);
      if (v > best) {
        best = v;
        peak = i;
      }
    }
    // The path counts from the start of the trimmed part, so first_frame is added back: 30 + 20 at
    // 100 frames per second is 0.5 s. The states of a bar are grouped beat by beat, so with 110
    // per beat state 250 lies in group 2 and is beat 3.
    beats.push_back(static_cast<float>(first_frame + peak) / fps);
    beats.push_back(static_cast<float>(states[peak] / states_per_beat) + 1.0f);
  }
  return beats;
}

DownBeatTrackingDbn::DownBeatTrackingDbn(std::vector<int32_t> beats_per_bar, float fps,
                                         float min_bpm, float max_bpm, int32_t num_tempi,
                                         int32_t transition_lambda, int32_t observation_lambda,
                                         float threshold, bool correct)
    : beats_per_bar_(std::move(beats_per_bar)),
      threshold_(threshold),
      fps_(fps),
      correct_(correct),
      min_beat_distance_(MinBeatDistance(fps, max_bpm)) {
  const double min_interval = 60.0 * static_cast<double>(fps) / static_cast<double>(max_bpm);
  const double max_interval = 60.0 * static_cast<double>(fps) / static_cast<double>(min_bpm);
  if (!SettingsUsable(beats_per_bar_, fps, min_bpm, max_bpm, num_tempi, transition_lambda,
                      observation_lambda, min_interval, max_interval)) {
    return;
  }
  // Each pass appends one entry to all five vectors, keeping the index equal to that of the bar
  // length. After refused settings they stay empty, and Decode and Process return early.
  for (int32_t beats : beats_per_bar_) {
    const BarStateSpace space(static_cast<uint32_t>(beats), min_interval, max_interval,
                              static_cast<uint32_t>(num_tempi));
    transition_models_.push_back(std::make_unique<hmm::BarTransitionModel>(
        space, static_cast<uint32_t>(transition_lambda)));
    observation_models_.push_back(std::make_unique<hmm::RNNDownBeatTrackingObservationModel>(
        space, static_cast<uint32_t>(observation_lambda)));
    // The hidden Markov model receives plain pointers, while the unique pointers keep ownership.
    // The pointed-to models stay where they are when the vectors grow.
    hmms_.push_back(std::make_unique<hmm::HiddenMarkovModel>(
        transition_models_.back().get(), observation_models_.back().get(), nullptr));
    score_buffers_.emplace_back(2 * static_cast<size_t>(space.GetNumStates()), 0.0f);
    parities_.push_back(0);
  }
}

// The models are deleted apart: the hidden Markov models first (they only
// borrow the transition and observation models).
DownBeatTrackingDbn::~DownBeatTrackingDbn() {
  hmms_.clear();
  transition_models_.clear();
  observation_models_.clear();
}

void DownBeatTrackingDbn::set_max_backpointer_bytes(size_t bytes) {
  for (auto& h : hmms_) h->set_max_backpointer_bytes(bytes);
}

// Returns the streaming state to its start. A last beat of 0 makes Process wait for the threshold
// again, and the largest possible distance lets the first beat through at once. The chosen model
// is kept, so it can still be read after a Decode.
void DownBeatTrackingDbn::Reset() {
  for (auto& scores : score_buffers_) std::fill(scores.begin(), scores.end(), 0.0f);
  std::fill(parities_.begin(), parities_.end(), 0u);
  last_beat_ = 0;
  frames_since_beat_ = std::numeric_limits<uint64_t>::max();
}

// The status is dropped here, so an empty result may mean silence as well as a failed decode; the
// other overload tells them apart.
std::vector<float> DownBeatTrackingDbn::Decode(kivocore::span<const float> observations,
                                               uint32_t chunk) {
  std::vector<float> beats;
  Decode(observations, chunk, &beats);
  return beats;
}

DbnStatus DownBeatTrackingDbn::Decode(kivocore::span<const float> observations, uint32_t chunk,
                                      std::vector<float>* beats) {
  beats->clear();
  chosen_model_ = -1;
  if (!usable()) return DbnStatus::kNoPath;  // refused settings, logged when made
  if (observations.empty()) {
    KIVO_LOG(kLogInfo) << "There are no observations.\n";
    return DbnStatus::kNoInput;
  }
  // Clearing the lowest bit drops an unpaired last value: 7 values are treated as 6, or three
  // frames.
  const size_t size = observations.size() & ~static_cast<size_t>(1);
  size_t first_index = size;
  for (size_t i = 0; i < size; ++i) {
    if (observations[i] >= threshold_) {
      first_index = i;
      break;
    }
  }
  if (first_index == size) {
    KIVO_LOG(kLogInfo) << "There are no observations larger than threshold " << threshold_
                       << ".\n";
    return DbnStatus::kNoInput;
  }
  size_t last_index = first_index;
  // The test comes before the decrement, so the unsigned index cannot wrap, and the search stops
  // at the first hit at the latest.
  for (size_t i = size; i-- > first_index;) {
    if (observations[i] >= threshold_) {
      last_index = i;
      break;
    }
  }
  // Value indices become frames by halving, so a frame counts when either of its two values
  // reaches the threshold. First index 61 and last index 200 give frames 30 to 100, an end of 101
  // and n = 71.
  const auto first_frame = static_cast<uint32_t>(first_index / 2);
  const auto end_frame = static_cast<uint32_t>(last_index / 2 + 1);
  const uint32_t n = end_frame - first_frame;
  const kivocore::span<const float> decoded =
      observations.subspan(2 * static_cast<size_t>(first_frame), 2 * static_cast<size_t>(n));

  std::vector<DecodeJob> jobs;
  try {
    // All jobs and paths are allocated before the first thread starts. The threads hold a
    // reference to this vector, so it must not be resized until they are joined. A path has n + 1
    // entries, and the beats are read from entry 1 on.
    jobs.resize(hmms_.size());
    for (size_t m = 0; m < hmms_.size(); ++m) {
      jobs[m].hmm = hmms_[m].get();
      jobs[m].scores = &score_buffers_[m];
      jobs[m].path.assign(static_cast<size_t>(n) + 1, 0);
    }
  } catch (const std::bad_alloc&) {
    KIVO_LOG(kLogError) << "Decoding " << n << " frames: cannot allocate the paths\n";
    return DbnStatus::kOutOfMemory;
  }

  // One thread per model but the last, which runs here; a thread that cannot
  // be started leaves its model to this thread.
  std::vector<std::thread> threads;
  for (size_t m = 0; m < jobs.size(); ++m) {
    if (use_threads_ && m + 1 < jobs.size()) {
      try {
        // Reserved up front so that adding a thread does not have to grow the vector. The continue
        // is reached once the thread has started; after an exception control falls through to the
        // direct call below.
        if (threads.capacity() == 0) threads.reserve(jobs.size());
        threads.emplace_back([&jobs, m, decoded, n, chunk] { jobs[m].Run(decoded, n, chunk); });
        continue;
      } catch (const std::exception&) {
        // No thread (system_error or bad_alloc): decode it here instead.
      }
    }
    jobs[m].Run(decoded, n, chunk);
  }
  // Must come before any result is read and before any return, because the threads use local data
  // and destroying an unjoined thread ends the program.
  for (std::thread& t : threads) t.join();

  // A bar length that could not be decoded would leave the choice to the
  // others and silently change the meter: no result instead (each failed
  // decoder has logged its line).
  for (const DecodeJob& job : jobs) {
    if (job.status == hmm::ViterbiStatus::kOutOfMemory) return DbnStatus::kOutOfMemory;
  }
  int32_t best_model = -1;
  double best = kMinusInfD;
  for (size_t m = 0; m < jobs.size(); ++m) {
    // The strict comparison makes the first of equal models win, unlike in Process. A model
    // without a path stays at minus infinity and cannot be chosen.
    if (jobs[m].log_prob > best) {
      best = jobs[m].log_prob;
      best_model = static_cast<int32_t>(m);
    }
  }
  if (best_model < 0) {
    KIVO_LOG(kLogError) << "Best log prob for decoding is -INFINITY, return empty result\n";
    return DbnStatus::kNoPath;
  }
  chosen_model_ = best_model;
  if (!correct_) {
    KIVO_LOG(kLogError) << "correct=false not implemented since it's inferior to correct=true\n";
    Reset();
    return DbnStatus::kOk;
  }
  const std::vector<uint32_t>& path = jobs[static_cast<size_t>(best_model)].path;
  const hmm::HiddenMarkovModel& chosen = *hmms_[static_cast<size_t>(best_model)];
  const uint32_t states_per_beat =
      chosen.GetNumStates() / static_cast<uint32_t>(beats_per_bar_[static_cast<size_t>(best_model)]);
  try {
    *beats = BeatsFromPath(decoded, kivocore::span<const uint32_t>(path.data() + 1, n),
                           chosen.GetObservationModel()->pointers(), states_per_beat, first_frame,
                           fps_);
  } catch (const std::bad_alloc&) {
    KIVO_LOG(kLogError) << "Decoding " << n << " frames: cannot allocate the beats\n";
    return DbnStatus::kOutOfMemory;
  }
  Reset();
  return DbnStatus::kOk;
}

// Decodes the next block and returns the beat number found in it, or 0 for none. The scores and
// parities of each model carry the decode from one block to the next, so blocks must arrive in
// order.
int32_t DownBeatTrackingDbn::Process(kivocore::span<const float> observations) {
  const size_t observations_size = observations.size();
  KIVO_ASSERT(observations_size % 2 == 0);
  if (!usable()) return 0;
  size_t start_frame = 0;
  // Until a beat has been reported, frames ahead of the first value at the threshold are skipped
  // and do not reach the models. Afterwards whole blocks are decoded, quiet or not.
  if (last_beat_ == 0) {
    size_t index = observations_size;
    for (size_t i = 0; i < observations_size; ++i) {
      if (observations[i] >= threshold_) {
        index = i;
        break;
      }
    }
    if (index == observations_size) return 0;
    start_frame = index / 2;
  }
  const auto n = static_cast<uint32_t>(observations_size / 2 - start_frame);
  if (n == 0) return 0;
  const kivocore::span<const float> block = observations.subspan(2 * start_frame);

  double best = kMinusInfD;
  int32_t best_model = -1;
  try {
    // The buffers only grow, so blocks of a steady size allocate nothing here after the first.
    if (path_.size() < static_cast<size_t>(n) + 1) {
      path_.resize(static_cast<size_t>(n) + 1);
      kept_.resize(static_cast<size_t>(n) + 1);
    }
  } catch (const std::bad_alloc&) {
    KIVO_LOG(kLogError) << "Streaming decode of " << n << " frames: cannot allocate the path\n";
    return 0;
  }
  for (size_t m = 0; m < hmms_.size(); ++m) {
    double log_prob = kMinusInfD;
    hmms_[m]->Viterbi(block, n, score_buffers_[m], path_, log_prob, parities_[m], 0, scratch_);
    // Whether an odd or even number of frames has gone through this score buffer since Reset:
    // parity 1 and a block of 3 frames give 0. It must advance by exactly the n just decoded, as
    // the next call hands it back with the same buffer.
    parities_[m] = (parities_[m] + n) % 2;
    // With equal maxima the last model wins.
    if (log_prob >= best) {
      best = log_prob;
      best_model = static_cast<int32_t>(m);
      // path_ is reused by the next model, so the best path so far has to be copied out before the
      // loop goes on.
      std::copy(path_.begin(), path_.begin() + n + 1, kept_.begin());
    }
  }
  if (best == kMinusInfD) {
    chosen_model_ = -1;
    return 0;
  }
  chosen_model_ = best_model;
  const hmm::HiddenMarkovModel& chosen = *hmms_[static_cast<size_t>(best_model)];
  const std::vector<uint32_t>& pointers = chosen.GetObservationModel()->pointers();
  const uint32_t states_per_beat =
      chosen.GetNumStates() / static_cast<uint32_t>(beats_per_bar_[static_cast<size_t>(best_model)]);
  // Reporting is held back until the shortest beat distance has passed, though the models have
  // already taken in the block. The first beat state in the block decides the number, and the
  // count restarts at 1 wherever in the block it lies. With single-frame blocks and a distance of
  // 27, the 26 calls after a beat are silent.
  if (frames_since_beat_ >= min_beat_distance_) {
    for (uint32_t j = 1; j <= n; ++j) {
      const uint32_t state = kept_[j];
      if (pointers[state] != 0) {
        last_beat_ = static_cast<int32_t>(state / states_per_beat + 1);
        frames_since_beat_ = 1;
        return last_beat_;
      }
    }
  } else {
    // Added to just while below the minimum distance, so the largest value set by Reset is never
    // increased and cannot wrap.
    frames_since_beat_ += n;
  }
  return 0;
}

}  // namespace kivo
