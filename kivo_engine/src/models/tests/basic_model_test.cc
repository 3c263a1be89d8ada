// The base Init over model packs made in the test: parameters, context,
// decoder creation and network loading, and the failure statuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/decoder/ferrolin_decoder.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scripted_decoder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo {
namespace {

using kivo_test::LogCapture;
using kivo_test::PackFile;

// A model pack with one submodel named "model", holding the given files. The text must stay
// declared before the pack: members are constructed in declaration order, and the pack is built
// from the text.
struct Pack {
  explicit Pack(std::vector<PackFile> files)
      : text(kivo_test::BuildModelPack({{"model", std::move(files)}})), pack(text) {}
  // The name must match the one given to BuildModelPack in the constructor, since the result of
  // the lookup is dereferenced without a check.
  const SubmodelPack& model() const { return *pack.FindSubmodel("model"); }
  std::string text;
  ModelPack pack;
};

// Runs Init on one small pack per row and compares the status, the presence of a decoder and the
// last log line. The rows go from unreadable descriptions to complete models.
TEST(BasicSubmodel, InitStatusesAndWhatItBuilds) {
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({4, 3});
  const std::string params = "<thread_intra_num>3</thread_intra_num>";
  struct Case {
    const char* what;
    std::vector<PackFile> files;
    int status;
    // Whether decoder() is non-null after Init, whatever the status: the two rows that end in 531
    // differ here.
    bool decoder;
    const char* last_line;  // body of the last log line, "" for none
  };
  // Status 0 does not imply a decoder. "none", a missing decoder_type and a framework that is not
  // built all return 0 and leave it null, while ferrolin with neither network file returns 0 with
  // a decoder in place.
  const std::vector<Case> cases = {
      {"xml that does not parse", {{"xml", "<model><oops"}}, 312, false, "Failed to load xml\n"},
      {"no xml at all", {{"config", net.description}}, 312, false, "Failed to load xml\n"},
      {"no model_param",
       {{"xml", "<model><decoder_type>ferrolin</decoder_type></model>"}},
       611,
       false,
       "Failed to create param parser\n"},
      {"decoder none", {{"xml", kivo_test::ModelXml("VadModel", "none")}}, 0, false, ""},
      {"no decoder_type", {{"xml", kivo_test::ModelXml("VadModel", "")}}, 0, false, ""},
      {"ferrolin without a network",
       {{"xml", kivo_test::ModelXml("VadModel", "ferrolin", "", params)}},
       0,
       true,
       ""},
      {"ferrolin with its network",
       {{"xml", kivo_test::ModelXml("VadModel", "ferrolin", "", params)},
        {"config", net.description},
        {"model", net.weights}},
       0,
       true,
       ""},
      {"ferrolin, a network description without weights",
       {{"xml", kivo_test::ModelXml("VadModel", "ferrolin", "", params)},
        {"config", net.description}},
       531,
       false,
       "The model's network description (\"config\") has no weights (\"model\"), so its "
       "network cannot be built.\n"},
      {"ferrolin without config",
       {{"xml", kivo_test::ModelXml("VadModel", "ferrolin")}, {"model", net.weights}},
       531,
       true,
       "ferrrolin model init failed."},
      {"a framework not built, with weights",
       {{"xml", kivo_test::ModelXml("VadModel", "onnx")}, {"model", net.weights}},
       0,
       false,
       "onnx was undefined.\n"},
      {"submodel root",
       {{"xml",
         "<submodel type=\"enc\"><decoder_type>ferrolin</decoder_type><model_param>"
         "<model_key>Enc</model_key></model_param></submodel>"},
        {"config", net.description},
        {"model", net.weights}},
       0,
       true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Pack pack(c.files);
    BasicModel model;
    // Started after the pack is built, so the bodies checked below come from Init and not from
    // building the pack.
    LogCapture capture;
    EXPECT_EQ(model.Init(pack.model()), c.status);
    const std::vector<std::string> bodies = capture.Bodies();
    EXPECT_EQ(model.decoder() != nullptr, c.decoder);
    if (std::string(c.last_line).empty()) {
      // The streamed front() is evaluated only when the expectation fails, that is when there is a
      // line to show, so an empty list is never read.
      EXPECT_TRUE(bodies.empty()) << bodies.front();
    } else {
      // An ASSERT, because back() on an empty vector is undefined.
      ASSERT_FALSE(bodies.empty());
      // The whole body is compared, including its spelling and whether it ends in a newline, so
      // rewording a log message means changing the row as well.
      EXPECT_EQ(bodies.back(), c.last_line);
    }
    // A failed Init may leave no parser, so the parameters are looked at for status 0 alone. This
    // covers both the model and the submodel root.
    if (c.status == 0) {
      ASSERT_NE(model.param_parser(), nullptr);
      EXPECT_TRUE(model.param_parser()->HasKey("model_key"));
    }
  }
}

// Follows values from the pack's xml to where they are used: a parameter to the parser, the
// context block to context() and the thread count to the decoder.
TEST(BasicSubmodel, ParametersContextAndThreadCountReachTheirPlaces) {
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({4, 3});
  const std::string xml = kivo_test::ModelXml(
      "VadModel", "ferrolin", "vad", "<thread_intra_num>3</thread_intra_num><input_num>2</input_num>",
      "<context><context_key>RetargetContext</context_key></context>");
  const Pack pack({{"xml", xml}, {"config", net.description}, {"model", net.weights}});
  BasicModel model;
  ASSERT_EQ(model.Init(pack.model()), 0);
  // The fallback of 1 differs from the 2 in the xml, so a key that was not read would show.
  EXPECT_EQ(model.param_parser()->GetInt("input_num", 1), 2);
  EXPECT_NE(model.context().find("<context_key>RetargetContext</context_key>"),
            std::string::npos);
  // With a start position of 0, rfind can match at the front only, which makes this a "starts
  // with" check: the context keeps its enclosing element.
  EXPECT_EQ(model.context().rfind("<context>", 0), 0u);
  // The cast gives null for another decoder type, so the assertion below also checks which decoder
  // Init created.
  const auto* decoder = dynamic_cast<const FerrolinDecoder*>(model.decoder().get());
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->thread_count(), 3);
  // A second Init replaces the parameters.
  const Pack other({{"xml", kivo_test::ModelXml("VadModel", "none")}});
  ASSERT_EQ(model.Init(other.model()), 0);
  // The fallback comes back because the second pack has no input_num; a 2 here would mean that the
  // first pack's parameters had survived.
  EXPECT_EQ(model.param_parser()->GetInt("input_num", 1), 1);
  EXPECT_EQ(model.context(), "");
}

// Calls the base operations without Init, first with no decoder and then with two kinds of
// decoder, to fix what a model inherits when it overrides nothing.
TEST(BasicModel, BaseOperationsAnswerZeroAndResetClearsTheDecoder) {
  BasicModel model;
  EXPECT_EQ(model.Reset(), 0);  // no decoder: nothing to reset
  std::vector<Tensor> outputs;
  EXPECT_EQ(model.Forward({}, &outputs, nullptr), 0);
  EXPECT_TRUE(outputs.empty());
  EXPECT_EQ(model.Finalize(nullptr, &outputs), 0);
  EXPECT_EQ(model.SetOption("anything"), 0);

  // The test keeps its own pointer to the decoder so that it can read the reset count after the
  // model has used it.
  auto decoder = std::make_shared<kivo_test::ScriptedDecoder>();
  model.SetDecoder(decoder);
  EXPECT_EQ(model.Reset(), 0);
  EXPECT_EQ(decoder->resets(), 1);

  // A decoder that never ran: its 533 is not the model's.
  model.SetDecoder(std::make_shared<FerrolinDecoder>());
  LogCapture capture;
  EXPECT_EQ(model.Reset(), 0);
  // Comparing the whole list requires exactly this one line: the decoder's complaint is logged
  // although Reset answers 0.
  EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"Null thrustor handle."});
}

// The expectations compare pointers, so the model must hold the very objects handed in and not
// copies. at() throws on a missing key, which fails the test as well.
TEST(BasicModel, SetModelDataKeepsWhatTheEngineHandsIn) {
  auto relied = std::make_shared<BasicModel>();
  auto sub = std::make_shared<BasicSubmodel>();
  BasicModel model;
  model.SetModelData({{"b", relied}}, {{"enc", sub}}, "context pack");
  EXPECT_EQ(model.relied_models().at("b"), relied);
  EXPECT_EQ(model.submodels().at("enc"), sub);
  EXPECT_EQ(model.context_data(), "context pack");
}

}  // namespace
}  // namespace kivo
