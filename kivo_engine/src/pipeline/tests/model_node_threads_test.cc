// The model node in a pipeline driven as a stream: one thread pushes frames
// (retrying refused pushes), another runs the passes, drains the output and
// flushes once the producer is done; every window comes out once, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/decoder/basic_decoder.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/pipeline/model_node.h"
#include "kivo_engine/src/pipeline/pipeline.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo {
namespace {

// Answers the first and the last value of its window.
class EdgeDecoder : public BasicDecoder {
 public:
  // Accepts whatever it is given, since this decoder computes its answer from the input alone.
  int Init(const std::string&, int, int, int, int) override { return 0; }
  int Forward(const std::vector<NamedTensor>& inputs, std::vector<std::string>,
              std::vector<std::vector<float>>* outputs) override {
    // The window arrives as one flat run of floats, 39 frames of one value as the model's input
    // shape says, so index 38 is the last one. The single output of two values matches the output
    // shape 1 1 2.
    const float* x = static_cast<const float*>(inputs[0].data);
    outputs->assign(1, {x[0], x[38]});
    return 0;
  }
};

TEST(ModelNodeThreadsTest, EveryWindowComesOutOnceInOrder) {
  const std::string text = kivo_test::BuildModelPack(
      {{"model",
        {{"xml", kivo_test::ModelXml("VadModel", "none", "vad",
                                     "<input_node_name>x</input_node_name><output_node_name>y"
                                     "</output_node_name><input_shape>1 39 1</input_shape>"
                                     "<output_shape>1 1 2</output_shape>")}}}});
  const ModelPack pack(text);
  auto model = std::make_shared<BasicModel>();
  ASSERT_EQ(model->Init(*pack.FindSubmodel("model")), 0);
  model->SetDecoder(std::make_shared<EdgeDecoder>());
  Pipeline p;
  ASSERT_TRUE(p.InsertNode(std::make_shared<ModelNode>("vad_ferrolin", model), {{"source", 0}}, 2));
  ASSERT_TRUE(p.Finalize(4));

  constexpr int kFrames = 4000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    // The counter advances on an accepted push alone, so a refused frame is offered again with the
    // same value and the stream has neither gaps nor repeats.
    for (int k = 0; k < kFrames;) {
      const float v = static_cast<float>(k);
      if (p.PushInput(0, &v, 1, 1) == kPipelinePushed) ++k;
    }
    // Set after the last frame was accepted, so once the consumer sees it nothing more will arrive
    // and the flush cannot cut the stream short.
    done = true;
  });
  OutputStaging staging;
  // Capacity counts floats: 8 of them hold four output frames of two values.
  staging.capacity = 8;
  staging.data = std::make_unique<float[]>(8);
  std::vector<float> got;
  const auto drain = [&] {
    while (p.GetOutput("vad_ferrolin", 0, &staging) && staging.frames > 0) {
      got.insert(got.end(), staging.data.get(), staging.data.get() + 2 * staging.frames);
    }
  };
  while (!done) {
    p.Process();
    drain();
  }
  producer.join();
  p.Flush();
  drain();

  std::vector<float> want;
  // Windows of 39 frames start 13 apart: start 0 gives {0, 38}, start 13 gives {13, 51}. The last
  // start is 3952, ending at 3990; the nine frames after it fill no further window.
  for (int start = 0; start + 39 <= kFrames; start += 13) {
    want.push_back(static_cast<float>(start));
    want.push_back(static_cast<float>(start + 38));
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace kivo
