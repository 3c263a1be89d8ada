#include "music_dsp/core/timer.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace Core {
namespace {

// Far beyond any use, and well inside the clock's range.
constexpr double kLongestPeriodMs = 1e12;

}  // namespace

Timer::Timer(std::function<void()> callback) : shared(std::make_shared<Shared>()) {
  shared->callback = std::move(callback);
}

Timer::Timer(Timer&& other) noexcept
    : shared(std::move(other.shared)), task(std::move(other.task)) {}

Timer::~Timer() { stop(); }

void Timer::start(double periodMs) {
  stop();
  if (!shared) return;
  shared->shouldStop.store(false);
  // A NaN or negative period runs back to back.
  const double ms = periodMs > 0.0 ? std::min(periodMs, kLongestPeriodMs) : 0.0;
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::milli>(ms));
  task = std::async(std::launch::async, [state = shared, period] {
    while (!state->shouldStop.load()) {
      const auto started = std::chrono::steady_clock::now();
      state->callback();
      // sleep_until re-checks the clock when woken early.
      std::this_thread::sleep_until(started + period);
    }
  });
}

void Timer::stop() {
  if (shared) shared->shouldStop.store(true);
  if (task.valid()) task.wait();
}

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
