// The shared frame of the music models, through a minimal model built on
// it: the common opening answers, the network call's name, shape and
// status, the frame-setting keys, and Init's guard on a parser the base
// initialisation did not make.
#include "kivo_engine/src/models/music/music_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo {
namespace {

// Reads the frame settings (defaults 512 / 256 / 0 / 1 / 1 / 22050) and
// answers the mean of its input through the network "x" -> "y".
class MeanModel : public MusicModel {
 public:
  int Init(const SubmodelPack& pack) override {
    int status = 0;
    if (!InitBase(pack, &status)) return status;
    ReadFrameSettings(&frame);
    return status;
  }
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext*) override {
    const int opening = CheckForward(inputs, EmptyInputMessage());
    if (opening != 0) return opening;
    std::vector<std::vector<float>> answer;
    const int64_t n = inputs[0].ElementCount();
    const int status = CallNetwork("x", inputs[0].FloatData(), {1, n}, {"y"}, &answer);
    if (status != 0) return status;
    outputs->clear();
    outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(answer[0].size())}), 0,
                          answer[0].data());
    return 0;
  }
  FrameSettings frame{512, 256, 0, 1, 1, 22050};
};

int InitWith(MeanModel& model, const std::string& xml) {
  const std::string bytes = kivo_test::BuildModelPack({{"model", {{"xml", xml}}}});
  const ModelPack pack(bytes);
  return model.Init(*pack.FindSubmodel("model"));
}

std::vector<Tensor> Input(const std::vector<float>& x) {
  std::vector<Tensor> inputs;
  inputs.emplace_back(TensorDims::FromVector({static_cast<int64_t>(x.size())}), 0, x.data());
  return inputs;
}

TEST(MusicModelTest, CommonOpeningAndNetworkCall) {
  MeanModel model;
  ASSERT_EQ(InitWith(model, kivo_test::ModelXml("Mean", "none")), 0);
  const std::vector<float> x = {1.0f, 2.0f, 3.0f};
  std::vector<Tensor> outputs(2);
  {
    kivo_test::LogCapture log;
    EXPECT_EQ(model.Forward(Input(x), &outputs, nullptr), kMusicNullPredict);
    EXPECT_EQ(model.Forward({}, &outputs, nullptr), kMusicNullPredict);  // decoder checked first
    EXPECT_EQ(log.Bodies(),
              (std::vector<std::string>{"Null predict handle.\n", "Null predict handle.\n"}));
  }
  auto decoder = std::make_shared<kivo_test::ScriptedDecoder>();
  decoder->SetOutput("y", {2.0f});
  model.SetDecoder(decoder);
  {
    kivo_test::LogCapture log;
    EXPECT_EQ(model.Forward({}, &outputs, nullptr), kMusicNoInput);
    EXPECT_EQ(log.Bodies(),
              (std::vector<std::string>{"Invalid input num: 0, required at least one input.\n"}));
  }
  std::vector<Tensor> two = Input(x);
  two.push_back(two[0]);
  ASSERT_EQ(model.Forward(two, &outputs, nullptr), 0);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].FloatData()[0], 2.0f);
  ASSERT_EQ(decoder->calls().size(), 1u);
  ASSERT_EQ(decoder->calls()[0].size(), 1u);  // one network input
  EXPECT_EQ(decoder->calls()[0][0].name, "x");
  EXPECT_EQ(decoder->calls()[0][0].shape, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(decoder->calls()[0][0].values, x);
  decoder->SetForwardStatus(532);
  EXPECT_EQ(model.Forward(two, &outputs, nullptr), 532);
  EXPECT_EQ(outputs.size(), 1u);
}

TEST(MusicModelTest, FrameSettingsAndTheInitGuard) {
  MeanModel model;
  ASSERT_EQ(
      InitWith(model, kivo_test::ModelXml("Mean", "none", "",
                                          "<fft_len>2048</fft_len><window_type>3</window_type>")),
      0);
  EXPECT_EQ(model.frame.fft_len, 2048);
  EXPECT_EQ(model.frame.frame_shift, 256);
  EXPECT_EQ(model.frame.window_type, 3);
  EXPECT_EQ(model.frame.sample_rate, 22050);
  // A model XML that does not parse: its status, no key read, no parser
  // kept from the Init before.
  MeanModel broken;
  kivo_test::LogCapture quiet;
  EXPECT_EQ(InitWith(broken, "<model><model_param><fft_len>64"), kModelXmlFailed);
  EXPECT_EQ(broken.frame.fft_len, 512);
  EXPECT_EQ(InitWith(model, "not xml"), kModelXmlFailed);
  EXPECT_EQ(model.param_parser(), nullptr);
  EXPECT_EQ(model.frame.fft_len, 2048);
}

}  // namespace
}  // namespace kivo
