/*
 * Loads one kernel and one bias per channel, keeps both as floats, and slides the dilated window
 * over a channel-last float bottom. ParseParam must run first, because LoadWeights needs its
 * names, sizes and stored types. LoadWeights then binds the bottom and fills the weight and bias
 * blobs. Setup refuses to work without those two, sizes the top and publishes it in the store.
 * Forward reads the window extents that Setup left behind, so the order is parse, load, set up,
 * run.
 */
#include "ferrolin/layers/dilation_separable_convolution_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {
namespace {

// A raw stored integer of `bytes` bytes (4, 2 or 1) at p.
std::int64_t ReadRawInt(const std::uint8_t* p, std::int32_t bytes) {
  // The bytes go through memcpy because p may be unaligned, for example when a 4-byte bias record
  // follows an odd number of 1-byte weights.
  if (bytes == 4) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  if (bytes == 2) {
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  // The signed cast keeps the sign when the byte widens: 0xFE comes back as -2, not 254.
  return static_cast<std::int8_t>(*p);
}

// An integer bias moved from its fraction length to the accumulator's by s
// bits: left shifts exact, right shifts rounding half up.
float AlignBias(std::int64_t v, std::int32_t s) {
  if (s > 0) return static_cast<float>(std::ldexp(static_cast<double>(v), s));
  if (s == 0) return static_cast<float>(v);
  if (s <= -63) return v < 0 ? -1.0f : 0.0f;
  // Adding half a unit before the arithmetic shift sends ties upward. With s = -2, half is 2, so 6
  // (1.5 units) becomes 8 >> 2 = 2, and -6 becomes -4 >> 2 = -1.
  const std::int64_t half = std::int64_t{1} << (-s - 1);
  return static_cast<float>((v + half) >> -s);
}

}  // namespace

// The bias blob exists from construction on, while the weight blob stays null until LoadWeights.
// Setup and Forward use that null to detect that no weights were loaded.
DilationSeparableConvolutionLayer::DilationSeparableConvolutionLayer()
    : SingleInputLayer(BindMessage::kPlain), bias_blob_(new Blob()) {
  top_type_ = 4;
  top_fl_ = 0;
}

// The layer owns both parameter blobs. Deleting a weight blob that was never loaded is a harmless
// delete of null.
DilationSeparableConvolutionLayer::~DilationSeparableConvolutionLayer() {
  delete weight_blob_;
  delete bias_blob_;
}

Status DilationSeparableConvolutionLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string type;
  reader.Word(&type);
  reader.Word(&layer_name_);
  std::int32_t bias = 0, relu = 0;
  // The order of this list is the order of the integers on the line, so moving an entry shifts the
  // meaning of the rest. bias and relu go through locals because their members are single bytes
  // and the reader fills 32-bit integers.
  for (std::int32_t* v :
       {&num_kernel_, &kernel_h_, &kernel_w_, &dilation_h_, &dilation_w_, &stride_h_, &stride_w_,
        &pad_h_, &pad_w_, &bias, &relu, &stored_weight_type_, &weight_fl_, &stored_bias_type_,
        &bias_fl_, &declared_top_type_, &top_fl_}) {
    reader.Int(v);
  }
  bias_term_ = bias != 0 ? 1 : 0;
  relu_ = relu != 0 ? 1 : 0;
  reader.Word(&bottom_blob_name_);
  reader.Word(&top_blob_name_);
  // The working types are fixed at float whatever the line says; the types of the records are kept
  // apart in the stored_ fields, which drive decoding and rescaling.
  weight_type_ = 4;
  bias_type_ = 4;
  top_type_ = 4;
  top_blob_->SetConvertedElemSize(declared_top_type_);
  return kOk;
}

