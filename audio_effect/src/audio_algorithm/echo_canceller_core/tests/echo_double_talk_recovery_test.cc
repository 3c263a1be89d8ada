// The image-source rooms of the echo canceller's tests: their decay and their
// bass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"

namespace webrtcimported {
namespace {

using namespace echo_scenes;

constexpr Point3 kSmallRoom{4.0, 3.5, 2.7};
constexpr Point3 kMediumRoom{6.2, 4.9, 3.0};

// The loudspeaker and, distance_m from it, the microphone, off the room's
// axes.
std::vector<float> RoomAt(int rate, const Point3& size, double t60, double distance_m = 1.0,
                          bool high_pass = true) {
  const Point3 source{0.37 * size.x, 0.41 * size.y, 0.45 * size.z};
  // (0.8, 0.5, 0.33) is 1 m long.
  const double k = distance_m / std::sqrt(0.8 * 0.8 + 0.5 * 0.5 + 0.33 * 0.33);
  const Point3 mic{source.x + 0.8 * k, source.y + 0.5 * k, source.z + 0.33 * k};
  return ImageSourceRoom(rate, size, source, mic, t60, high_pass);
}

// The fraction of h's energy below corner_hz.
double EnergyBelow(const std::vector<float>& h, int rate, double corner_hz) {
  std::vector<float> padded(h);
  padded.resize(h.size() + static_cast<size_t>(rate / 4), 0.f);
  const std::vector<float> low = BandOf(padded, rate, 0.0, corner_hz);
  return Energy(low, 0, low.size()) / Energy(padded, 0, padded.size());
}

TEST(ImageSourceRoomTest, DecaysInTheAskedTimeWithOrWithoutItsBass) {
  const struct {
    int rate;
    Point3 size;
    double t60;
  } kCases[] = {
      {16000, kSmallRoom, 0.2},  {16000, kMediumRoom, 0.4}, {16000, kMediumRoom, 0.9},
      {16000, kMediumRoom, 1.2}, {48000, kMediumRoom, 0.6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, T60 " << c.t60);
    const std::vector<float> with_bass = RoomAt(c.rate, c.size, c.t60, 1.0, false);
    const std::vector<float> high_passed = Butterworth(with_bass, c.rate, 100.0, true);
    // The walls' decay, above the bass that a room without the high-pass
    // keeps (all images in phase there, it rings on longer).
    EXPECT_NEAR(SchroederT20(high_passed, c.rate), c.t60, 0.05 * c.t60);
    EXPECT_NEAR(10.0 * std::log10(Energy(with_bass, 0, with_bass.size())), -6.0, 0.1);
    const double bass_db = 10.0 * std::log10(EnergyBelow(with_bass, c.rate, 100.0));
    const double bass_high_passed_db = 10.0 * std::log10(EnergyBelow(high_passed, c.rate, 100.0));
    EXPECT_GT(bass_db, -8.0);
    EXPECT_LT(bass_high_passed_db, bass_db - 6.0);
  }
}

}  // namespace
}  // namespace webrtcimported
