/*
 * Computes a transposed convolution in two steps: ColumnProduct turns each input pixel into a
 * kernel-sized patch for each output channel, and Forward adds the patches into the output at
 * strided positions, then applies bias and ReLU. LoadWeights chooses path_ together with the
 * layout of the weights, and ColumnProduct relies on that pairing. Setup shapes the top and the
 * patch buffer, whose memory can be supplied through SetOutputData and SetScratchData; Forward
 * returns kMemoryMissing while either has none.
 */
#include "ferrolin/layers/conv_transpose2d_layer.h"

#include <algorithm>
#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/text_cursor.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/gemm/gemm_kernels.h"
#include "ferrolin/op/gemm/weight_layout.h"
#include "ferrolin/op/mat_mul.h"

namespace ferrolin {

ConvTranspose2dLayer::ConvTranspose2dLayer() : top_blob_(new Blob()), columns_blob_(new Blob()) {}

// The store also receives pointers to the top, weight and bias blobs, but this layer frees them.
ConvTranspose2dLayer::~ConvTranspose2dLayer() {
  delete top_blob_;
  delete columns_blob_;
  delete weight_blob_;
  delete bias_blob_;
  delete zero_bias_blob_;
}

Status ConvTranspose2dLayer::ParseParam(const std::string& line) {
  TextCursor cursor(line);
  cursor.ReadWord();
  layer_name_ = cursor.ReadWord();
  // The order is that of the line. There is one pad per axis, taken off both sides, and one output
  // pad per axis.
  std::int32_t* fields[] = {&num_output_, &group_,     &kernel_h_,  &kernel_w_,
                            &stride_h_,   &stride_w_,  &pad_h_,     &pad_w_,
                            &out_pad_h_,  &out_pad_w_};
  for (std::int32_t* f : fields) *f = cursor.ReadInt();
  bias_term_ = cursor.ReadInt() != 0 ? 1 : 0;
  relu_ = cursor.ReadInt() != 0 ? 1 : 0;
  stored_weight_type_ = cursor.ReadInt();
  weight_fl_ = cursor.ReadInt();
  stored_bias_type_ = cursor.ReadInt();
  bias_fl_ = cursor.ReadInt();
  declared_top_type_ = cursor.ReadInt();
  top_fl_ = cursor.ReadInt();
  bottom_blob_name_ = cursor.ReadWord();
  top_blob_name_ = cursor.ReadWord();
  // The working types are fixed at 4, while the declared ones stay in fields of their own:
  // LoadWeights checks those of the weights and bias, and the top's only marks the blob below.
  weight_type_ = top_type_ = bias_type_ = 4;
  top_blob_->SetConvertedElemSize(declared_top_type_);
  return kOk;
}

// Height 4 with stride 2, pad 1, kernel 3 and output pad 1 gives 3 * 2 - 2 + 3 + 1 = 8. A size
// that is not positive or exceeds 32 bits becomes 0, which CheckShape rejects. The bottom must be
// bound before this is called.
std::int32_t ConvTranspose2dLayer::OutH() const {
  const std::int64_t v = static_cast<std::int64_t>(bottom_blob_->Height() - 1) * stride_h_ -
                         2LL * pad_h_ + kernel_h_ + out_pad_h_;
  return v > 0 && v <= INT32_MAX ? static_cast<std::int32_t>(v) : 0;
}

// Same rule for the width: 5 columns with stride 2, kernel 2 and no pads give 4 * 2 + 2 = 10.
std::int32_t ConvTranspose2dLayer::OutW() const {
  const std::int64_t v = static_cast<std::int64_t>(bottom_blob_->Width() - 1) * stride_w_ -
                         2LL * pad_w_ + kernel_w_ + out_pad_w_;
  return v > 0 && v <= INT32_MAX ? static_cast<std::int32_t>(v) : 0;
}

// The sizes depend on the bottom, so LoadWeights calls this only after binding it, and Setup
// repeats it in case the bottom has another size by then. group_ is tested before it is used as a
// divisor.
Status ConvTranspose2dLayer::CheckShape() const {
  const bool ok = num_output_ > 0 && group_ > 0 && channel_in_ > 0 && kernel_h_ > 0 &&
                  kernel_w_ > 0 && stride_h_ > 0 && stride_w_ > 0 && pad_h_ >= 0 && pad_w_ >= 0 &&
                  out_pad_h_ >= 0 && out_pad_w_ >= 0 && num_output_ % group_ == 0 &&
                  channel_in_ % group_ == 0 && OutH() > 0 && OutW() > 0;
  if (ok) return kOk;
  Diag(kDiagError, "%s transposed convolution has no valid shape", layer_name_.c_str());
  return kSizeMismatch;
}

Status ConvTranspose2dLayer::LoadWeights(WeightView weights, std::int64_t* consumed,
                                         const StoreHolder& store) {
  bottom_blob_ = store->GetBlob(bottom_blob_name_ + "_output");
  if (bottom_blob_ == nullptr) {
    Diag(kDiagError, "%s can not find layer name = %s !!!", layer_name_.c_str(),
         bottom_blob_name_.c_str());
    return kNotFound;
  }
  *consumed = 0;
  channel_in_ = bottom_blob_->Channel();
  bottom_type_ = bottom_blob_->DataType();
  bottom_fl_ = bottom_blob_->Fl();
  // Float in, float weights, float bias: other types have no defined
  // meaning here and would be read as raw float bytes.
  if (bottom_type_ != 4 || stored_weight_type_ != 4 ||
      (bias_term_ != 0 && stored_bias_type_ != 4)) {
    Diag(kDiagError, "%s computes on float bottoms, weights and biases only",
         layer_name_.c_str());
    return kTypeMismatch;
  }
  const Status shape = CheckShape();
  if (shape != kOk) return shape;

  const std::int64_t k_out = CheckedProduct({kernel_h_, kernel_w_, num_output_});
  // Counts the weights as if there were one group; dividing by group_ is exact because CheckShape
  // made the channels divisible. For a 3x3 kernel, 8 inputs, 16 outputs and 2 groups that is 1152
  // / 2 = 576, with k_out = 144.
  const std::int64_t all = CheckedProduct({kernel_h_, kernel_w_, channel_in_, num_output_});
  if (all < 0 || all / group_ > INT32_MAX / 4 || k_out < 0 || k_out > INT32_MAX / 4) {
    NoteFailure("%d x %d kernels from %d to %d channels in %d groups are more weights than a "
                "blob can hold",
                kernel_h_, kernel_w_, channel_in_, num_output_, group_);
    return kSizeMismatch;
  }
  const std::int64_t count = all / group_;
  // Cannot overflow here, since the larger k_out has just passed its limit.
  const std::int32_t kk = kernel_h_ * kernel_w_;
  weight_blob_ = new Blob();
  store->SetWeightBlob(layer_name_ + "_weight_blob", weight_blob_);
  if (weight_blob_->AllocateZero(num_output_ / group_, 1, 1, kk * channel_in_, 4, weight_fl_, 4,
                                 1) != kOk ||
      weight_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  Blob scratch;
  Status status = kOk;
  const void* values = store->LoadWeightBlob(&scratch, weights, static_cast<std::int32_t>(count),
                                             stored_weight_type_, &status);
  if (values == nullptr) return status != kOk ? status : kMemoryMissing;
  auto* w = static_cast<float*>(weight_blob_->Data());
  const auto kn = static_cast<std::int32_t>(k_out);
  // Each pair of output channel and kernel tap counts as one output of the matrix product, so kn
  // and not num_output_ must be a multiple of 4. A 2x2 kernel always meets this; a 3x3 kernel with
  // 3 outputs has 27 and takes the plain loop.
  if (CpuHasAvxFma() && kn % 4 == 0 && group_ == 1) {
    pack_weight_panels_float(w, static_cast<const float*>(values), 16, kn, channel_in_, 1);
    path_ = Path::kAvx;
  } else {
    std::memcpy(w, values, static_cast<size_t>(count) * 4);
    // Both remaining paths read the weights in the order of the record, so one copy serves them.
    // The SSE kernel also needs an input channel count that is a multiple of 4.
    path_ = group_ == 1 && channel_in_ % 4 == 0 && kn % 4 == 0 ? Path::kSse : Path::kPlain;
    if (path_ == Path::kSse) kernel_ = AsGemmKernel(&inner_product_n4_sse);
  }
  if (path_ != Path::kPlain) {
    // The product kernels take a bias pointer, but the real bias must be added once per output
    // pixel, after the patches are summed. With kernel 3 and stride 2 up to four patches meet in
    // one pixel, and each would bring the bias along. Zeros keep it out of the product.
    zero_bias_blob_ = new Blob();
    if (zero_bias_blob_->AllocateZero(1, 1, 1, kn, 4, 0, 4, 1) != kOk ||
        zero_bias_blob_->Data() == nullptr) {
      return kMemoryMissing;
    }
  }

  // The size of the weight record also tells where the bias record begins.
  const std::int64_t w_size = store->StoredSize(weights, count, stored_weight_type_);
  if (w_size < 0 || w_size > static_cast<std::int64_t>(weights.size())) {
    NoteFailure("the weight record of %lld values (data type %d) is corrupt or runs past the %zu "
                "bytes left",
                static_cast<long long>(count), stored_weight_type_, weights.size());
    return kSizeMismatch;
  }
  // Made and zeroed even without a bias term, because Forward adds it without asking.
  bias_blob_ = new Blob();
  store->SetWeightBlob(layer_name_ + "_bias_blob", bias_blob_);
  if (bias_blob_->AllocateZero(num_output_, 1, 1, 1, 4, bias_fl_, 4, 1) != kOk ||
      bias_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  std::int64_t total = w_size;
  if (bias_term_ != 0) {
    // The bias is decoded from what follows the weights, and its own record size is then added to
    // the total consumed.
    const WeightView record = weights.subspan(static_cast<size_t>(w_size));
    Blob bias_scratch;
    const void* bias = store->LoadWeightBlob(&bias_scratch, record, num_output_,
                                             stored_bias_type_, &status);
    if (bias == nullptr) return status != kOk ? status : kMemoryMissing;
    std::memcpy(bias_blob_->Data(), bias, static_cast<size_t>(num_output_) * 4);
    const std::int64_t b_size = store->StoredSize(record, num_output_, stored_bias_type_);
    if (b_size < 0) return kSizeMismatch;
    total += b_size;
  }
  *consumed = total;
  // Set only at the end, so a load that fails on the way does not make this layer the owner.
  top_blob_->SetOwner(this, 0);
  return kOk;
}

Status ConvTranspose2dLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Status shape = CheckShape();
  if (shape != kOk) return shape;
  // OutputBytes reports the size that follows from this shape, so it is meaningful only after
  // Setup.
  top_blob_->Reshape(bottom_blob_->Num(), OutH(), OutW(), num_output_, 4, top_fl_, 4, 0);
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  // One image's columns at a time, held as floats whatever the bottom.
  columns_blob_->Reshape(1, kernel_h_ * kernel_w_, bottom_blob_->Height() * bottom_blob_->Width(),
                         num_output_, 4, bottom_fl_, 4, 0);
  // For 3x3 taps, 16 outputs and a 10x10 input this asks for 9 * 16 * 100 = 14400 floats, or 57600
  // bytes. The blob's axes only give the right count: the data in it is ordered by input pixel,
  // then output channel, then tap.
  store->RequestScratch(columns_blob_->ByteSize());
  return kOk;
}

// Fills columns with k_out floats per input pixel, where the value for output o and tap k is at o
// * kk + k. The three paths share this layout, so Forward need not know which one ran. Bias and
// ReLU wait for Forward, as a patch value is only part of an output sum.
void ConvTranspose2dLayer::ColumnProduct(const float* image, float* columns) const {
  const std::int32_t m = bottom_blob_->Height() * bottom_blob_->Width();
  const std::int32_t kk = kernel_h_ * kernel_w_;
  const std::int32_t k_out = kk * num_output_;
  const auto* w = static_cast<const float*>(weight_blob_->Data());
  // Only this path may read the weights as packed panels, the form LoadWeights gave them when it
  // set kAvx.
  if (path_ == Path::kAvx) {
    RunPanelGemm(image, columns, w, static_cast<const float*>(zero_bias_blob_->Data()), 0, m,
                 channel_in_, k_out, net_);
    return;
  }
  if (path_ == Path::kSse) {
    RunConvGemm(kernel_, image, columns, w, static_cast<const float*>(zero_bias_blob_->Data()), 0,
                0, m, channel_in_, k_out, 0, 0, 0, net_);
    return;
  }
  const std::int32_t per_out = num_output_ / group_;
  const std::int32_t per_in = channel_in_ / group_;
  const std::int64_t row = static_cast<std::int64_t>(kk) * channel_in_;
  for (std::int32_t p = 0; p < m; ++p) {
    const float* in = image + static_cast<std::int64_t>(p) * channel_in_;
    float* col = columns + static_cast<std::int64_t>(p) * k_out;
    for (std::int32_t g = 0; g < group_; ++g) {
      for (std::int32_t oc = 0; oc < per_out; ++oc) {
        const std::int32_t o = g * per_out + oc;
        for (std::int32_t k = 0; k < kk; ++k) {
          // The groups share rows: row oc holds the weights of output oc of each group, and group
          // g uses its own range of input channels in it. With 8 inputs, 2 groups and 3x3 taps, g
          // = 1, oc = 2, k = 1 and i = 5 read index 2 * 72 + 8 + 5 = 157.
          const float* wr = w + oc * row + static_cast<std::int64_t>(k) * channel_in_;
          float s = 0.0f;
          for (std::int32_t i = g * per_in; i < (g + 1) * per_in; ++i) {
            const float prod = wr[i] * in[i];
            s = s + prod;
          }
          col[static_cast<std::int64_t>(o) * kk + k] = s;
        }
      }
    }
  }
}

Status ConvTranspose2dLayer::Forward() {
  if (bottom_blob_ == nullptr || bottom_blob_->Data() == nullptr || top_blob_->Data() == nullptr ||
      columns_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  const std::int32_t in_h = bottom_blob_->Height(), in_w = bottom_blob_->Width();
  const std::int32_t out_h = top_blob_->Height(), out_w = top_blob_->Width();
  const std::int32_t kk = kernel_h_ * kernel_w_;
  const std::int64_t k_out = static_cast<std::int64_t>(kk) * num_output_;
  const auto* bias = static_cast<const float*>(bias_blob_->Data());
  auto* cols = static_cast<float*>(columns_blob_->Data());
  const std::int64_t in_image = static_cast<std::int64_t>(in_h) * in_w * channel_in_;
  const std::int64_t out_image = static_cast<std::int64_t>(out_h) * out_w * num_output_;
  for (std::int32_t n = 0; n < top_blob_->Num(); ++n) {
    // The patch buffer holds a single image and is overwritten for each one, so its patches must
    // be added up before the next image begins.
    ColumnProduct(static_cast<const float*>(bottom_blob_->Data()) + n * in_image, cols);
    float* top = static_cast<float*>(top_blob_->Data()) + n * out_image;
    // The loops below only add, so whatever an earlier run left in the output has to be cleared
    // first.
    std::fill(top, top + out_image, 0.0f);
    for (std::int32_t y = 0; y < in_h; ++y) {
      for (std::int32_t x = 0; x < in_w; ++x) {
        const float* col = cols + (static_cast<std::int64_t>(y) * in_w + x) * k_out;
        for (std::int32_t o = 0; o < num_output_; ++o) {
          for (std::int32_t r = 0; r < kernel_h_; ++r) {
            // With stride 2 and pad 1, input row 0 starts at output row -1, so its first patch row
            // is cut off; input row 3 with kernel 3 lands on rows 5, 6 and 7. Parts outside the
            // output are dropped, which is how the pad takes effect.
            const std::int32_t oy = y * stride_h_ - pad_h_ + r;
            if (oy < 0 || oy >= out_h) continue;
            for (std::int32_t s = 0; s < kernel_w_; ++s) {
              const std::int32_t ox = x * stride_w_ - pad_w_ + s;
              if (ox < 0 || ox >= out_w) continue;
              top[(static_cast<std::int64_t>(oy) * out_w + ox) * num_output_ + o] +=
                  col[static_cast<std::int64_t>(o) * kk + r * kernel_w_ + s];
            }
          }
        }
      }
    }
    for (std::int64_t i = 0; i < out_image; ++i) {
      // Channels are the innermost axis, so the remainder is the output channel. This runs after
      // all patches of the image are in; clamping earlier would cut negative parts that later
      // patches might offset.
      float v = top[i] + bias[i % num_output_];
      if (relu_ != 0 && v < 0.0f) v = 0.0f;
      top[i] = v;
    }
  }
  return kOk;
}

std::int32_t ConvTranspose2dLayer::OutputBytes() { return top_blob_->ByteSize(); }

void ConvTranspose2dLayer::SetOutputData(void* data) { top_blob_->SetDataPointer(data); }

void ConvTranspose2dLayer::SetScratchData(void* data) { columns_blob_->SetDataPointer(data); }

// Reports only the first rule that fails and returns no status, so it does not stop the layer. The
// rules are narrower than the arithmetic above, which treats height and width separately and takes
// other strides.
void ConvTranspose2dLayer::CheckParam() {
  struct Rule {
    bool holds;
    const char* text;
  };
  const Rule rules[] = {
      {top_type_ == 4 && weight_type_ == 4, "top_type_ == 4 && weight_type_ == 4"},
      {kernel_w_ == kernel_h_, "kernel_w_ == kernel_h_"},
      {pad_h_ == pad_w_, "pad_h_ == pad_w_"},
      {out_pad_h_ == out_pad_w_, "out_pad_h_ == out_pad_w_"},
      {stride_h_ == stride_w_, "stride_h_ == stride_w_"},
      {stride_h_ == 2, "stride_h_ == 2"},
  };
  for (const Rule& r : rules) {
    if (r.holds) continue;
    Diag(kDiagError, "%s parameters error in %s", layer_name_.c_str(), r.text);
    return;
  }
}

}  // namespace ferrolin
