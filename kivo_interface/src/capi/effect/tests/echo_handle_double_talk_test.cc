// Identify 300 (mono and both channels of stereo) and identify 301 (no
// model) through the C interface when a near end has talked over the far
// end and stopped: the far end alone afterwards is cancelled on every
// channel as well as it was before the double talk, within a second, and
// the near end keeps its level and shape while both talk. The core's own
// cases of this are in the echo canceller core's tests; these drive the
// handles' paths (one core per channel, the host's float range, 44.1 kHz
// resampled, the chosen microphone copied out). Each channel prints its
// per-second ERLE curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"
#include "kivocore/kivo_core.h"

namespace {

using namespace webrtcimported::echo_scenes;

// The loudspeaker and, distance_m from it, the microphone, off the room's
// axes; the small room for short decays.
std::vector<float> RoomAt(int rate, double t60, double distance_m) {
  const Point3 size = t60 < 0.3 ? kSmallRoom : kMediumRoom;
  const Placement at = LoudspeakerAndMicrophone(size, distance_m);
  return ImageSourceRoom(rate, size, at.source, at.mic, t60, true);
}

double Mean(const std::vector<double>& v, size_t from, size_t to) {
  return std::accumulate(v.begin() + from, v.begin() + to, 0.0) / static_cast<double>(to - from);
}

struct Room {
  double t60;
  double distance_m;
  // While both talk, what reached this channel's output of the near end
  // before the far end's recovery was mended: its loss in dB and its
  // correlation with the clean near end.
  double loss_db;
  double correlation;
};

struct Case {
  int32_t identify;
  uint32_t rate;
  // One room per microphone channel, each heard with the reference channel
  // of its index.
  std::vector<Room> rooms;
  double near_over_echo_db;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  out << c.identify << ", " << c.rate << " Hz, " << c.rooms.size() << " channel(s), near end "
      << c.near_over_echo_db << " dB";
  return out;
}

using Channels = std::vector<std::vector<float>>;

// The microphone and reference channels through the handle in 10 ms blocks,
// planar, in the host's float range.
Channels ThroughHandle(const Case& c, const Channels& mic, const Channels& ref) {
  const uint32_t channels = static_cast<uint32_t>(mic.size());
  KIVOCoreHandle handle = nullptr;
  audio3ACreateParameter format = {c.rate, channels};
  executorContextCreateParameter executor = {static_cast<int32_t>(c.rate), 0, nullptr, 0,
                                             static_cast<int32_t>(channels)};
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, c.identify,
                                           c.identify == KIVOCoreIdentify_Effect_AEC
                                               ? static_cast<void*>(&format)
                                               : static_cast<void*>(&executor)),
            0);
  const uint32_t n = c.rate / 100;
  const size_t length = mic[0].size() / n * n;
  Channels out(channels, std::vector<float>(length, 0.f));
  Channels m(channels, std::vector<float>(n)), r = m, o = m;
  std::vector<float*> m_data, r_data, o_data;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    m_data.push_back(m[ch].data());
    r_data.push_back(r[ch].data());
    o_data.push_back(o[ch].data());
  }
  audioBuffer mic_buffer = {channels, n, 0, m_data.data()};
  audioBuffer ref_buffer = {channels, n, 0, r_data.data()};
  audioBuffer out_buffer = {channels, n, 0, o_data.data()};
  echoInputBuffers echo = {&ref_buffer, &mic_buffer};
  audioBlock input = {KIVOCoreDataType_EchoInput, 1, &echo};
  audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, &out_buffer};
  for (size_t at = 0; at < length; at += n) {
    for (uint32_t ch = 0; ch < channels; ++ch) {
      for (uint32_t i = 0; i < n; ++i) {
        m[ch][i] = mic[ch][at + i] / 32768.f;
        r[ch][i] = ref[ch][at + i] / 32768.f;
      }
    }
    EXPECT_EQ(KIVOCoreProcess(handle, &input, &output), 0);
    for (uint32_t ch = 0; ch < channels; ++ch) {
      for (uint32_t i = 0; i < n; ++i) out[ch][at + i] = o[ch][i] * 32768.f;
    }
  }
  KIVOCoreDestroyHandle(handle);
  return out;
}

class EchoHandleAfterDoubleTalk : public ::testing::TestWithParam<Case> {};

