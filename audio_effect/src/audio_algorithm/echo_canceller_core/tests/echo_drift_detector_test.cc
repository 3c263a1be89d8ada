// The drift detector on made-up position sequences: steady drifts seen
// cleanly or through a noisy lag search, against a fixed echo path with
// jitter and against single steps of the path.
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_drift_detector.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace webrtcimported {
namespace {

constexpr int kBlocksPerReading = 31;

struct DriftScene {
  const char* name;
  // The position seen in block n (-1: none).
  std::function<int(int n, std::mt19937& rng)> position;
  bool drift;
};

TEST(EchoDriftDetectorTest, TellsASteadyMoveFromJitterAndSteps) {
  // 0.1 % moves the echo a sample every 1000 samples: 64 / 1000 per block.
  const DriftScene scenes[] = {
      {"fixed path, a tap of jitter",
       [](int, std::mt19937& rng) { return 1000 + static_cast<int>(rng() % 2); }, false},
      {"no echo seen", [](int, std::mt19937&) { return -1; }, false},
      {"0.1 % later, seen cleanly", [](int n, std::mt19937&) { return 1000 + n * 64 / 1000; },
       true},
      {"0.1 % earlier, seen now and then",
       [](int n, std::mt19937& rng) { return rng() % 4 == 0 ? 3000 - n * 64 / 1000 : -1; }, true},
      {"0.5 % later through a noisy search",
       [](int n, std::mt19937& rng) {
         const int noise = static_cast<int>(rng() % 301) - 150;
         return rng() % 10 == 0 ? 6000 : 1000 + n * 64 / 200 + noise / 4 * 4;
       },
       true},
      // A near end talking over the echo sends the lag search anywhere in
      // its window, now and then back to the echo.
      {"a fixed path under a near end, lags scattered",
       [](int, std::mt19937& rng) {
         const unsigned pick = rng() % 8;
         return pick < 5 ? -1 : pick == 5 ? 760 : 400 + static_cast<int>(rng() % 1600) / 4 * 4;
       },
       false},
      // Readings the lag search gave while a near end talked over a fixed
      // echo at 720 samples, repeated: the echo one or two lags off, now and
      // then a lag of the near end.
      {"a fixed path under a near end, readings of a lag search",
       [](int n, std::mt19937&) {
         constexpr int kReadings[] = {1668, 732, -1, 712, -1, 724, 724, 724, -1, -1, 716, 716, 724};
         return kReadings[(n / kBlocksPerReading) % 13];
       },
       false},
      {"a step of 40 samples", [](int n, std::mt19937&) { return n < 500 ? 1000 : 1040; }, false},
      {"a step of 100 ms", [](int n, std::mt19937&) { return n < 500 ? 1000 : 2600; }, false},
  };
  for (const DriftScene& scene : scenes) {
    std::mt19937 rng(3);
    EchoDriftDetector detector(kBlocksPerReading);
    bool seen = false;
    for (int n = 0; n < 1500; ++n) {  // 6 s
      detector.Update(scene.position(n, rng));
      seen = seen || detector.Drift();
    }
    EXPECT_EQ(seen, scene.drift) << scene.name;
  }
}

TEST(EchoDriftDetectorTest, ForgetsADriftThatStopped) {
  EchoDriftDetector detector(kBlocksPerReading);
  int n = 0;
  for (; n < 750; ++n) detector.Update(1000 + n * 64 / 1000);
  ASSERT_TRUE(detector.Drift());
  const int stopped = 1000 + n * 64 / 1000;
  // The readings still holding the drift leave the window first.
  const int forget_blocks = (EchoDriftDetector::kReadingsToForget +
                             static_cast<int>(EchoDriftDetector::kWindowReadings) + 1) *
                            kBlocksPerReading;
  for (int k = 0; k < forget_blocks; ++k) detector.Update(stopped);
  EXPECT_FALSE(detector.Drift());
}

}  // namespace
}  // namespace webrtcimported
