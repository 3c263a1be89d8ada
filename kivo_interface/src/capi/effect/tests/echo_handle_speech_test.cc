// Identify 300 through the C interface on speech through a synthetic room
// (far end alone, then a second voice as near end), at 16, 44.1 and 48 kHz
// in host blocks of several lengths. The same scenes, with the peer
// cancellers beside the core, are in the echo canceller core's tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/tests/echo_speech_scenes.h"
#include "kivo_interface/src/capi/effect/tests/host_blocks.h"
#include "kivocore/kivo_core.h"

namespace {

using namespace webrtcimported::echo_scenes;

struct Case {
  uint32_t rate;
  std::vector<uint32_t> blocks;
  const char* what;
};

// The scene through identify 300, mono, in the host's float range.
std::vector<float> ThroughHandle(const Scene& s, const std::vector<uint32_t>& blocks) {
  KIVOCoreHandle handle = nullptr;
  audio3ACreateParameter format = {static_cast<uint32_t>(s.rate), 1};
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Effect_AEC, &format), 0);
  std::vector<float> out;
  out.reserve(s.capture.size());
  std::vector<float> mic, ref, cleaned;
  size_t at = 0;
  for (size_t call = 0; at < s.capture.size(); ++call) {
    const uint32_t n = static_cast<uint32_t>(
        std::min<size_t>(blocks[call % blocks.size()], s.capture.size() - at));
    mic.resize(n);
    ref.resize(n);
    cleaned.assign(n, 0.f);
    for (uint32_t i = 0; i < n; ++i) {
      mic[i] = s.capture[at + i] / 32768.f;
      ref[i] = s.render[at + i] / 32768.f;
    }
    float* mic_data[] = {mic.data()};
    float* ref_data[] = {ref.data()};
    float* out_data[] = {cleaned.data()};
    audioBuffer mic_buffer = {1, n, 0, mic_data};
    audioBuffer ref_buffer = {1, n, 0, ref_data};
    audioBuffer out_buffer = {1, n, 0, out_data};
    echoInputBuffers echo = {&ref_buffer, &mic_buffer};
    audioBlock input = {KIVOCoreDataType_EchoInput, 1, &echo};
    audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, &out_buffer};
    EXPECT_EQ(KIVOCoreProcess(handle, &input, &output), 0);
    for (float v : cleaned) out.push_back(v * 32768.f);
    at += n;
  }
  KIVOCoreDestroyHandle(handle);
  return out;
}

class EchoHandleSpeech : public ::testing::TestWithParam<Case> {};

TEST_P(EchoHandleSpeech, RemovesTheEchoAndKeepsTheNearEnd) {
  if (!ToolsAvailable()) GTEST_SKIP() << "espeak-ng or sox is not installed";
  const Case c = GetParam();
  const std::optional<Scene> scene = MakeScene(static_cast<int>(c.rate), 0.2);
  ASSERT_TRUE(scene);
  // Host blocks of up to 1024 samples add up to one block to the lag.
  const Figures f = Measure(*scene, ThroughHandle(*scene, c.blocks), 0.05);
  std::printf(
      "[ aec ] identify 300, %u Hz, blocks %s: ERLE %5.1f dB, converged %5.2f s, double "
      "talk near-end loss %5.1f dB, correlation %.2f\n",
      c.rate, c.what, f.erle_db, f.convergence_s, f.nearend_loss_db, f.nearend_correlation);
  EXPECT_GT(f.erle_db, 20.0);
  EXPECT_GE(f.convergence_s, 0.0);
  EXPECT_LT(f.convergence_s, 1.5);
  EXPECT_LT(f.nearend_loss_db, 6.0);
  EXPECT_GT(f.nearend_correlation, 0.6);
}

INSTANTIATE_TEST_SUITE_P(EchoHandleTest, EchoHandleSpeech,
                         ::testing::Values(Case{16000, {160}, "160"}, Case{44100, {441}, "441"},
                                           Case{48000, {512}, "512"},
                                           Case{48000, kivotest::RandomBlocks(300), "random"}));

}  // namespace
