// The neural voice-activity extractor as a host drives it (identify 210):
// the "vad" energy test model over espeak-ng speech stored as 16 kHz 8-bit
// mono, whose per-frame decisions agree with sox's silence detection of the
// same file; the same model at 48 kHz; and a host that reads its features
// seldom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/testing/vad_energy_model.h"
#include "kivocore/kivo_core.h"

namespace {

constexpr int32_t kNNVAD = 210;
constexpr int32_t kFrameType = 406;
constexpr int32_t kOverallType = 504;
constexpr size_t kFrame = 160;  // 10 ms at 16 kHz
// Mean log-mel (natural log of band power) at which the energy model turns
// to speech: about -40 dB of full scale, sox's 1 % below.
constexpr float kThreshold = -9.0f;

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<float> ReadF32(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<float> x(bytes.size() / sizeof(float));
  std::copy(bytes.data(), bytes.data() + x.size() * sizeof(float), reinterpret_cast<char*>(x.data()));
  return x;
}

// Spoken sentences with half a second of silence around them, as a 16 kHz
// unsigned 8-bit mono WAV file; empty with *why set when a tool is missing.
std::string SpeechU8(std::string* why) {
  if (!kivo_test::EspeakAvailable() || !Shell("command -v sox")) {
    *why = "espeak-ng or sox is not installed";
    return "";
  }
  const kivo_test::SpokenWav spoken = kivo_test::Speak(
      "Voice activity detection. It finds the speech, and the silence between the words. "
      "Then it rests for a while, and speaks again.");
  if (spoken.status != 0) {
    *why = "espeak-ng failed";
    return "";
  }
  const std::string wav = kivo_test::ScratchFile("speech16k_u8_mono.wav");
  if (!Shell("sox -D '" + spoken.path + "' -r 16000 -c 1 -b 8 -e unsigned-integer '" + wav +
           "' pad 0.5 0.5")) {
    *why = "sox failed";
    return "";
  }
  return wav;
}

// 1 for each 10 ms frame of which sox's silence effect keeps most samples:
// it removes every stretch below 1 % of full scale longer than 0.1 s. To
// learn which samples it kept, the file goes in with two quiet channels
// that spell out each sample's index; sox measures the mean square over all
// channels, so the threshold is 1 % / sqrt(3) and the code channels, at
// most 0.1 % of full scale, hardly move it.
std::vector<int> SoxSpeechFrames(const std::string& wav, size_t samples) {
  constexpr double kCode = 0.002;  // span of a code channel
  std::vector<float> code(2 * samples);
  for (size_t i = 0; i < samples; ++i) {
    code[2 * i] = static_cast<float>(((i % 4096) + 0.5) / 4096.0 * kCode - kCode / 2);
    code[2 * i + 1] = static_cast<float>((((i / 4096) % 64) + 0.5) / 64.0 * kCode - kCode / 2);
  }
  const std::string codePath = kivo_test::ScratchFile("code.f32");
  std::ofstream(codePath, std::ios::binary)
      .write(reinterpret_cast<const char*>(code.data()),
             static_cast<std::streamsize>(code.size() * sizeof(float)));
  const std::string kept = kivo_test::ScratchFile("kept.f32");
  if (!Shell("sox -M '" + wav + "' -t f32 -r 16000 -c 2 '" + codePath + "' -t f32 '" + kept +
             "' silence 1 0.01 0.57735% -1 0.1 0.57735%")) {
    return {};
  }
  const std::vector<float> y = ReadF32(kept);
  std::vector<uint8_t> mark(samples, 0);
  for (size_t k = 0; k + 3 <= y.size(); k += 3) {
    const long low = std::lround((y[k + 1] + kCode / 2) / kCode * 4096.0 - 0.5);
    const long high = std::lround((y[k + 2] + kCode / 2) / kCode * 64.0 - 0.5);
    const long i = low + 4096 * high;
    if (i >= 0 && static_cast<size_t>(i) < samples) mark[static_cast<size_t>(i)] = 1;
  }
  std::vector<int> frames(samples / kFrame);
  for (size_t f = 0; f < frames.size(); ++f) {
    size_t count = 0;
    for (size_t k = 0; k < kFrame; ++k) count += mark[f * kFrame + k];
    frames[f] = 2 * count >= kFrame ? 1 : 0;
  }
  return frames;
}

KIVOCoreHandle CreateWithModel(uint32_t rate, const std::string& model) {
  extractorCreateParameter format = {rate, 1};
  KIVOCoreHandle handle = nullptr;
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, kNNVAD, &format), 0);
  property prop = {0, KIVOCorePropertyId_Model, 0, const_cast<char*>(model.data()),
                   static_cast<uint32_t>(model.size())};
  EXPECT_EQ(KIVOCoreSetProperty(handle, KIVOCorePropertyId_Model, &prop), 0);
  return handle;
}

void Process(KIVOCoreHandle handle, float* samples, size_t n) {
  float* channels[] = {samples};
  audioBuffer buffer = {1, static_cast<uint32_t>(n), 0, channels};
  audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  ASSERT_EQ(KIVOCoreProcess(handle, &block, nullptr), 0);
}

// Appends the decisions of one feature get of `type`; the duration -1
// record of a get with nothing new is left out.
void Read(KIVOCoreHandle handle, KIVOCorePropertyId id, int32_t type, std::vector<int>* out) {
  property prop = {0, 0, 0, nullptr, 0};
  ASSERT_EQ(KIVOCoreGetPropertyById(handle, id, &prop), 0);
  if (const auto* set = static_cast<const extractorFeatureSet*>(prop.data)) {
    for (int32_t f = 0; f < set->count; ++f) {
      if (set->features[f].type != type) continue;
      for (int32_t i = 0; i < set->features[f].frameCount; ++i) {
        const extractorFeatureFrame& frame = set->features[f].frames[i];
        if (frame.reserved < 0) continue;
        out->push_back(frame.values[0] > 0.5f ? 1 : 0);
      }
    }
  }
  KIVOCoreDestroyProperty(&prop);
}

