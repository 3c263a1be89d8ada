#include "kivo_engine/src/pipeline/down_beat_tracker.h"

#include <mutex>
#include <utility>

namespace kivo {
namespace {

std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

DownBeatTrackerFactory& TestFactory() {
  static DownBeatTrackerFactory factory;
  return factory;
}

// The tracker of the audio feature folder, once it is part of the build.
std::unique_ptr<DownBeatTracker> BuiltInTracker(const DbnSettings&) { return nullptr; }

}  // namespace

std::unique_ptr<DownBeatTracker> CreateDownBeatTracker(const DbnSettings& settings) {
  DownBeatTrackerFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = TestFactory();
  }
  return factory ? factory(settings) : BuiltInTracker(settings);
}

void SetTestDownBeatTrackerFactory(DownBeatTrackerFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  TestFactory() = std::move(factory);
}

}  // namespace kivo
