// Creation refuses formats a handle could never process, and the rules every
// handle kind shares for the blocks it is given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"
#include "common_util/testing/allocation_counter.h"
#include "kivocore/kivo_core.h"
#include "kivo_interface/src/capi/tests/host_log.h"

namespace {

using kivocore::testing_support::ScopedHostLog;
using kivotest::PrintLogCapture;

// Every case names a format the handle could never process: creation fails
// with the kind's creation status, leaves the handle null, and logs an ERROR
// line (print-log level 6) saying why.
TEST(HandleCreation, FormatsThatCouldNeverProcessAreRefused) {
  const struct {
    int32_t identify;
    uint32_t rate, channels;
    int32_t status;
  } cases[] = {
      {KIVOCoreIdentify_Extractor_Loudness, 0, 1, KIVOCoreStatus_ExtractorNotCreated},
      {KIVOCoreIdentify_Extractor_Loudness, 1, 1, KIVOCoreStatus_ExtractorNotCreated},
      {KIVOCoreIdentify_Extractor_Loudness, 2147483648u, 1, KIVOCoreStatus_ExtractorNotCreated},
      {KIVOCoreIdentify_Extractor_Loudness, 48000, 0, KIVOCoreStatus_ExtractorNotCreated},
      {KIVOCoreIdentify_Extractor_Volume, 16000, 0, KIVOCoreStatus_ExtractorNotCreated},
      {KIVOCoreIdentify_Extractor_Onset, 44100, 0, KIVOCoreStatus_ExtractorNotCreated},
      {KIVOCoreIdentify_Effect_AGC, 16000, 3, KIVOCoreStatus_InvalidArgument},
      {KIVOCoreIdentify_Effect_AGC, 48000, 6, KIVOCoreStatus_InvalidArgument},
      {KIVOCoreIdentify_Effect_AGC, 1, 1, KIVOCoreStatus_InvalidArgument},
      // Above the interface's limits.
      {KIVOCoreIdentify_Extractor_Volume, KIVOCORE_MAX_SAMPLE_RATE + 1, 1,
       KIVOCoreStatus_ExtractorNotCreated},
      {KIVOCoreIdentify_Extractor_Onset, 44100, KIVOCORE_MAX_CHANNELS + 1,
       KIVOCoreStatus_ExtractorNotCreated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.identify) + " at " + std::to_string(c.rate) + " Hz, " +
                 std::to_string(c.channels) + " channels");
    PrintLogCapture log;
    KIVOCoreHandle handle = reinterpret_cast<KIVOCoreHandle>(&log);
    extractorCreateParameter format = {c.rate, c.channels};  // the effects' record has this layout
    EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, c.identify, &format), c.status);
    EXPECT_EQ(handle, nullptr);
    bool error = false;
    for (const auto& line : PrintLogCapture::Lines()) error = error || line.level == 6;
    EXPECT_TRUE(error);
  }
}

// Formats above the limits kivo_core.h states are refused with 100001 before
// the handle allocates anything for them: rates that "aec" and "agc" would
// size gigabytes of frames from, time-scaler and executor records.
TEST(HandleCreation, FormatsAboveTheInterfaceLimitsAreRefusedBeforeAllocating) {
  const uint32_t huge = 2147483647u;
  audio3ACreateParameter effect = {huge, 2};
  audio3ACreateParameter effectJustAbove = {KIVOCORE_MAX_SAMPLE_RATE + 1, 1};
  audio3ACreateParameter effectWide = {48000, KIVOCORE_MAX_CHANNELS + 1};
  audioTimeScalerCreateParameter scaler = {huge, 2};
  static const char model[4] = {1, 2, 3, 4};
  executorContextCreateParameter rate = {static_cast<int32_t>(huge), 512, model, 4, 1};
  executorContextCreateParameter block = {44100, KIVOCORE_MAX_BLOCK_SIZE + 1, model, 4, 1};
  const struct {
    const char* what;
    int32_t identify;
    void* parameter;
  } cases[] = {
      {"aec rate", KIVOCoreIdentify_Effect_AEC, &effect},
      {"agc rate", KIVOCoreIdentify_Effect_AGC, &effect},
      {"agc just above", KIVOCoreIdentify_Effect_AGC, &effectJustAbove},
      {"agc channels", KIVOCoreIdentify_Effect_AGC, &effectWide},
      {"time scaler rate", KIVOCoreIdentify_TimeScaler, &scaler},
      {"denoise rate", KIVOCoreIdentify_Denoise_Tcn44k, &rate},
      {"denoise block", KIVOCoreIdentify_Denoise_Tcn44k, &block},
      {"time align block", KIVOCoreIdentify_TimeAlign, &block},
  };
  ScopedHostLog log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KIVOCoreHandle handle = nullptr;
    log.clear();
    kivo_test::AllocationCounter counter;
    const int32_t status = KIVOCoreCreateHandleByIdentify(&handle, c.identify, c.parameter);
    const size_t made = counter.stop();
    EXPECT_EQ(status, KIVOCoreStatus_InvalidArgument);
    EXPECT_EQ(handle, nullptr);
    // The record, the version text and the log lines; nothing sized by the format.
    EXPECT_LT(made, 64u);
    EXPECT_THAT(log.messages(), testing::Contains(testing::HasSubstr("is refused: at most")));
  }
  // The largest format itself is taken.
  audio3ACreateParameter largest = {KIVOCORE_MAX_SAMPLE_RATE, 1};
  KIVOCoreHandle agc = nullptr;
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&agc, KIVOCoreIdentify_Effect_AGC, &largest), 0);
  EXPECT_EQ(KIVOCoreDestroyHandle(agc), 0);
}

// A block holding no record (count 0) is refused with 100001 by every kind
// that processes blocks, before anything of it is read.
TEST(HandleBlocks, ABlockWithCountZeroIsRefusedByEveryKind) {
  const struct {
    int32_t identify;
    uint32_t rate;
  } kinds[] = {
      {KIVOCoreIdentify_Extractor_Onset, 44100},  {KIVOCoreIdentify_Extractor_Volume, 16000},
      {KIVOCoreIdentify_Extractor_Loudness, 48000}, {KIVOCoreIdentify_Effect_AGC, 16000},
      {KIVOCoreIdentify_TimeScaler, 44100},
  };
  std::vector<float> samples(160, 0.25f), out(160, 7.0f);
  float* in[] = {samples.data()};
  float* outTable[] = {out.data()};
  audioBuffer buffer = {1, 160, 0, in};
  audioBuffer outBuffer = {1, 160, 0, outTable};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.identify);
    KIVOCoreHandle handle = nullptr;
    extractorCreateParameter format = {kind.rate, 1};
    ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&handle, kind.identify, &format), 0);
    ScopedHostLog log;
    audioBlock input = {KIVOCoreDataType_AudioBuffer, 0, &buffer};
    audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
    EXPECT_EQ(KIVOCoreProcess(handle, &input, &output), KIVOCoreStatus_InvalidArgument);
    EXPECT_THAT(log.messages(), testing::ElementsAre("input block holds no record (count 0)"));
    EXPECT_EQ(output.data, &outBuffer);
    EXPECT_EQ(samples[159], 0.25f);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
  }
}

}  // namespace
