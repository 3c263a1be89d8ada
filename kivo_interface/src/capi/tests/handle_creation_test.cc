// Creation refuses formats a handle could never process, and the rules every
// handle kind shares for the blocks it is given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"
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
