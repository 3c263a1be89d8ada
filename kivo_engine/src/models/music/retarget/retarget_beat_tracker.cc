#include "kivo_engine/src/models/music/retarget/retarget_beat_tracker.h"

#include <utility>

namespace kivo {

RetargetBeatTracker::RetargetBeatTracker(std::shared_ptr<BasicModel> beat_tracker,
                                         const RetargetAnalysisSettings& settings)
    : beat_tracker_(std::move(beat_tracker)), settings_(settings) {}

void RetargetBeatTracker::SetBeatTracker(std::shared_ptr<BasicModel> beat_tracker) {
  beat_tracker_ = std::move(beat_tracker);
}

RetargetAnalysis RetargetBeatTracker::Analyse(kivocore::span<const float>, RetargetContext* context,
                                              int) {
  if (context != nullptr) context->analysis_sample_rate = settings_.sample_rate;
  return RetargetAnalysis();
}

std::vector<int> RetargetBeatTracker::PickLagPeaks(const std::vector<float>&) const { return {}; }

int RetargetBeatTracker::EstimateBeatsPerBar(const std::vector<int>&) { return 4; }

RetargetBeatTracker::Candidates RetargetBeatTracker::FindLoopCandidates(const std::vector<int>&,
                                                                        RetargetContext*) {
  return Candidates();
}

float RetargetBeatTracker::LoudnessMismatch(const MatrixFloat&, int, int) { return 0.0f; }

float RetargetBeatTracker::TimbreMismatch(const MatrixFloat&, int, int) { return 0.0f; }

std::vector<RetargetLoop> RetargetBeatTracker::SelectLoops(const Candidates&, int,
                                                           RetargetContext*, bool* fewer_bars) {
  if (fewer_bars != nullptr) *fewer_bars = false;
  return {};
}

MatrixFloat RetargetBeatTracker::BeatSyncMedian(const MatrixFloat&, const std::vector<int>&) {
  return MatrixFloat();
}

MatrixFloat RetargetBeatTracker::PairwiseDistances(const MatrixFloat&, bool, bool) {
  return MatrixFloat();
}

MatrixFloat RetargetBeatTracker::ChromaSimilarity(const MatrixFloat&) { return MatrixFloat(); }

MatrixFloat RetargetBeatTracker::TimeLagMatrix(const MatrixFloat&) { return MatrixFloat(); }

MatrixFloat RetargetBeatTracker::EnhanceRepetitions(const MatrixFloat&, const MatrixFloat&, int,
                                                    int) {
  return MatrixFloat();
}

MatrixFloat RetargetBeatTracker::LagProfile(const MatrixFloat&) { return MatrixFloat(); }

}  // namespace kivo
