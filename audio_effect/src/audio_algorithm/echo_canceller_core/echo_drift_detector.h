// Tells a clock drift between render and capture from where the echo is
// seen (the adaptive filter's peak, or the delay search's best lag): under a
// drift that position moves steadily one way, a sample every 1 / drift
// samples, while a fixed echo path keeps it in place and an echo path change
// moves it once.
#pragma once

#include <array>
#include <cstddef>

namespace webrtcimported {

class EchoDriftDetector {
 public:
  // blocks_per_reading: the blocks of one reading, the newest position seen
  // in them. The thresholds below are in readings.
  explicit EchoDriftDetector(int blocks_per_reading = 62)
      : blocks_per_reading_(blocks_per_reading) {}
  // Successive moves of one sign that tell a drift from a clean source.
  static constexpr size_t kMovesForDrift = 3;
  // Readings whose thirds, by their medians, must move one way at a steady
  // pace: this tells a drift from a noisy source.
  static constexpr size_t kWindowReadings = 12;
  // Readings without either sign of a drift before it is no longer reported.
  static constexpr int kReadingsToForget = 80;

  void Reset();

  // position: where the echo is seen in this block, in samples, or -1 when
  // it is not seen.
  void Update(int position);

  bool Drift() const { return drift_; }

 private:
  // A move below kMinMove is jitter between two taps; one above kMaxMove a
  // new echo path.
  static constexpr int kMinMove = 2;
  static constexpr int kMaxMove = 128;

  bool SuccessiveMoves(int reading);
  bool SteadyThirds() const;

  int blocks_per_reading_;
  int blocks_in_reading_ = 0;
  int last_position_ = -1;
  int previous_reading_ = -1;
  int direction_ = 0;  // sign of the moves in the current run
  size_t run_ = 0;     // successive moves that way
  // The last kWindowReadings readings, oldest first; -1 for a reading
  // without a position.
  std::array<int, kWindowReadings> window_{};
  size_t readings_ = 0;
  int readings_since_drift_ = 0;
  bool drift_ = false;
};

}  // namespace webrtcimported