double Agreement(const std::vector<int>& a, const std::vector<int>& b) {
  const size_t n = std::min(a.size(), b.size());
  size_t same = 0;
  for (size_t i = 0; i < n; ++i) same += a[i] == b[i];
  return n == 0 ? 0.0 : static_cast<double>(same) / static_cast<double>(n);
}

// A host that never gave a model hears of it at every block: the engine's
// status is not taken for success.
TEST(NNVADHandleTest, BlocksWithoutAModelAreRefused) {
  extractorCreateParameter format = {16000, 1};
  KIVOCoreHandle handle = nullptr;
  ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&handle, kNNVAD, &format), 0);
  std::vector<float> x(kFrame, 0.1f);
  float* channels[] = {x.data()};
  audioBuffer buffer = {1, static_cast<uint32_t>(kFrame), 0, channels};
  audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  EXPECT_EQ(KIVOCoreProcess(handle, &block, nullptr), KIVOCoreStatus_InvalidArgument);
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
}

TEST(NNVADHandleTest, SpeechFramesAgreeWithSoxSilenceDetection) {
  std::string why;
  const std::string wav = SpeechU8(&why);
  if (wav.empty()) GTEST_SKIP() << why;
  const std::string raw = kivo_test::ScratchFile("speech.f32");
  ASSERT_TRUE(Shell("sox '" + wav + "' -t f32 '" + raw + "'"));
  std::vector<float> x = ReadF32(raw);
  const std::vector<int> sox = SoxSpeechFrames(wav, x.size());
  ASSERT_GT(sox.size(), 300u);
  const size_t soxSpeech = static_cast<size_t>(std::count(sox.begin(), sox.end(), 1));
  ASSERT_GT(soxSpeech, sox.size() / 4);
  ASSERT_LT(soxSpeech, sox.size() * 9 / 10);

  KIVOCoreHandle handle = CreateWithModel(16000, kivo_test::EnergyVadContainer(kThreshold));
  std::vector<int> ours;
  for (size_t at = 0; at + kFrame <= x.size(); at += kFrame) {
    Process(handle, x.data() + at, kFrame);
    Read(handle, KIVOCorePropertyId_FrameFeatures, kFrameType, &ours);
  }
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
  // The stream's last frames wait for windows that never fill.
  ASSERT_GE(ours.size() + 4, sox.size());
  const double agreement = Agreement(ours, sox);
  std::printf("agreement with sox: %.3f over %zu frames\n", agreement, ours.size());
  EXPECT_GE(agreement, 0.90);
}

// The same speech at 48 kHz, in blocks of 10 ms, read only at the end: the
// rate conversion keeps the decisions in step with the 16 kHz run, and
// waiting for the overall features loses no frame.
TEST(NNVADHandleTest, FortyEightKilohertzAndASingleReadAtTheEnd) {
  std::string why;
  const std::string wav = SpeechU8(&why);
  if (wav.empty()) GTEST_SKIP() << why;
  const std::string raw16 = kivo_test::ScratchFile("speech16.f32");
  const std::string raw48 = kivo_test::ScratchFile("speech48.f32");
  ASSERT_TRUE(Shell("sox '" + wav + "' -t f32 '" + raw16 + "'"));
  ASSERT_TRUE(Shell("sox '" + wav + "' -t f32 -r 48000 '" + raw48 + "'"));
  std::vector<float> x16 = ReadF32(raw16);
  std::vector<float> x48 = ReadF32(raw48);
  const std::string model = kivo_test::EnergyVadContainer(kThreshold);

  std::vector<int> at16k, at48k;
  KIVOCoreHandle h16 = CreateWithModel(16000, model);
  for (size_t at = 0; at + kFrame <= x16.size(); at += kFrame) Process(h16, x16.data() + at, kFrame);
  Read(h16, KIVOCorePropertyId_OverallFeatures, kOverallType, &at16k);
  EXPECT_EQ(KIVOCoreDestroyHandle(h16), 0);

  // The first model step needs a 512-sample window at 16 kHz: until the
  // first frames have come out (after four blocks) the front end is still
  // sizing its frames.
  KIVOCoreHandle h48 = CreateWithModel(48000, model);
  constexpr size_t kWarmUp = 10 * 3 * kFrame;
  for (size_t at = 0; at < kWarmUp; at += 3 * kFrame) Process(h48, x48.data() + at, 3 * kFrame);
  kivo_test::AllocationCounter counter;
  for (size_t at = kWarmUp; at + 3 * kFrame <= x48.size(); at += 3 * kFrame) {
    Process(h48, x48.data() + at, 3 * kFrame);
  }
  const size_t allocations = counter.stop();
  Read(h48, KIVOCorePropertyId_OverallFeatures, kOverallType, &at48k);
  EXPECT_EQ(KIVOCoreDestroyHandle(h48), 0);

  EXPECT_EQ(allocations, 0u);
  ASSERT_GT(at16k.size(), 300u);
  EXPECT_NEAR(static_cast<double>(at48k.size()), static_cast<double>(at16k.size()), 3.0);
  EXPECT_GE(Agreement(at16k, at48k), 0.97);
  EXPECT_GT(std::count(at16k.begin(), at16k.end(), 1), 100);
}

}  // namespace
