/*
 * Maps a type word to a row of function pointers that create a layer, parse its line, bind it and
 * list its names. MakeLayerEntry fills a row from the class's own methods, while ConvEntry swaps
 * the parser so that several words share Conv2DLayer. The InnerProduct row also has a replace
 * step, which may hand back another layer together with the row to use from then on. Rows added
 * for tests sit in a separate list that is searched before the table.
 */
#include "ferrolin/core/layer_factory.h"

#include <cstring>

#include "ferrolin/layers/binary_cross_entropy_layer.h"
#include "ferrolin/layers/bn_layer.h"
#include "ferrolin/layers/cast_layer.h"
#include "ferrolin/layers/combine_loss_layer.h"
#include "ferrolin/layers/concat2_layer.h"
#include "ferrolin/layers/concat_layer.h"
#include "ferrolin/layers/const_layer.h"
#include "ferrolin/layers/conv2d_layer.h"
#include "ferrolin/layers/conv2d_streaming_layer.h"
#include "ferrolin/layers/conv_transpose2d_layer.h"
#include "ferrolin/layers/crop_layer.h"
#include "ferrolin/layers/depth2space_layer.h"
#include "ferrolin/layers/dilation_separable_convolution_layer.h"
#include "ferrolin/layers/eltwise_layer.h"
#include "ferrolin/layers/eltwise_prod_layer.h"
#include "ferrolin/layers/flatten_layer.h"
#include "ferrolin/layers/focal_loss_layer.h"
#include "ferrolin/layers/fusion_layer.h"
#include "ferrolin/layers/gather_layer.h"
#include "ferrolin/layers/grid_sample_layer.h"
#include "ferrolin/layers/gru_layer.h"
#include "ferrolin/layers/hard_sigmoid_layer.h"
#include "ferrolin/layers/hard_swish_layer.h"
#include "ferrolin/layers/inner_product_layer.h"
#include "ferrolin/layers/instance_norm_layer.h"
#include "ferrolin/layers/layer_norm_layer.h"
#include "ferrolin/layers/lstm_layer.h"
#include "ferrolin/layers/matrix_mul_layer.h"
#include "ferrolin/layers/negative_loss_layer.h"
#include "ferrolin/layers/normalization_layer.h"
#include "ferrolin/layers/one_hot_layer.h"
#include "ferrolin/layers/onnx_matmul_layer.h"
#include "ferrolin/layers/onnx_op1_layer.h"
#include "ferrolin/layers/onnx_op2_layer.h"
#include "ferrolin/layers/pad2d_layer.h"
#include "ferrolin/layers/pooling_layer.h"
#include "ferrolin/layers/pooling_streaming_layer.h"
#include "ferrolin/layers/relu_hard_sigmoid_layer.h"
#include "ferrolin/layers/relu_hard_swish_layer.h"
#include "ferrolin/layers/relu_layer.h"
#include "ferrolin/layers/reshape_layer.h"
#include "ferrolin/layers/resize_layer.h"
#include "ferrolin/layers/se_scale_layer.h"
#include "ferrolin/layers/shuffle_layer.h"
#include "ferrolin/layers/shuffle_net_layer.h"
#include "ferrolin/layers/sigmoid_binary_cross_entropy_layer.h"
#include "ferrolin/layers/sigmoid_layer.h"
#include "ferrolin/layers/slice_layer.h"
#include "ferrolin/layers/softmax_layer.h"
#include "ferrolin/layers/space2depth_layer.h"
#include "ferrolin/layers/sru_layer.h"
#include "ferrolin/layers/sym_mean_layer.h"
#include "ferrolin/layers/tanh_layer.h"
#include "ferrolin/layers/transpose_layer.h"
#include "ferrolin/layers/upsample2_layer.h"
#include "ferrolin/layers/upsample_layer.h"

