// Runs a callback again and again on a background task of its own, at a
// fixed rate, until it is stopped.
#pragma once

#include <functional>
#include <future>
#include <memory>

#include "music_dsp/core/copyable_atomic.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {

class Timer {
 public:
  explicit Timer(std::function<void()> callback);
  // Takes over the stop flag, the callback and a running task, which goes on
  // running under the new owner.
  Timer(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  Timer& operator=(Timer&&) = delete;
  ~Timer();

  // Each run starts one period after the previous one started, or at once
  // when the callback took longer. The schedule follows a steady clock, so
  // setting the wall clock does not stall it. A running timer is stopped
  // first. The callback must not throw: an exception ends the task.
  void start(double periodMs);
  // Waits for the running callback, if any, to complete; no callback runs
  // after it returns.
  void stop();

 private:
  // Shared with the task, so that the task never refers to a moved-from
  // timer.
  struct Shared {
    copyable_atomic<bool> shouldStop{false};
    std::function<void()> callback;
  };
  std::shared_ptr<Shared> shared;
  std::future<void> task;
};

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
