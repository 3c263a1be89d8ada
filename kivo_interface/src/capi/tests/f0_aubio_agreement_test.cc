// F0 through identify 200 against aubio's yin (the aubiopitch tool, a
// test-only reference run with a 1024-sample window and a 20 ms hop) on
// speech made with espeak-ng at 22.05 kHz: on frames both call voiced the
// two frequencies agree within 50 cents, and the two agree on voicing, with
// aubio's 0, and the frequencies it names where it finds no period, read as
// unvoiced. Skipped without espeak-ng, sox or aubiopitch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "kivocore/kivo_core.h"

namespace {

constexpr int kRate = 22050;
// aubio's yin names a frequency for every frame above its silence gate, up to
// the sample rate itself on noise; above the highest pitch the detector can
// report (a 30-sample period) no voice of this material lies, so aubio found
// no period there either.
constexpr float kHighestPitch = kRate / 30.0f;

bool ToolAvailable(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// f0 per 20 ms frame in Hz, -1 without a pitch, in 10 ms blocks.
std::vector<float> OursOf(std::vector<float> x) {
  extractorCreateParameter format = {kRate, 1};
  KIVOCoreHandle handle = nullptr;
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, 200, &format), 0);
  std::vector<float> f0;
  for (size_t at = 0; at < x.size(); at += 220) {
    float* table[1] = {x.data() + at};
    audioBuffer buffer = {1, static_cast<uint32_t>(std::min<size_t>(220, x.size() - at)), 0, table};
    audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
    EXPECT_EQ(KIVOCoreProcess(handle, &block, nullptr), 0);
    property prop = {0, 0, 0, nullptr, 0};
    EXPECT_EQ(KIVOCoreGetPropertyById(handle, KIVOCorePropertyId_FrameFeatures, &prop), 0);
    if (const auto* set = static_cast<const extractorFeatureSet*>(prop.data)) {
      for (int32_t f = 0; f < set->count; ++f) {
        for (int32_t i = 0; i < set->features[f].frameCount; ++i) {
          f0.push_back(set->features[f].frames[i].values[0]);
        }
      }
    }
    KIVOCoreDestroyProperty(&prop);
  }
  KIVOCoreDestroyHandle(handle);
  return f0;
}

// aubio's window (46 ms) is the nearest to the span our frames analyse
// (50 ms); where a voice starts or stops, a window much longer than ours
// still hears it for half its length more, which says nothing about either.
std::vector<float> AubioOf(const std::string& wav) {
  const std::string command = "aubiopitch -i '" + wav + "' -p yin -H 441 -B 1024 2>/dev/null";
  std::vector<float> f0;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return f0;
  float time = 0.0f, hz = 0.0f;
  while (std::fscanf(pipe, "%f %f", &time, &hz) == 2) f0.push_back(hz);
  pclose(pipe);
  return f0;
}

struct Agreement {
  size_t frames = 0;
  size_t bothVoiced = 0;
  double pitchShare = 0.0;    // of bothVoiced, within 50 cents
  double voicingShare = 0.0;  // of frames
};

// Our pair k reports the frame three hops before it (the tracker's delay);
// offset moves aubio's frames against ours.
Agreement Compare(const std::vector<float>& ours, const std::vector<float>& aubio, int offset) {
  Agreement a;
  size_t close = 0, sameVoicing = 0;
  for (size_t k = 3; k < ours.size(); ++k) {
    const long j = static_cast<long>(k) - 3 + offset;
    if (j < 0 || j >= static_cast<long>(aubio.size())) continue;
    const bool weVoiced = ours[k] > 0.0f;
    const bool theyVoiced =
        aubio[static_cast<size_t>(j)] > 0.0f && aubio[static_cast<size_t>(j)] <= kHighestPitch;
    ++a.frames;
    sameVoicing += weVoiced == theyVoiced ? 1 : 0;
    if (weVoiced && theyVoiced) {
      ++a.bothVoiced;
      const double cents = 1200.0 * std::log2(ours[k] / aubio[static_cast<size_t>(j)]);
      close += std::fabs(cents) <= 50.0 ? 1 : 0;
    }
  }
  if (a.bothVoiced > 0) a.pitchShare = static_cast<double>(close) / a.bothVoiced;
  if (a.frames > 0) a.voicingShare = static_cast<double>(sameVoicing) / a.frames;
  return a;
}

TEST(F0AubioAgreementTest, EspeakSpeechAt22kHz) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
  if (!ToolAvailable("sox")) GTEST_SKIP() << "sox is not installed";
  if (!ToolAvailable("aubiopitch")) GTEST_SKIP() << "aubiopitch (aubio-tools) is not installed";
  // espeak-ng's default intonation moves in steps of several semitones
  // between syllables; the tracker takes a step of over 2.1 semitones within
  // 20 ms as a new path, whose first frames report no pitch for the three
  // frames before it. A narrow pitch range keeps the voice gliding, as a
  // speaker's does; with the default range voicing agreement is about 84 %.
  const kivo_test::SpokenWav spoken = kivo_test::Speak(
      "<speak><prosody range=\"x-low\">The quick brown fox jumps over the lazy dog. She sells "
      "sea shells by the sea shore, while the rainbow shines above the green hills of "
      "home.</prosody></speak>",
      "speech_raw.wav", "-m");
  ASSERT_EQ(spoken.status, 0);
  const std::string wav = kivo_test::ScratchFile("speech22k_espeak.wav");
  const std::string convert =
      "sox -R '" + spoken.path + "' -r 22050 -c 1 -b 16 '" + wav + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(convert.c_str()), 0);
  const kivo_test::WavSamples speech = kivo_test::ReadPcm16Wav(wav);
  ASSERT_TRUE(speech.readable);
  ASSERT_EQ(speech.rate, kRate);

  const std::vector<float> ours = OursOf(speech.samples);
  const std::vector<float> aubio = AubioOf(wav);
  ASSERT_GT(ours.size(), 200u);
  ASSERT_GT(aubio.size(), 200u);

  // aubio's window ends where its hop does, ours starts there: the frames
  // line up a couple of hops apart. The best offset near that is taken.
  int best = 0;
  Agreement agreement;
  for (int offset = 0; offset <= 7; ++offset) {
    const Agreement a = Compare(ours, aubio, offset);
    if (a.voicingShare + a.pitchShare > agreement.voicingShare + agreement.pitchShare) {
      agreement = a;
      best = offset;
    }
  }
  std::printf(
      "offset %d: %zu frames, %zu voiced in both, %.1f%% within 50 cents, %.1f%% same "
      "voicing\n",
      best, agreement.frames, agreement.bothVoiced, 100 * agreement.pitchShare,
      100 * agreement.voicingShare);
  RecordProperty("pitch_share", std::to_string(agreement.pitchShare));
  RecordProperty("voicing_share", std::to_string(agreement.voicingShare));
  EXPECT_GT(agreement.bothVoiced, agreement.frames / 3);
  EXPECT_GE(agreement.pitchShare, 0.90);
  EXPECT_GE(agreement.voicingShare, 0.85);
}

}  // namespace
