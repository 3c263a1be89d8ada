/*
 * Drives the input layers from their text lines and checks what Forward leaves in the float
 * output. Input parses a line, runs Setup and hands the layer a buffer; a test then writes
 * integers through the top's converted buffer, or floats straight into the output, and reads the
 * output back after Forward. The remaining tests cover refused types and shapes, the DataV2 line
 * format and the gradient blob that Backward fills.
 */
#include "ferrolin/layers/data_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/data_v2_layer.h"

namespace ferrolin {
namespace {

// Sets a layer up from its line and gives its top a buffer, as the network's
// planner would.
struct Input {
  explicit Input(const std::string& line, bool v2 = false)
      : layer(v2 ? std::make_unique<DataV2Layer>() : std::make_unique<DataLayer>()) {
    layer->ParseParam(line);
    // The status is kept and not asserted here, so a test can expect Setup to fail; the lines
    // below run in either case.
    setup = layer->Setup(store);
    data.resize(static_cast<size_t>(layer->OutputBytes()) / 4 + 1);
    layer->SetOutputData(data.data());
  }
  Blob* top() const { return layer->Top(); }
  template <typename T>
  void Write(const std::vector<T>& values) {
    // Copies raw bytes with no check, so T must match the input type in the line and the values
    // must fit the declared shape.
    std::memcpy(top()->ConvertedData(), values.data(), values.size() * sizeof(T));
  }
  float Out(size_t i) const { return data[i]; }