// The far end alone for 6 s, a near end over it for 6 s, then the far end
// alone for 8 s. On every channel the mean of the seconds 2-8 s after the
// near end stops is within 3 dB of the mean of the 4 s before the double
// talk (its first two seconds the canceller's start), and no second from
// 1 s after the stop is more than 6 dB below it.
TEST_P(EchoHandleAfterDoubleTalk, ComesBackWithinASecondOnEveryChannel) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const Case c = GetParam();
  const int rate = static_cast<int>(c.rate);
  constexpr double kBefore = 6.0, kTalk = 6.0, kAfter = 8.0;
  std::vector<Scene> scenes;
  size_t nearend_end = 0;
  Channels mic, ref;
  for (const Room& room : c.rooms) {
    std::optional<Scene> scene =
        MakeDoubleTalkScene(rate, RoomAt(rate, room.t60, room.distance_m), kBefore, kTalk, kAfter,
                            c.near_over_echo_db, &nearend_end);
    ASSERT_TRUE(scene);
    mic.push_back(scene->capture);
    ref.push_back(scene->render);
    scenes.push_back(std::move(*scene));
  }
  const Channels out = ThroughHandle(c, mic, ref);
  ASSERT_EQ(out.size(), scenes.size());
  const size_t stop = static_cast<size_t>(kBefore + kTalk);
  for (size_t ch = 0; ch < out.size(); ++ch) {
    // 301 copies the microphone it cleans to every output; with equal
    // microphones it keeps the first.
    const Scene& s = c.identify == KIVOCoreIdentify_Effect_AEC ? scenes[ch] : scenes[0];
    SCOPED_TRACE(testing::Message() << "channel " << ch);
    std::string line;
    const std::vector<double> curve = ErlePerSecond(s.render, s.echo, out[ch], rate, 0, &line);
    ASSERT_EQ(curve.size(), stop + static_cast<size_t>(kAfter));
    const double before = Mean(curve, 2, static_cast<size_t>(kBefore));
    const double after = Mean(curve, stop + 2, curve.size());
    const double worst_after = *std::min_element(curve.begin() + stop + 1, curve.end());
    const size_t start = s.nearend_start;
    const double loss_db = 10.0 * std::log10(Energy(s.nearend, start, nearend_end) /
                                             (Energy(out[ch], start, nearend_end) + 1.0));
    const double correlation = LaggedCorrelation(s.nearend, out[ch], start, nearend_end,
                                                 static_cast<size_t>(0.025 * c.rate));
    std::printf(
        "[ erle ] identify %d, %u Hz, channel %zu of %zu, room T60 %.1f s at %.1f m, near end "
        "%+.0f dB: before %.1f dB, after %.1f dB (worst second %.1f); double talk near-end "
        "loss %.1f dB, correlation %.2f; per second%s\n",
        c.identify, c.rate, ch, out.size(), c.rooms[ch].t60, c.rooms[ch].distance_m,
        c.near_over_echo_db, before, after, worst_after, loss_db, correlation, line.c_str());
    EXPECT_GE(after, before - 3.0);
    EXPECT_GE(worst_after, before - 6.0);
    EXPECT_LE(loss_db, c.rooms[ch].loss_db + 0.5);
    EXPECT_GE(correlation, c.rooms[ch].correlation - 0.03);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EchoHandleDoubleTalkTest, EchoHandleAfterDoubleTalk,
    ::testing::Values(
        // Two microphones, one in a long room and one in a short one.
        Case{KIVOCoreIdentify_Effect_AEC,
             16000,
             {{0.9, 0.3, 2.4, 0.82}, {0.2, 1.0, 5.9, 0.58}},
             0.0},
        Case{KIVOCoreIdentify_Effect_AEC,
             48000,
             {{0.2, 1.0, 4.5, 0.70}, {0.9, 0.3, 2.7, 0.79}},
             0.0},
        Case{KIVOCoreIdentify_Effect_AECMicSelection, 44100, {{0.2, 1.0, 1.8, 0.87}}, 10.0},
        // Two equal microphones: the first is cleaned and copied to both.
        Case{KIVOCoreIdentify_Effect_AECMicSelection,
             16000,
             {{0.9, 0.3, 2.4, 0.82}, {0.9, 0.3, 2.4, 0.82}},
             0.0}));

}  // namespace
