// The container key as the denoise handles see it: a container sealed with
// a host's own key is refused under the built-in one with a line on the
// host's callback that says why, and opens once the host sets its key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivo_interface/src/capi/tests/host_log.h"
#include "kivocore/kivo_core.h"
#include "kivocore/kivo_engine.h"

namespace {

using kivocore::testing_support::HostLine;
using kivocore::testing_support::ScopedHostLog;
using testing::HasSubstr;

constexpr char kHostKey[] = "A_HOST_KEY_FOR_TCN!!";

// The 16 kHz TCN model of 306/307's framing over a network of its shapes.
std::string TcnContainer() {
  const kivo_test::FanOutNetwork net = kivo_test::MakeFanOutNetwork(
      {{"data0", 513}, {"data1", 80}},
      {{"Mul_164", 0, 513}, {"Sigmoid_163", 1, 513}, {"decoder_sep2.0", 0, 513},
       {"decoder_sep2.1", 1, 513}},
      29, 0.5f);
  return kivo_test::BuildModelContainer(
      kivo_test::ModelXml("TCNDenoiseModel", "ferrolin", "",
                          "<fft_len>1024</fft_len><frame_shift>512</frame_shift>"),
      net.description, net.weights);
}

struct KeyReset {
  ~KeyReset() { KIVOEngineSetModelKey(nullptr); }
};

TEST(ModelKeyHandles, ContainerOfAHostsKeyOpensOnlyWithIt) {
  KeyReset reset;
  ASSERT_EQ(KIVOEngineSetModelKey(kHostKey), 0);
  const std::string container = TcnContainer();
  ASSERT_EQ(KIVOEngineSetModelKey(nullptr), 0);

  executorContextCreateParameter p = {16000, 512, container.data(),
                                      static_cast<int32_t>(container.size()), 1};
  KIVOCoreHandle handle = nullptr;
  {
    ScopedHostLog log;
    EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Denoise_Tcn16k, &p), 150001);
    EXPECT_EQ(handle, nullptr);
    bool said = false;
    for (const HostLine& line : log.lines()) {
      said |= line.level == 16 && line.text.find("The model container cannot be opened with the "
                                                 "key set: it was sealed with another key, or "
                                                 "it is damaged.") != std::string::npos;
      EXPECT_THAT(line.text, testing::Not(HasSubstr("Broken model pack"))) << line.text;
      EXPECT_THAT(line.text, testing::Not(HasSubstr(kHostKey))) << line.text;
    }
    EXPECT_TRUE(said);
  }

  ASSERT_EQ(KIVOEngineSetModelKey(kHostKey), 0);
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Denoise_Tcn16k, &p), 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
}

}  // namespace