namespace ferrolin {
namespace {

// The kind is a template argument of the row: kBind calls BindBottom with the store alone, kLoad
// calls LoadWeights with the weight view and the consumed count too. A class that lacks the method
// its row asks for does not compile.
constexpr BindKind kBind = BindKind::kBindBottom;
constexpr BindKind kLoad = BindKind::kLoadWeights;

// A convolution line read by the convolution layer's parser of its kind.
template <Status (Conv2DLayer::*Parse)(const std::string&, const StoreHolder&)>
Status ParseConvLine(Layer& layer, const std::string& line, const StoreHolder& store) {
  // The cast is unchecked, so the layer must have been created as a Conv2DLayer; ConvEntry ensures
  // this by taking create from the same class. The parser's status is passed on, whereas the plain
  // ParseLine drops what ParseParam returns and answers kOk.
  return (static_cast<Conv2DLayer&>(layer).*Parse)(line, store);
}

// The parse method is a template argument because a row holds a plain function pointer, which has
// no room for extra state: each method gets its own ParseConvLine instance. The "Conv2D" word does
// not come through here; its plain row uses ParseParam.
template <Status (Conv2DLayer::*Parse)(const std::string&, const StoreHolder&)>
constexpr LayerEntry ConvEntry(const char* word) {
  LayerEntry entry = MakeLayerEntry<Conv2DLayer, kLoad, RecordKind::kOneBottomOneTop>(word);
  // Only the parser changes; create, bind and names remain those of Conv2DLayer.
  entry.parse = &ParseConvLine<Parse>;
  return entry;
}

// The row that applies to an inner product once a convolution replaced it.
const LayerEntry kInnerProductAsConv = ConvEntry<&Conv2DLayer::ParseInnerProduct>("InnerProduct");

// An inner product whose bottom is a single float vector runs as a 1x1
// convolution: the convolution layer reads the same line and takes its place.
LayerReplacement InnerProductAsConvolution(Layer& parsed, const std::string& line,
                                           const StoreHolder& store, Status* status) {
  *status = kOk;
  // An empty result while the status is still kOk keeps the inner product, so a "no" here is an
  // ordinary answer and not an error.
  if (!static_cast<InnerProductLayer&>(parsed).CanRunAsConv(store)) return {};
  // Nothing is carried over from the parsed inner product. The new object reads the line from the
  // start, so anything else set on the old layer has to be set again on this one.
  auto conv = std::make_shared<Conv2DLayer>();
  *status = conv->ParseInnerProduct(line, store);
  // The result is empty here too, but the status now differs from kOk; a caller has to look at the
  // status before it takes an empty result as "keep the layer".
  if (*status != kOk) return {};
  // The row must travel with the layer: the InnerProduct row's bind and names would cast this
  // convolution to InnerProductLayer. The row returned is a constant outside the table, so its
  // address stays valid, a lookup does not find it, and its null replace ends the exchange after
  // one step.
  return {conv, &kInnerProductAsConv};
}

// Works on a copy and returns it, so it can wrap MakeLayerEntry inside the table's initialiser. In
// rows not wrapped this way replace stays null and must be tested before it is called.
constexpr LayerEntry Replaced(LayerEntry entry,
                              LayerReplacement (*replace)(Layer&, const std::string&,
                                                          const StoreHolder&, Status*)) {
  entry.replace = replace;
  return entry;
}

// Every type word of the description format. A word whose class has not
// landed yet is pending: the builder answers "Layer not implemented".
const LayerEntry kLayerTable[] = {
    ConvEntry<&Conv2DLayer::ParseConvolution>("Convolution"),
    MakeLayerEntry<EltwiseLayer, kBind, RecordKind::kBottomListOneTop>("Eltwise"),
    ConvEntry<&Conv2DLayer::ParseDepthwiseSeparableConvolution>("DepthwiseSeparableConvolution"),
    ConvEntry<&Conv2DLayer::ParseDepthwiseSeparableConvolutionV2>("DepthwiseSeparableConvolutionV2"),
    MakeLayerEntry<DilationSeparableConvolutionLayer, kLoad, RecordKind::kOneBottomOneTop>(
        "DilationSeparableConvolution"),
    MakeLayerEntry<UpSampleLayer, kBind, RecordKind::kOneBottomOneTop>("UpSampling"),
    MakeLayerEntry<Upsample2Layer, kBind, RecordKind::kOneBottomOneTop>("Upsample"),
    MakeLayerEntry<ResizeLayer, kBind, RecordKind::kOneBottomOneTop>("Resize"),
    MakeLayerEntry<PoolingLayer, kBind, RecordKind::kOneBottomOneTop>("Pooling"),
    MakeLayerEntry<PoolingDownLayer, kBind, RecordKind::kOneBottomOneTop>("PoolingDown"),
    MakeLayerEntry<PoolingV2Layer, kBind, RecordKind::kOneBottomOneTop>("PoolingV2"),
    MakeLayerEntry<PoolingStreamingLayer, kBind, RecordKind::kOneBottomOneTop>("PoolingStreaming"),
    Replaced(MakeLayerEntry<InnerProductLayer, kLoad, RecordKind::kOneBottomOneTop>("InnerProduct"),
             &InnerProductAsConvolution),
    MakeLayerEntry<SoftmaxLayer, kBind, RecordKind::kOneBottomOneTop>("Softmax"),
    MakeLayerEntry<ConcatLayer, kBind, RecordKind::kBottomListOneTop>("Concat"),
    MakeLayerEntry<Concat2Layer, kBind, RecordKind::kBottomListOneTop>("Concat2"),
    MakeLayerEntry<SliceLayer, kBind, RecordKind::kOneBottomTopList>("Slice"),
    MakeLayerEntry<ShuffleLayer, kBind, RecordKind::kOneBottomOneTop>("Shuffle"),
    MakeLayerEntry<ShuffleNetLayer, kBind, RecordKind::kBottomListTopList>("ShuffleNet"),
    MakeLayerEntry<OnnxMatmulLayer, kBind, RecordKind::kBottomListOneTop>("OnnxMatmul"),
    MakeLayerEntry<MatrixMulLayer, kBind, RecordKind::kBottomListOneTop>("MatrixMul"),
    MakeLayerEntry<NormalizationLayer, kBind, RecordKind::kOneBottomOneTop>("Normalization"),
    MakeLayerEntry<SymMeanLayer, kBind, RecordKind::kOneBottomOneTop>("SymMean"),
    MakeLayerEntry<SigmoidLayer, kBind, RecordKind::kOneBottomOneTop>("Sigmoid"),
    MakeLayerEntry<TanhLayer, kBind, RecordKind::kOneBottomOneTop>("Tanh"),
    MakeLayerEntry<FusionLayer, kBind, RecordKind::kBottomListOneTop>("Fusion"),
    ConvEntry<&Conv2DLayer::ParseConvolutionV2>("ConvolutionV2"),
    MakeLayerEntry<FlattenLayer, kBind, RecordKind::kOneBottomOneTop>("Flatten"),
    MakeLayerEntry<CropLayer, kBind, RecordKind::kOneBottomOneTop>("Crop"),
    MakeLayerEntry<SEScaleLayer, kBind, RecordKind::kBottomListOneTop>("SEScale"),
    MakeLayerEntry<ReshapeLayer, kBind, RecordKind::kOneBottomOneTop>("Reshape"),
    MakeLayerEntry<TransposeLayer, kBind, RecordKind::kOneBottomOneTop>("Transpose"),
    MakeLayerEntry<Depth2SpaceLayer, kBind, RecordKind::kOneBottomOneTop>("Depth2Space"),
    MakeLayerEntry<Space2DepthLayer, kBind, RecordKind::kOneBottomOneTop>("Space2Depth"),
    MakeLayerEntry<ReluLayer, kBind, RecordKind::kOneBottomOneTop>("Relu"),
    MakeLayerEntry<InstanceNormLayer, kLoad, RecordKind::kOneBottomOneTop>("InstanceNorm"),
    MakeLayerEntry<EltwiseProdLayer, kBind, RecordKind::kBottomListOneTop>("EltwiseProd"),
    MakeLayerEntry<BNLayer, kLoad, RecordKind::kOneBottomOneTop>("BatchNormalization"),
    MakeLayerEntry<Pad2dLayer, kBind, RecordKind::kOneBottomOneTop>("Pad2d"),
    MakeLayerEntry<ConvTranspose2dLayer, kLoad, RecordKind::kOneBottomOneTop>("ConvTranspose2d"),
    MakeLayerEntry<OnnxOp1, kLoad, RecordKind::kOneBottomOneTop>("OnnxOp1"),
    MakeLayerEntry<OnnxOp2, kLoad, RecordKind::kBottomListOneTop>("OnnxOp2"),
    MakeLayerEntry<ConstLayer, kLoad, RecordKind::kNoBottomOneTop>("Constant"),
    MakeLayerEntry<GatherLayer, kLoad, RecordKind::kBottomListOneTop>("Gather"),
    MakeLayerEntry<CastLayer, kBind, RecordKind::kOneBottomOneTop>("Cast"),
    MakeLayerEntry<SruLayer, kLoad, RecordKind::kOneBottomOneTop>("SRU"),
    MakeLayerEntry<GruLayer, kLoad, RecordKind::kOneBottomOneTop>("GRU"),
    MakeLayerEntry<LstmLayer, kLoad, RecordKind::kOneBottomOneTop>("LSTM"),
    MakeLayerEntry<Conv2DLayer, kLoad, RecordKind::kOneBottomOneTop>("Conv2D"),
    MakeLayerEntry<OneHotLayer, kBind, RecordKind::kOneBottomOneTop>("OneHot"),
    MakeLayerEntry<LayerNorm, kLoad, RecordKind::kOneBottomOneTop>("LayerNorm"),
    MakeLayerEntry<GrdiSampleLayer, kBind, RecordKind::kBottomListOneTop>("GridSample"),
    MakeLayerEntry<Conv2dStreamingLayer, kLoad, RecordKind::kOneBottomOneTop>("Conv2DStreaming"),
    MakeLayerEntry<HardSigmoidLayer, kBind, RecordKind::kOneBottomOneTop>("HardSigmoid"),
    MakeLayerEntry<ReluHardSigmoidLayer, kBind, RecordKind::kOneBottomOneTop>("ReluHardSigmoid"),
    MakeLayerEntry<HardSwishLayer, kBind, RecordKind::kOneBottomOneTop>("HardSwish"),
    MakeLayerEntry<ReluHardSwishLayer, kBind, RecordKind::kOneBottomOneTop>("ReluHardSwish"),
    MakeLayerEntry<CombineLossLayer, kBind, RecordKind::kBottomListOneTop>("CombineLoss"),
    MakeLayerEntry<NegativeLossLayer, kBind, RecordKind::kOneBottomOneTop>("NegativeLoss"),
    MakeLayerEntry<FocalLossLayer, kBind, RecordKind::kOneBottomOneTop>("FocalLoss"),
    MakeLayerEntry<BinaryCrossEntropyLayer, kBind, RecordKind::kOneBottomOneTop>("BinaryCrossEntropy"),
    MakeLayerEntry<SigmoidBinaryCrossEntropyLayer, kBind,
                   RecordKind::kOneBottomOneTop>("SigmoidBinaryCrossEntropy"),
};

// Being local to the function, the list is built on first use, so a test may add rows from a
// static initialiser of its own. It has no lock: add and clear rows while no other thread looks
// words up.
std::vector<LayerEntry>& TestEntries() {
  static std::vector<LayerEntry> entries;
  return entries;
}

}  // namespace

// The match is exact, so "relu" does not find "Relu". A pointer into the table stays good for the
// whole run, but one to a test row lasts only until the next add or clear, because push_back may
// move the rows.
const LayerEntry* FindLayerEntry(const std::string& word) {
  const std::vector<LayerEntry>& extra = TestEntries();
  // Going from the newest row back lets a test row for "Relu" hide the built-in one while the
  // table itself stays unchanged.
  for (auto it = extra.rbegin(); it != extra.rend(); ++it) {
    if (word == it->word) return &*it;
  }
  // Words in the table have to be unique: the scan stops at the first match, so a second row with
  // the same word would be out of reach.
  for (const LayerEntry& entry : kLayerTable) {
    if (word == entry.word) return &entry;
  }
  // Null means an unknown word. A pending word is different: its row is found, but its create is
  // null.
  return nullptr;
}

// Test rows are left out, so the list does not depend on what a test has added.
std::vector<std::string> LayerWords() {
  std::vector<std::string> words;
  for (const LayerEntry& entry : kLayerTable) words.emplace_back(entry.word);
  return words;
}

// The row is copied but its word is only a pointer, so the characters must outlive the row; a
// string literal does.
void AddLayerEntryForTesting(const LayerEntry& entry) { TestEntries().push_back(entry); }

// Pointers to test rows dangle after this, so whoever holds one must be done with it first.
void ClearLayerEntriesForTesting() { TestEntries().clear(); }

}  // namespace ferrolin