// Reads the weight record and, right behind it, the optional bias record. consumed stays 0 on
// every failure and is set only at the end, so a caller never advances past a half-read layer.
Status DilationSeparableConvolutionLayer::LoadWeights(WeightView weights, std::int64_t* consumed,
                                                      const StoreHolder& store) {
  *consumed = 0;
  bottom_blob_ = store->GetBlob(bottom_blob_name_ + "_output");
  if (bottom_blob_ == nullptr) {
    Diag(kDiagError, "dilation bottom error name = %s", bottom_blob_name_.c_str());
    return kNotFound;
  }
  // The bottom's fraction length is taken here because aligning the bias below already needs it,
  // and Forward uses the same value again.
  bottom_fl_ = bottom_blob_->Fl();
  bottom_type_ = bottom_blob_->DataType();
  const auto known = [](std::int32_t t) { return t == 1 || t == 2 || t == 4; };
  // Float weights take a float bias: integer bytes copied into floats would
  // be read as garbage.
  if (!known(stored_weight_type_) || (bias_term_ != 0 && !known(stored_bias_type_)) ||
      (bias_term_ != 0 && stored_weight_type_ == 4 && stored_bias_type_ != 4)) {
    Diag(kDiagError, "%s reads weights of type 1, 2 or 4 and a float bias with float weights",
         layer_name_.c_str());
    return kTypeMismatch;
  }
  if (num_kernel_ < 1 || kernel_h_ < 1 || kernel_w_ < 1) {
    Diag(kDiagError, "%s needs kernels of at least 1", layer_name_.c_str());
    return kSizeMismatch;
  }
  const std::int64_t count = CheckedProduct({num_kernel_, kernel_h_, kernel_w_});
  // The limit keeps count * 4, the byte size as floats, within a 32-bit integer, and makes the
  // narrowing cast of count below lossless.
  if (count < 0 || count > INT32_MAX / 4) {
    NoteFailure("%d kernels of %d x %d are more weights than a blob can hold", num_kernel_,
                kernel_h_, kernel_w_);
    return kSizeMismatch;
  }
  // Dropping the former blob lets LoadWeights run again without leaking it.
  delete weight_blob_;
  weight_blob_ = new Blob();
  weight_blob_->SetName(layer_name_ + "_weight_blob");
  Status status =
      weight_blob_->AllocateZero(num_kernel_, kernel_h_, kernel_w_, 1, 4, weight_fl_, 4, 0);
  if (status != kOk) return status;
  Blob decoded;
  const void* values = store->LoadWeightBlob(&decoded, weights, static_cast<std::int32_t>(count),
                                             stored_weight_type_, &status);
  if (values == nullptr) return status != kOk ? status : kMemoryMissing;
  // The delivered type may differ from the stored one, and it serves as element width too, so the
  // loop below steps by it. Integers become floats at face value; their fraction length is only
  // accounted for in Forward.
  const std::int32_t delivered = store->DecodedType(weights, stored_weight_type_);
  float* w = weight_blob_->DataAs<float>();
  const auto* raw = static_cast<const std::uint8_t*>(values);
  if (delivered == 4) {
    std::memcpy(w, raw, static_cast<size_t>(count) * 4);
  } else {
    for (std::int64_t i = 0; i < count; ++i) {
      w[i] = static_cast<float>(ReadRawInt(raw + i * delivered, delivered));
    }
  }

  bias_blob_->SetName(layer_name_ + "_bias_blob");
  // The blob is allocated and zeroed even when the line has no bias, so Forward can add bias[k]
  // without a test.
  status = bias_blob_->AllocateZero(num_kernel_, 1, 1, 1, 4, bias_fl_, 4, 0);
  if (status != kOk) return status;
  // This is the record's length in the stream, which fixes where the bias starts and how much is
  // consumed.
  const std::int64_t stored = store->StoredSize(weights, count, stored_weight_type_);
  if (stored < 0) {
    NoteFailure("the weight record of %lld values (data type %d) is corrupt or runs past the %zu "
                "bytes left",
                static_cast<long long>(count), stored_weight_type_, weights.size());
    return kSizeMismatch;
  }
  const std::int64_t bias_bytes =
      bias_term_ != 0 ? static_cast<std::int64_t>(num_kernel_) * stored_bias_type_ : 0;
  if (stored + bias_bytes > static_cast<std::int64_t>(weights.size())) {
    Diag(kDiagError, "%s bias record does not fit in the weights", layer_name_.c_str());
    return kSizeMismatch;
  }
  if (bias_term_ != 0) {
    const std::uint8_t* p = weights.data() + stored;
    float* bias = bias_blob_->DataAs<float>();
    if (stored_weight_type_ == 4) {
      std::memcpy(bias, p, static_cast<size_t>(bias_bytes));
    } else {
      // A product of weight and input carries weight_fl_ + bottom_fl_ fraction bits, and the bias
      // must match before it is added. With 7, 4 and a bias length of 9, s is 2, and a stored bias
      // of 3 becomes 12.
      const std::int32_t s = FlDifference(std::int64_t{weight_fl_} + bottom_fl_ - bias_fl_);
      for (std::int32_t k = 0; k < num_kernel_; ++k) {
        bias[k] = AlignBias(ReadRawInt(p + k * stored_bias_type_, stored_bias_type_), s);
      }
    }
  }
  *consumed = stored + bias_bytes;
  return kOk;
}

Status DilationSeparableConvolutionLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr || weight_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  channel_in_ = b.Channel();
  // Each channel is filtered by its own kernel, so the two counts must agree; Forward indexes
  // weights and bias by input channel.
  if (num_kernel_ != channel_in_) {
    Diag(kDiagError, "dilation input!=output");
    return kSizeMismatch;
  }
  if (stride_h_ < 1 || stride_w_ < 1 || dilation_h_ < 1 || dilation_w_ < 1) {
    Diag(kDiagError, "%s needs strides and dilations of at least 1", layer_name_.c_str());
    return kSizeMismatch;
  }
  // The ordinary dilated window: kernel taps spaced by the dilation.
  const std::int64_t eh = (static_cast<std::int64_t>(kernel_h_) - 1) * dilation_h_ + 1;
  // A kernel of 3 with dilation 2 spans (3 - 1) * 2 + 1 = 5 pixels.
  const std::int64_t ew = (static_cast<std::int64_t>(kernel_w_) - 1) * dilation_w_ + 1;
  // Height 10, padding 1, extent 5 and stride 2 give (12 - 5) / 2 + 1 = 4 rows. The sums are
  // 64-bit so that large paddings don't overflow.
  const std::int64_t oh = (b.Height() + 2 * static_cast<std::int64_t>(pad_h_) - eh) / stride_h_ + 1;
  const std::int64_t ow = (b.Width() + 2 * static_cast<std::int64_t>(pad_w_) - ew) / stride_w_ + 1;
  // The padded size is compared with the extent directly because division truncates toward zero: a
  // window one row too tall with stride 2 gives -1 / 2 + 1 = 1 and would pass the oh < 1 test.
  if (eh > INT32_MAX || ew > INT32_MAX || b.Height() + 2 * static_cast<std::int64_t>(pad_h_) < eh ||
      b.Width() + 2 * static_cast<std::int64_t>(pad_w_) < ew || oh < 1 || ow < 1 ||
      oh > INT32_MAX || ow > INT32_MAX) {
    Diag(kDiagError, "%s window does not fit the bottom", layer_name_.c_str());
    return kSizeMismatch;
  }
  extent_h_ = static_cast<std::int32_t>(eh);
  extent_w_ = static_cast<std::int32_t>(ew);
  top_blob_->Reshape(b.Num(), static_cast<std::int32_t>(oh), static_cast<std::int32_t>(ow),
                     num_kernel_, top_type_, top_fl_, 4, 0);
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  return kOk;
}

