/*
 * Pins down shapes, tensors and the shape helpers, including the text they log when they refuse or
 * correct something. Such calls run inside a capture of standard error, and in the reshape and
 * assignment cases the object is read afterwards to see that its old shape survived. Expectations
 * inside a captured lambda still count towards the surrounding test. Many tensor cases use bare
 * type codes; the table of element sizes here explains their byte counts.
 */
#include "kivo_engine/src/tensor/tensor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kivo_engine/src/common/shape_utils.h"

namespace {

using kivo::Tensor;
using kivo::TensorDims;

// The message bodies logged while `work` runs (the line prefix dropped).
template <typename Work>
std::string Logged(Work&& work) {
  testing::internal::CaptureStderr();
  work();
  const std::string all = testing::internal::GetCapturedStderr();
  std::string bodies;
  for (size_t at = all.find("] "); at != std::string::npos; at = all.find("] ", at + 1)) {
    // The "] " found above closes the time stamp; the next ": " ends the file and line part, so
    // the body starts two characters later.
    const size_t body = all.find(": ", at) + 2;
    // The line feed stays in the body. A message logged without one runs to the end of the
    // capture, which is why some expected texts below end in \n and others do not.
    const size_t next = all.find("\n", body);
    bodies += all.substr(body, next == std::string::npos ? std::string::npos : next - body + 1);
  }
  return bodies;
}

std::vector<int64_t> DimsOf(const Tensor& t) {
  std::vector<int64_t> d;
  for (int i = 0; i < t.NumDims(); ++i) d.push_back(t.Dim(i));
  return d;
}

TEST(TensorDimsTest, StridesAreRowMajor) {
  struct Case {
    std::vector<int64_t> dims, strides;
  };
  for (const Case& c : {Case{{2, 3, 4, 5}, {60, 20, 5, 1}}, Case{{2, 3, 4}, {12, 4, 1}},
                        Case{{5}, {1}}}) {
    const TensorDims d = TensorDims::FromVector(c.dims);
    // Must stop the test on a mismatch, since the loop indexes the expected lists by d.ndims.
    ASSERT_EQ(d.ndims, static_cast<int>(c.dims.size()));
    for (int i = 0; i < d.ndims; ++i) {
      EXPECT_EQ(d.Dim(i), c.dims[i]);
      EXPECT_EQ(d.Stride(i), c.strides[i]) << i;
    }
    // One past the last dimension and index -1 both read as 0 instead of touching the arrays.
    EXPECT_EQ(d.Dim(d.ndims), 0);
    EXPECT_EQ(d.Stride(-1), 0);
  }
  EXPECT_EQ(TensorDims::FromVector(std::vector<int32_t>{2, 3, 4, 5}).ElementCount(), 120);
  EXPECT_EQ(TensorDims().ElementCount(), 1);
  std::ostringstream out;
  TensorDims::FromVector({2, 3}).PrintDims(out);
  TensorDims::FromVector({2, 3}).PrintStrides(out);
  EXPECT_EQ(out.str(), "Dims = (2 3 )\nStrides = (3 1 )\n");
}

TEST(TensorDimsTest, MoreThanEightDimensionsAreRefused) {
  TensorDims d;
  // Here d becomes empty because the refused list yields an empty record that is then assigned;
  // the braced assignment further down returns before it writes, so {4, 5} stays.
  EXPECT_EQ(Logged([&] { d = TensorDims::FromVector({1, 1, 1, 1, 1, 1, 1, 1, 2}); }),
            "Error: dimensions exceed MAX_DIMS limit");
  EXPECT_EQ(d.ndims, 0);
  d = {4, 5};
  EXPECT_EQ(Logged([&] { d = {1, 1, 1, 1, 1, 1, 1, 1, 2}; }),
            "Error: dimensions exceed MAX_DIMS limit");
  EXPECT_EQ(d.ndims, 2);  // an assignment keeps the old shape
  // A tensor on the empty shape holds one element.
  Logged([] {
    // Nine entries are refused, and the resulting empty shape has the empty product 1 as its
    // count, so a buffer is still allocated. The outer capture just keeps the ERROR line out of
    // the test output.
    const Tensor t(TensorDims::FromVector(std::vector<int64_t>(9, 1)), 0);
    EXPECT_EQ(t.ElementCount(), 1);
    EXPECT_NE(t.Data(), nullptr);
  });
}

TEST(TensorTest, CopiesShareTheBufferAndClonesDoNot) {
  const float values[6] = {1, 2, 3, 4, 5, 6};
  Tensor t(TensorDims::FromVector({2, 3}), kivo::kDataTypeFloat, values);
  EXPECT_EQ(t.ElementCount(), 6);
  EXPECT_EQ(t.ElementSize(), 4);
  const Tensor view = t;
  const Tensor clone = t.Clone();
  // Written after both copies were made: the view sees 50 through the shared buffer, while the
  // clone keeps the 5 it copied.
  t.FloatData()[4] = 50.0f;
  EXPECT_EQ(view.FloatData()[4], 50.0f);
  EXPECT_EQ(clone.FloatData()[4], 5.0f);
  EXPECT_EQ(DimsOf(clone), (std::vector<int64_t>{2, 3}));
  Tensor moved = std::move(t);
  EXPECT_EQ(moved.FloatData(), view.FloatData());
  // Gives up one share only; the view still holds the other.
  moved.Clear();
  EXPECT_EQ(moved.Data(), nullptr);
  EXPECT_EQ(moved.ElementCount(), 0);
  EXPECT_EQ(view.FloatData()[4], 50.0f);  // the view keeps the buffer alive
}

TEST(TensorTest, ElementSizesOfTheTypeCodes) {
  // Indexed by type code. Code 8 has size 0, so three elements of it take 0 bytes; codes outside
  // the table, such as -1, also give 0.
  const int64_t expected[] = {4, 4, 4, 1, 1, 2, 2, 1, 0};
  for (int code = 0; code <= 8; ++code) {
    EXPECT_EQ(kivo::TensorElementSize(code), expected[code]) << code;
    const Tensor t(TensorDims::FromVector({3}), code);
    EXPECT_EQ(t.ByteCount(), 3 * expected[code]);
  }
  EXPECT_EQ(kivo::TensorElementSize(-1), 0);
  // The conversion passes 9 through as it is, without a range check.
  EXPECT_EQ(kivo::ToDataTypes({0, 4, 9}), (std::vector<kivo::DataType>{
                                              kivo::kDataTypeFloat, kivo::kDataTypeBytes,
                                              static_cast<kivo::DataType>(9)}));
}

TEST(TensorTest, ReshapeResolvesOneUnknownAndRefusesTheRest) {
  struct Case {
    std::vector<int> to;
    std::vector<int64_t> dims;  // empty: refused, shape unchanged
    const char* log;
  };
  // All start from {6, 2}, 12 elements: {-1, 4} resolves to 12 / 4 = 3, while 5 does not divide
  // 12. In the last case the known entries multiply to 2^32, which is 0 in 32 bits, and the call
  // must still be refused. Texts are compared whole, so a change of wording in the log belongs
  // here too.
  const Case cases[] = {
      {{-1, 4}, {3, 4}, ""},
      {{2, 2, -1}, {2, 2, 3}, ""},
      {{12}, {12}, ""},
      {{-1, 5}, {}, "element counts not between original dims and target dims\n"},
      {{5, 2}, {}, "element counts not between original dims and target dims\n"},
      {{-1, -1}, {}, "Too many -1 dim, count:2\n"},
      {{3, 0}, {}, "Ivalid dim value:0\n"},
      {{3, -2}, {}, "Ivalid dim value:-2\n"},
      {{1, 1, 1, 1, 1, 1, 1, 1, 12}, {}, "Error: dimensions exceed MAX_DIMS limit"},
      {{65536, 65536, -1}, {}, "element counts not between original dims and target dims\n"},
  };
  for (const Case& c : cases) {
    Tensor t(TensorDims::FromVector({6, 2}), 0);
    std::string log = Logged([&] { EXPECT_EQ(t.Reshape(c.to), !c.dims.empty()); });
    EXPECT_EQ(log, c.log);
    const std::vector<int64_t> unchanged = {6, 2};
    EXPECT_EQ(DimsOf(t), c.dims.empty() ? unchanged : c.dims);
    EXPECT_EQ(t.ElementCount(), 12);
  }
}

TEST(TensorTest, CopyToAndAssign) {
  int out[4] = {};
  // An empty tensor with a null destination meets both error conditions; 233 shows that the
  // pointer is checked first.
  EXPECT_EQ(Logged([] { EXPECT_EQ(Tensor().CopyTo(nullptr), 233); }), "Invalid data pointer.\n");
  EXPECT_EQ(Logged([&] { EXPECT_EQ(Tensor().CopyTo(out), 232); }), "No data.\n");
  const int32_t values[4] = {7, -1, 3, 9};
  Tensor t(TensorDims::FromVector({4}), 1, values);
  EXPECT_EQ(t.CopyTo(out), 0);
  EXPECT_EQ(std::memcmp(out, values, sizeof out), 0);

  // Copied, adopted, absent and too short.
  uint8_t bytes[3] = {1, 2, 3};
  ASSERT_TRUE(t.Assign(TensorDims::FromVector({3}), 3, bytes, 3, false));
  bytes[0] = 100;
  EXPECT_EQ(static_cast<const uint8_t*>(t.Data())[0], 1);
  // Type 5 takes 2 bytes an element, so two elements need exactly these 4 bytes. After a
  // successful adoption the tensor frees the array, and the test must not.
  uint8_t* owned = new uint8_t[4]{5, 6, 7, 8};
  ASSERT_TRUE(t.Assign(TensorDims::FromVector({2}), 5, owned, 4, true));
  EXPECT_EQ(t.Data(), owned);
  // The zeroing allocator matters: the default one leaves the contents uninitialised, and the last
  // float is read below.
  ASSERT_TRUE(t.Assign(TensorDims::FromVector({2, 2}), 0, nullptr, 0, false,
                       kivo::AllocateZeroedTensorBuffer));
  EXPECT_EQ(t.ElementCount(), 4);
  EXPECT_EQ(t.FloatData()[3], 0.0f);  // a buffer of the new size, never the old two halves
  const std::string log = Logged([&] {
    // Eight elements of 4 bytes need 32 and 3 are offered, so the {2, 2} shape and type 0 from the
    // previous step must remain.
    EXPECT_FALSE(t.Assign(TensorDims::FromVector({8}), 0, bytes, 3, false));
  });
  EXPECT_NE(log.find("3 bytes given for 32"), std::string::npos) << log;
  EXPECT_EQ(t.ElementCount(), 4);
  EXPECT_EQ(DimsOf(t), (std::vector<int64_t>{2, 2}));
  EXPECT_EQ(t.DataType(), 0);
}

TEST(TensorTest, NegativeShapesHoldNothing) {
  std::string log = Logged([] {
    // The count is -2 x 3 = -6, which is logged, and the tensor then reports 0 elements.
    const Tensor t(TensorDims::FromVector({-2, 3}), 0);
    EXPECT_EQ(t.ElementCount(), 0);
    EXPECT_EQ(t.ByteCount(), 0);
  });
  EXPECT_EQ(log, "Invalid tensor dims, element count -6\n");
}

TEST(ShapeUtilsTest, CountsRoundingAndClamping) {
  EXPECT_EQ(kivo::ElementCountOf(std::vector<int>{2, 3, 4}), 24);
  EXPECT_EQ(kivo::ElementCountOf(std::vector<int>{}), 1);
  EXPECT_EQ(kivo::ElementCountOf(std::vector<int64_t>{5, 7}), 35);
  struct Round {
    int a, b, ceil, multiple;
  };
  // For 10 and 4 the quotient 2.5 rounds up to 3, and 3 x 4 = 12; exact multiples and 0 stay as
  // they are.
  for (const Round& r : {Round{10, 4, 3, 12}, Round{8, 4, 2, 8}, Round{1, 16, 1, 16},
                         Round{0, 4, 0, 0}}) {
    EXPECT_EQ(kivo::CeilDiv(r.a, r.b), r.ceil);
    EXPECT_EQ(kivo::RoundUpToMultiple(r.a, r.b), r.multiple);
  }
  EXPECT_EQ(Logged([] { EXPECT_EQ(kivo::ClampToRange(12, 0, 10), 10); }),
            "Input value 12 is not allowed, clamped to 10");
  // A value inside the range comes back unchanged and logs nothing.
  EXPECT_EQ(Logged([] { EXPECT_EQ(kivo::ClampToRange(5, 0, 10), 5); }), "");
}

}  // namespace