  StoreHolder store = std::make_shared<MemStore>();
  std::unique_ptr<DataLayer> layer;
  Status setup;
  std::vector<float> data;
};

TEST(DataLayerInput, FloatInputIsLeftAsWritten) {
  Input in("data 0 16 16 3 4 0");
  ASSERT_EQ(in.setup, kOk);
  EXPECT_EQ(in.top()->Num(), 1);
  EXPECT_EQ(in.top()->Count(), 768);
  EXPECT_EQ(in.store->GetBlob("data_output"), in.top());
  EXPECT_EQ(in.layer->IsInput(), 1);
  // Float input goes straight into the output buffer, so Forward has nothing to convert and must
  // not disturb it.
  in.data[5] = 2.5f;
  EXPECT_EQ(in.layer->Forward(), kOk);
  EXPECT_EQ(in.Out(5), 2.5f);
}

TEST(DataLayerInput, IntegerInputConversions) {
  {
    Input in("x 1 1 1 3 1 0");
    in.Write<std::int8_t>({-128, 0, 127});
    ASSERT_EQ(in.layer->Forward(), kOk);
    EXPECT_EQ(in.Out(0), -128.0f);
    EXPECT_EQ(in.Out(2), 127.0f);
  }
  {
    Input in("x 1 1 1 2 11 0");
    // 11 is the type code for unsigned bytes, not a width. Read as signed, the 255 below would
    // come out as -1.
    EXPECT_EQ(in.top()->ConvertedElemSize(), 11);
    in.Write<std::uint8_t>({255, 1});
    ASSERT_EQ(in.layer->Forward(), kOk);
    EXPECT_EQ(in.Out(0), 255.0f);
  }
  {
    Input in("x 1 1 1 1 2 0");
    in.Write<std::int16_t>({-32768});
    ASSERT_EQ(in.layer->Forward(), kOk);
    EXPECT_EQ(in.Out(0), -32768.0f);
  }
}

// The last two numbers of a line are fl and q, and the stored value is scaled by 2^(fl - q),
// except that q 0 means no scaling. For fl 8 and q 10 that gives 3 / 4 = 0.75.
TEST(DataLayerInput, FractionShift) {
  const struct { const char* line; float expected; } cases[] = {
      {"x 1 1 1 1 2 10 8", 12.0f},   // 3 << 2
      {"x 1 1 1 1 2 10 0", 3.0f},    // q 0: nothing shifted
      {"x 1 1 1 1 2 8 10", 0.75f},   // q above fl scales down, no undefined shift
      {"x 1 1 1 1 2 40 1", 3.0f * 549755813888.0f},  // 2^39, beyond a 32-bit shift
  };
  for (const auto& c : cases) {
    Input in(c.line);
    in.Write<std::int16_t>({3});
    ASSERT_EQ(in.layer->Forward(), kOk);
    EXPECT_EQ(in.Out(0), c.expected) << c.line;
  }
}

// 37 is odd, so any block of 2, 4, 8 or more values leaves a tail. The values run from -18000 to
// 17892, covering both signs within 16 bits.
TEST(DataLayerInput, BlockPathAndTailAgree) {
  Input in("x 1 1 1 37 2 0");
  std::vector<std::int16_t> values(37);
  for (int i = 0; i < 37; ++i) values[i] = static_cast<std::int16_t>(i * 997 - 18000);
  in.Write(values);
  ASSERT_EQ(in.layer->Forward(), kOk);
  for (int i = 0; i < 37; ++i) EXPECT_EQ(in.Out(i), static_cast<float>(values[i])) << i;
}

TEST(DataLayerInput, UnknownInputTypeIsRefused) {
  Input in("x 1 1 1 4 3 0");
  // A marker that shows a refused Forward leaves the output untouched.
  in.data[0] = 1.0f;
  EXPECT_EQ(in.layer->Forward(), kTypeMismatch);
  EXPECT_EQ(in.Out(0), 1.0f);
}

TEST(DataLayerInput, V2LinesAndDimensionCount) {
  {
    Input in("DataV2 v 1 1 1 1 1 6 0", true);
    EXPECT_EQ(in.top()->Fl(), 0);  // int8 takes q as its fl
    in.Write<std::int8_t>({5});
    ASSERT_EQ(in.layer->Forward(), kOk);
    EXPECT_EQ(in.Out(0), 5.0f);
  }
  // Only a tenth token of exactly "3" gives three dimensions; "34" and a non-number both fall back
  // to four.
  const struct { const char* tenth; int dims; } cases[] = {{"3", 3}, {"34", 4}, {"a", 4}};
  for (const auto& c : cases) {
    Input in(std::string("DataV2 v 1 2 1 3 4 0 0 ") + c.tenth, true);
    EXPECT_EQ(in.top()->NumDims(), c.dims) << c.tenth;
    EXPECT_EQ(in.store->GetBlob("v_output"), in.top());
  }
}

TEST(DataLayerInput, GradientBlobAndBackward) {
  Input in("data 1 1 1 2 4 0");
  // Setup runs a second time on purpose: the list must still hold one gradient blob. The output
  // buffer is handed over again afterwards.
  ASSERT_EQ(in.layer->Setup(in.store), kOk);
  in.layer->SetOutputData(in.data.data());
  const auto& grads = in.layer->GradBlobs();
  ASSERT_EQ(grads.size(), 1u);
  EXPECT_EQ(grads[0]->Name(), "gradients/data");
  EXPECT_EQ(grads[0]->Role(), 2);
  EXPECT_EQ(grads[0]->Index(), 0);
  in.layer->SetRequiresGrad(true);
  ASSERT_EQ(in.layer->Forward(), kOk);
  Blob incoming;
  ASSERT_EQ(incoming.AllocateZero(1, 1, 1, 2, 4, 0, 4, 0), kOk);
  incoming.DataAs<float>()[1] = 4.0f;
  // Starts as an error so that the kOk below must have been written by Backward.
  Status status = kMemoryMissing;
  EXPECT_TRUE(in.layer->Backward({&incoming}, &status).empty());
  EXPECT_EQ(status, kOk);
  EXPECT_EQ(grads[0]->DataAs<float>()[1], 4.0f);
  // A gradient of another size is not copied.
  Blob bigger;
  ASSERT_EQ(bigger.AllocateZero(1, 1, 1, 64, 4, 0, 4, 0), kOk);
  in.layer->Backward({&bigger}, &status);
  EXPECT_EQ(grads[0]->DataAs<float>()[1], 4.0f);
}

// 70000 * 70000 is 4.9 billion, already more than 32 bits can count before the 3 channels, so
// Setup has to report it instead of wrapping to a small size.
TEST(DataLayerInput, UnrepresentableShapeFailsSetup) {
  Input in("x 1 70000 70000 3 4 0");
  EXPECT_EQ(in.setup, kSizeMismatch);
}

}  // namespace
}  // namespace ferrolin