Status DilationSeparableConvolutionLayer::Forward() {
  if (bottom_blob_ == nullptr || weight_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  if (b.DataType() != 4) {
    Diag(kDiagError, "DilationLayer: not implemented");
    return kTypeMismatch;
  }
  Blob& t = *top_blob_;
  // Catches a bottom whose channels or batch size changed after Setup, which would put the weight
  // and output offsets out of step.
  if (b.Channel() != channel_in_ || t.Num() != b.Num()) return kSizeMismatch;
  if (t.Count() == 0) return kOk;
  if (b.Data() == nullptr || t.Data() == nullptr) return kMemoryMissing;
  const std::int32_t c = channel_in_, h = b.Height(), w = b.Width();
  const std::int32_t oh = t.Height(), ow = t.Width();
  // g is the shift from the accumulator's fraction length to the top's: 5 - 7 - 4 = -6 makes scale
  // 1/64.
  const std::int32_t g = FlDifference(std::int64_t{top_fl_} - weight_fl_ - bottom_fl_);
  const float scale = Pow2(g), offset = Pow2(g + 1);
  const bool rescale = stored_weight_type_ != 4;
  const float* weights = weight_blob_->DataAs<const float>();
  const float* bias = bias_blob_->DataAs<const float>();
  const std::int64_t in_item = static_cast<std::int64_t>(h) * w * c;
  const std::int64_t out_item = static_cast<std::int64_t>(oh) * ow * c;
  for (std::int32_t n = 0; n < b.Num(); ++n) {
    const float* in = b.DataAs<const float>() + n * in_item;
    float* out_item_data = t.DataAs<float>() + n * out_item;
    for (std::int32_t oy = 0; oy < oh; ++oy) {
      const std::int64_t y0 = static_cast<std::int64_t>(oy) * stride_h_ - pad_h_;
      for (std::int32_t ox = 0; ox < ow; ++ox) {
        const std::int64_t x0 = static_cast<std::int64_t>(ox) * stride_w_ - pad_w_;
        float* out = out_item_data + (static_cast<std::int64_t>(oy) * ow + ox) * c;
        // The taps accumulate into the output itself, so results of an earlier run must be cleared
        // first.
        std::fill(out, out + c, 0.0f);
        std::int64_t tap = 0;
        for (std::int64_t y = y0; y < y0 + extent_h_; y += dilation_h_) {
          // tap advances in the loop header so that the continue below still counts a skipped
          // position; otherwise later pixels would meet the wrong weights.
          for (std::int64_t x = x0; x < x0 + extent_w_; x += dilation_w_, ++tap) {
            // Positions outside the image add nothing, which amounts to zero padding.
            if (y < 0 || y >= h || x < 0 || x >= w) continue;
            const float* src = in + (y * w + x) * c;
            // Weights are stored tap by tap with channels innermost, like the pixels: with 3
            // channels, tap 4 of channel 2 is at 4 * 3 + 2 = 14.
            const float* wt = weights + tap * c;
            for (std::int32_t k = 0; k < c; ++k) out[k] += src[k] * wt[k];
          }
        }
        for (std::int32_t k = 0; k < c; ++k) {
          float v = out[k] + bias[k];
          if (rescale) v = (v + offset) * scale;
          if (relu_ != 0 && v < 0.0f) v = 0.0f;
          out[k] = v;
        }
      }
    }
  }
  return kOk;
}

// Only reports and stops nothing. It is stricter than Setup: unequal height and width settings are
// reported although Forward can run them. As ParseParam sets the weight and top types to 4, the
// chain of equal types holds only for a float bottom.
void DilationSeparableConvolutionLayer::CheckParam() {
  const auto known = [](std::int32_t t) { return t == 1 || t == 2 || t == 4; };
  const bool ok = num_kernel_ != 0 && kernel_h_ != 0 && stride_h_ != 0 && dilation_h_ != 0 &&
                  kernel_h_ == kernel_w_ && stride_h_ == stride_w_ && pad_h_ == pad_w_ &&
                  dilation_h_ == dilation_w_ && known(bias_type_) && known(weight_type_) &&
                  known(top_type_) && known(bottom_type_) && weight_type_ == top_type_ &&
                  top_type_ == bottom_type_ && !layer_name_.empty() && !bottom_blob_name_.empty() &&
                  !top_blob_name_.empty();
  if (ok) return;
  Diag(kDiagError, "%s parameters error.", layer_name_.c_str());
  Diag(kDiagError,
       "num_kernel = %d, kernel = %d, stride = %d, pad = %d, bias = %d, weight = %d, top = %d, "
       "bottom = %d",
       num_kernel_, kernel_h_, stride_h_, pad_h_, bias_type_, weight_type_, top_type_,
       bottom_type_);
}

}  // namespace ferrolin
