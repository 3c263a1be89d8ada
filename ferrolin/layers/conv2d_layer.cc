/*
 * Turns one text line into a Conv2DParam, names and six type fields, and lets one of four float
 * operators do the work. Both parsing routes end in SelectOp, which creates op_; the calls that
 * follow (LoadWeights, Setup, Forward and the buffer setters) pass through to it, and without it
 * they return kNotFound, zero or nothing. ParseParam takes the input channels from the line, while
 * ParseKind takes them, with the input height and width, from the bottom blob, so that blob must
 * already be in the store.
 */
#include "ferrolin/layers/conv2d_layer.h"

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/text_cursor.h"
#include "ferrolin/op/conv2d/conv2d_depthwise.h"
#include "ferrolin/op/conv2d/conv2d_gemm.h"
#include "ferrolin/op/conv2d/conv2d_indirect.h"
#include "ferrolin/op/cpu_features.h"

namespace ferrolin {
namespace {

// The order of v is the order on the line, and SetTypes picks the values out again by index, so
// the two must change together.
Conv2DLayer::Types ReadTypes(TextCursor& cursor) {
  Conv2DLayer::Types t;
  for (std::int32_t& value : t.v) value = cursor.ReadInt();
  return t;
}

// 32 inputs, 32 outputs and 32 groups pass; 64 outputs from 32 inputs in 32 groups do not. A
// single channel in one group is left to the other operators.
bool IsDepthwise(const Conv2DParam& p) {
  return p.group > 1 && p.channelOut == p.channelIn && p.group == p.channelIn;
}

// With no pad, stride, dilation or neighbouring taps, an output pixel depends on the one input
// pixel at its own position, so the layer is a plain matrix product. ParseKind gives an inner
// product exactly these values.
bool IsPointwise(const Conv2DParam& p) {
  return p.padTop == 0 && p.padBottom == 0 && p.padLeft == 0 && p.padRight == 0 &&
         p.kernelH == 1 && p.kernelW == 1 && p.dilationH == 1 && p.dilationW == 1 &&
         p.strideH == 1 && p.strideW == 1;
}

}  // namespace

Conv2DLayer::~Conv2DLayer() = default;

void Conv2DLayer::SetTypes(const Types& t) {
  weight_type_ = t.v[0];
  weight_fl_ = t.v[1];
  bias_type_ = t.v[2];
  bias_fl_ = t.v[3];
  top_type_ = t.v[4];
  top_fl_ = t.v[5];
}

Status Conv2DLayer::ParseParam(const std::string& line) {
  TextCursor cursor(line);
  // Checked before any member is written, so a line of another kind leaves the layer as it was.
  if (cursor.ReadWord() != "Conv2D") return kSizeMismatch;
  Conv2DParam& p = conv_param_;
  conv_name_ = cursor.ReadWord();
  layer_name_ = conv_name_;
  std::int32_t* fields[] = {&p.group,     &p.channelIn, &p.channelOut, &p.kernelH,
                            &p.kernelW,   &p.strideH,   &p.strideW,    &p.dilationH,
                            &p.dilationW, &p.padTop,    &p.padBottom,  &p.padLeft,
                            &p.padRight,  &p.hasBias,   &p.relu};
  for (std::int32_t* f : fields) *f = cursor.ReadInt();
  SetTypes(ReadTypes(cursor));
  bottom_blob_name_ = cursor.ReadWord();
  top_blob_name_ = cursor.ReadWord();
  return SelectOp();
}

Status Conv2DLayer::ParseKind(Kind kind, const char* word, const std::string& line,
                              const StoreHolder& store) {
  TextCursor cursor(line);
  if (cursor.ReadWord() != word) return kSizeMismatch;
  // The V2 convolution line has one more word between its keyword and its name; it is read only to
  // reach the name.
  if (kind == Kind::kConvolutionV2) cursor.ReadWord();
  // Works on a copy: if the bottom is not found, conv_param_ keeps its former values, although the
  // names and types have been replaced by then.
  Conv2DParam p = conv_param_;
  const std::string name = cursor.ReadWord();
  p.channelOut = cursor.ReadInt();
  p.group = 1;
  p.dilationH = p.dilationW = 1;
  if (kind == Kind::kInnerProduct) {
    p.kernelH = p.kernelW = p.strideH = p.strideW = 1;
    p.padTop = p.padBottom = p.padLeft = p.padRight = 0;
  } else {
    // The line has no group field, so the output count stands in. SelectOp still takes the
    // depthwise operator only if the bottom has that same number of channels, and more than one.
    if (kind == Kind::kDepthwise || kind == Kind::kDepthwiseV2) p.group = p.channelOut;
    p.kernelH = cursor.ReadInt();
    p.kernelW = cursor.ReadInt();
    p.strideH = cursor.ReadInt();
    p.strideW = cursor.ReadInt();
    // The first versions give one pad per axis, used on both sides: "1 2" means 1 above and below,
    // 2 left and right. The others list top, bottom, left and right.
    if (kind == Kind::kConvolution || kind == Kind::kDepthwise) {
      p.padTop = p.padBottom = cursor.ReadInt();
      p.padLeft = p.padRight = cursor.ReadInt();
    } else {
      p.padTop = cursor.ReadInt();
      p.padBottom = cursor.ReadInt();
      p.padLeft = cursor.ReadInt();
      p.padRight = cursor.ReadInt();
    }
  }
  p.hasBias = cursor.ReadInt();
  p.relu = cursor.ReadInt();
  const Types t = ReadTypes(cursor);
  const std::string bottom = cursor.ReadWord();
  std::string top = cursor.ReadWord();
  // A differing top name is reported but does not stop the parse; the layer name wins, and the
  // output is known by it.
  if (kind == Kind::kInnerProduct && name != top) {
    Diag(kDiagError, "ERROR!! layer_name top_name should same %s, %s!!", name.c_str(),
         top.c_str());
    top = name;
  }
  conv_name_ = name;
  layer_name_ = name;
  bottom_blob_name_ = bottom;
  top_blob_name_ = top;
  SetTypes(t);
  // Kept in a local because SelectOp resets top_type_ to 4.
  const std::int32_t top_type_line = t.v[4];
  const Blob* b = store->GetBlob(bottom + "_output");
  if (b == nullptr) {
    Diag(kDiagError, "%s can not find layer name = %s !!!", name.c_str(), bottom.c_str());
    return kNotFound;
  }
  p.channelIn = b->Channel();
  p.inputH = b->Height();
  p.inputW = b->Width();
  conv_param_ = p;
  // SelectOp makes a new operator and marks its top with the weight type, so the inner product's
  // own mark has to be set after this call.
  const Status status = SelectOp();
  // An inner product's readers got its declared top type; they keep it.
  if (kind == Kind::kInnerProduct) op_->Top()->SetConvertedElemSize(top_type_line);
  return status;
}

Status Conv2DLayer::ParseConvolution(const std::string& line, const StoreHolder& store) {
  return ParseKind(Kind::kConvolution, "Convolution", line, store);
}
Status Conv2DLayer::ParseConvolutionV2(const std::string& line, const StoreHolder& store) {
  return ParseKind(Kind::kConvolutionV2, "ConvolutionV2", line, store);
}
Status Conv2DLayer::ParseDepthwiseSeparableConvolution(const std::string& line,
                                                       const StoreHolder& store) {
  return ParseKind(Kind::kDepthwise, "DepthwiseSeparableConvolution", line, store);
}
Status Conv2DLayer::ParseDepthwiseSeparableConvolutionV2(const std::string& line,
                                                         const StoreHolder& store) {
  return ParseKind(Kind::kDepthwiseV2, "DepthwiseSeparableConvolutionV2", line, store);
}
Status Conv2DLayer::ParseInnerProduct(const std::string& line, const StoreHolder& store) {
  return ParseKind(Kind::kInnerProduct, "InnerProduct", line, store);
}

// Each call replaces op_, and the weights held by the former operator go with it, so LoadWeights
// has to run again. The depthwise test comes first, which sends a 1x1 depthwise shape to the
// depthwise operator and not to the matrix product.
Status Conv2DLayer::SelectOp() {
  // Computation is in type 4 whatever the line declared. The declared weight type travels
  // separately as storedWeightType, since it describes the record and not the arithmetic.
  bottom_type_ = top_type_ = compute_type_ = 4;
  ConvLayerDesc desc;
  desc.layerName = conv_name_;
  desc.bottomName = bottom_blob_name_;
  desc.topName = top_blob_name_;
  desc.storedWeightType = weight_type_;
  desc.weightType = 4;
  desc.biasType = bias_type_;
  desc.inputType = 4;
  desc.outputType = 4;
  desc.inputFl = bottom_fl_;
  desc.outputFl = top_fl_;
  desc.biasFl = bias_fl_;
  desc.weightFl = weight_fl_;
  if (IsDepthwise(conv_param_)) {
    mode_ = 6;
    op_ = std::make_shared<Conv2DDepthwiseFloatModeX86>(conv_param_, desc);
  } else if (IsPointwise(conv_param_)) {
    mode_ = 3;
    op_ = std::make_shared<Conv2DGemmFloatModeX86>(conv_param_, desc);
  } else if (CpuHasAvxFma()) {
    mode_ = 0;
    op_ = std::make_shared<Conv2DIndirectFloatModeX86>(conv_param_, desc);
  } else {
    mode_ = 2;
    op_ = std::make_shared<Conv2DIm2ColFloatModeX86>(conv_param_, desc);
  }
  op_->Top()->SetConvertedElemSize(weight_type_);
  return kOk;
}

// The top gets this layer as its owner only once Init has succeeded; a failed load leaves the
// owner unset by this call.
Status Conv2DLayer::LoadWeights(WeightView weights, std::int64_t* consumed,
                                const StoreHolder& store) {
  if (op_ == nullptr) return kNotFound;
  const Status status = op_->Init(weights, consumed, store);
  if (status == kOk) op_->Top()->SetOwner(this, 0);
  return status;
}

Status Conv2DLayer::Setup(const StoreHolder& store) {
  if (op_ == nullptr) return kNotFound;
  // The operator was created during parsing, so the net is handed over here, before it sets itself
  // up.
  op_->SetNet(net_);
  return op_->Setup(store);
}

Status Conv2DLayer::Forward() { return op_ == nullptr ? kNotFound : op_->Run(); }

std::int32_t Conv2DLayer::OutputBytes() {
  return op_ == nullptr ? 0 : static_cast<std::int32_t>(op_->Top()->ByteSize());
}

void Conv2DLayer::SetOutputData(void* data) {
  if (op_ != nullptr) op_->Top()->SetDataPointer(data);
}

void Conv2DLayer::SetScratchData(void* data) {
  if (op_ == nullptr) return;
  // An operator may have no scratch blob, in which case the pointer is dropped.
  Blob* scratch = op_->Scratch();
  if (scratch != nullptr) scratch->SetDataPointer(data);
}

}  // namespace ferrolin
