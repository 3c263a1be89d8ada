// Measures how long the stages of a model's forward pass take: a labelled
// clock reading after each stage, and the durations between consecutive
// readings printed in milliseconds.
#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <string>
#include <vector>

namespace kivo {

class TimeProfiler {
 public:
  using ClockFn = std::clock_t (*)();

  // Starts with the "Base anchor" reading. The clock is the processor clock
  // unless another one is given.
  explicit TimeProfiler(ClockFn clock_fn = nullptr);

  void AddBaseAnchor();
  void AddAnchor(const std::string& label);
  // The clock reading, cut to 32 bits.
  int32_t Now() const;

  // "Time durations:", then per anchor after the base one its label
  // left-justified in 10 characters, " : ", the milliseconds since the
  // anchor before right-justified in 10, " ms", to the given stream.
  void PrintDurations(std::ostream& out) const;

  const std::vector<std::string>& labels() const { return labels_; }
  const std::vector<int32_t>& ticks() const { return ticks_; }

 private:
  ClockFn clock_fn_;
  std::vector<std::string> labels_;
  std::vector<int32_t> ticks_;
};

}  // namespace kivo
