/*
 * Convolves rows that arrive in pieces by putting the rows kept in history_ in front of the new
 * ones, emitting each window that is complete and keeping the tail for the next call. ParseParam
 * reads the geometry, LoadWeights binds the bottom, lays out the weights for the chosen kernel and
 * starts the history, Setup publishes the top, and Forward does the rest. Forward sets out_h_ and
 * out_w_ before it calls BuildColumns or GroupedConvolution, which both read them. The history
 * must be updated last, since both ways of computing still read the old rows.
 */
#include "ferrolin/layers/conv2d_streaming_layer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/gemm/gemm_kernels.h"
#include "ferrolin/op/gemm/weight_layout.h"

namespace ferrolin {
namespace {

// Rows or columns a dilated window spans: kernel 3 with dilation 2 covers (3 - 1) * 2 + 1 = 5. It
// is computed in 64 bits so CheckShape can compare an oversized span with INT32_MAX before
// anything narrows it.
std::int64_t Extent(std::int32_t kernel, std::int32_t dilation) {
  return (static_cast<std::int64_t>(kernel) - 1) * dilation + 1;
}

}  // namespace

// Until LoadWeights picks a kernel for a single group, kernel_ is a stub that reports and writes
// no output. Several groups never call it.
Conv2dStreamingLayer::Conv2dStreamingLayer()
    : SingleInputLayer(BindMessage::kNamed),
      tmp_blob_(std::make_unique<Blob>()),
      kernel_([](const float*, float*, const float*, const float*, std::int32_t, std::int32_t,
                 std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                 std::int32_t) { Diag(kDiagError, " NOT_IMPLEMENTED"); }) {
  top_type_ = 0;
  top_fl_ = 0;
}

// The store is given these pointers too, but the layer frees them. Deleting is harmless if
// LoadWeights never ran, as both start null.
Conv2dStreamingLayer::~Conv2dStreamingLayer() {
  delete weight_blob_;
  delete bias_blob_;
}

Status Conv2dStreamingLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  reader.NextWord();
  layer_name_ = reader.NextWord();
  std::int32_t bias = 0, relu = 0;
  // The list follows the order of the line. Bias and relu go through int locals because their
  // members are single bytes; any non-zero value becomes 1.
  for (std::int32_t* v :
       {&group_,    &channel_in_, &channel_out_, &kernel_h_,    &kernel_w_,  &stride_h_,
        &stride_w_, &dilation_h_, &dilation_w_,  &ph_begin_,    &ph_end_,    &pw_begin_,
        &pw_end_,   &bias,        &relu,         &weight_type_, &weight_fl_, &bias_type_,
        &bias_fl_,  &top_type_,   &top_fl_}) {
    *v = reader.NextInt();
  }
  has_bias_ = bias != 0 ? 1 : 0;
  relu_ = relu != 0 ? 1 : 0;
  bottom_blob_name_ = reader.NextWord();
  top_blob_name_ = reader.NextWord();
  SetNeedMoreInput(false);
  // Rounds the window up to a multiple of 4: a 3x3 kernel over 3 channels has 27 values and gets a
  // row of 28. The bound keeps r + 3 within 32 bits, and -1 marks several groups or an unusable
  // product. This value is provisional, because LoadWeights computes it again from the bottom's
  // real channel count.
  const std::int64_t r = CheckedProduct({kernel_h_, kernel_w_, channel_in_});
  row_length_ =
      group_ == 1 && r > 0 && r < INT32_MAX - 3 ? static_cast<std::int32_t>((r + 3) / 4 * 4) : -1;
  return kOk;
}

Status Conv2dStreamingLayer::CheckShape() const {
  // The order matters: group_ is tested before it divides, and the kernel and dilation before
  // Extent uses them. The trailing height pad is not tested here; CheckParam reports it.
  const bool ok = group_ >= 1 && channel_in_ >= 1 && channel_out_ >= 1 &&
                  channel_in_ % group_ == 0 && channel_out_ % group_ == 0 && kernel_h_ >= 1 &&
                  kernel_w_ >= 1 && stride_h_ >= 1 && stride_w_ >= 1 && dilation_h_ >= 1 &&
                  dilation_w_ >= 1 && ph_begin_ >= 0 && pw_begin_ >= 0 && pw_end_ >= 0 &&
                  Extent(kernel_h_, dilation_h_) < INT32_MAX &&
                  Extent(kernel_w_, dilation_w_) < INT32_MAX;
  if (!ok) {
    Diag(kDiagError, "%s has a kernel, stride, dilation, group or pad no window can use",
         layer_name_.c_str());
    return kSizeMismatch;
  }
  // With a window of 3 rows and stride 4, one output from 3 rows would leave 3 - 4 = -1 rows to
  // keep in Forward. Refusing such strides keeps that count at zero or more.
  if (stride_h_ > Extent(kernel_h_, dilation_h_)) {
    Diag(kDiagError, "%s stride height above the window would skip stream rows",
         layer_name_.c_str());
    return kSizeMismatch;
  }
  return kOk;
}

// Begins a new stream shaped like b, dropping the rows held so far. LoadWeights calls it once the
// weights are in place, and Forward calls it when the bottom no longer fits the history.
Status Conv2dStreamingLayer::StartHistory(const Blob& b) {
  const std::int64_t rows =
      std::max<std::int64_t>(static_cast<std::int64_t>(ph_begin_) + b.Height(),
                             static_cast<std::int64_t>(kernel_h_) - stride_h_ + 1);
  if (rows > INT32_MAX) return kSizeMismatch;
  tmp_blob_->SetName(layer_name_ + "_tmp_blob");
  return history_.Start(layer_name_ + "_res_blob", b.Num(), static_cast<std::int32_t>(rows),
                        b.Width(), b.Channel(), b.DataType(), b.Fl(), ph_begin_);
}

Status Conv2dStreamingLayer::LoadWeights(WeightView weights, std::int64_t* consumed,
                                         const StoreHolder& store) {
  bottom_blob_ = store->GetBlob(bottom_blob_name_ + "_output");
  if (bottom_blob_ == nullptr) {
    Diag(kDiagError, "%s can not find layer name = %s !!!", layer_name_.c_str(),
         bottom_blob_name_.c_str());
    return kNotFound;
  }
  *consumed = 0;
  const Blob& b = *bottom_blob_;
  // The bottom's channel count replaces the one on the line, and all sizes below are built on it.
  channel_in_ = b.Channel();
  bottom_type_ = b.DataType();
  bottom_fl_ = b.Fl();
  // The gathering and the kernels compute in float; other bytes would be
  // read as floats.
  if (bottom_type_ != 4 || weight_type_ != 4 || top_type_ != 4 ||
      (has_bias_ != 0 && bias_type_ != 4)) {
    Diag(kDiagError, "%s computes on float bottoms, weights, biases and tops only",
         layer_name_.c_str());
    return kTypeMismatch;
  }
  Status status = CheckShape();
  if (status != kOk) return status;
  const std::int64_t taps = static_cast<std::int64_t>(kernel_h_) * kernel_w_;
  // For a 3x3 kernel, 8 inputs, 16 outputs and 2 groups, per_out is 9 * 4 = 36, count is 576 and
  // row is 72. The limits below keep the byte size of all weights, and of one padded row, within
  // 32 bits.
  const std::int64_t per_out = CheckedProduct({taps, channel_in_ / group_});
  const std::int64_t count = CheckedProduct({per_out, channel_out_});
  const std::int64_t row = CheckedProduct({taps, channel_in_});
  if (count < 0 || count > INT32_MAX / 4 || row < 0 || row > INT32_MAX / 8) {
    NoteFailure("%d x %d kernels from %d to %d channels in %d groups are more weights than a "
                "blob can hold",
                kernel_h_, kernel_w_, channel_in_, channel_out_, group_);
    return kSizeMismatch;
  }
  row_length_ = group_ == 1 ? static_cast<std::int32_t>((taps * channel_in_ + 3) / 4 * 4) : -1;

  // Loading again frees the former blob, so a pointer taken from it earlier does not survive. The
  // new one is registered before it is filled and stays registered if a later step fails.
  delete weight_blob_;
  weight_blob_ = new Blob();
  weight_blob_->SetName(layer_name_ + "_weight_blob");
  store->SetWeightBlob(weight_blob_->Name(), weight_blob_);
  // Declared at this level so that it lives as long as w, which may point into it.
  Blob decoded;
  const void* values = store->LoadWeightBlob(&decoded, weights, static_cast<std::int32_t>(count),
                                             weight_type_, &status);
  if (values == nullptr) return status != kOk ? status : kMemoryMissing;
  const auto* w = static_cast<const float*>(values);
  if (group_ == 1) {
    status = weight_blob_->AllocateZero(channel_out_, 1, 1, row_length_, 4, weight_fl_, 4, 0);
    if (status != kOk) return status;
    // The record holds per_out floats for each output with no gap, while the kernels step by
    // row_length_. With 27 values in rows of 28, output 2 moves from offset 54 to offset 56. The
    // zero at the end of each row meets the zero BuildColumns writes there.
    std::vector<float> rows(static_cast<size_t>(channel_out_) * row_length_, 0.0f);
    for (std::int32_t n = 0; n < channel_out_; ++n) {
      std::memcpy(rows.data() + static_cast<std::int64_t>(n) * row_length_, w + n * per_out,
                  static_cast<size_t>(per_out) * 4);
    }
    // Stays in use for output counts such as 5, 6 or 7, which no branch below covers. Layout and
    // function are chosen together: only the AVX function gets packed panels, and the others get
    // plain rows.
    GemmFn fn = &inner_product_generic;
    if (CpuHasAvxFma() && channel_out_ % 4 == 0) {
      // The panel kernels read the weights k-major in panels of 16, 8, 4.
      pack_weight_panels_float(weight_blob_->DataAs<float>(), rows.data(), 16, channel_out_,
                               row_length_, 1);
      fn = &gemm_float_avx_dispatch;
    } else {
      std::memcpy(weight_blob_->Data(), rows.data(), rows.size() * 4);
      if (channel_out_ % 4 == 0) {
        fn = &inner_product_n4_sse;
      } else if (channel_out_ == 3) {
        fn = &inner_product_n3_sse;
      } else if (channel_out_ == 2) {
        fn = &inner_product_n2_sse;
      } else if (channel_out_ == 1) {
        fn = &inner_product_n1_sse;
      }
    }
    kernel_ = AsGemmKernel(fn);
  } else {
    // Several groups keep the order of the record: output channel, kernel row, kernel column, then
    // input channel within the group. GroupedConvolution computes its weight index from this
    // order.
    status = weight_blob_->AllocateZero(channel_out_, kernel_h_, kernel_w_, channel_in_ / group_, 4,
                                        weight_fl_, 4, 0);
    if (status != kOk) return status;
    std::memcpy(weight_blob_->Data(), w, static_cast<size_t>(count) * 4);
  }

  delete bias_blob_;
  bias_blob_ = new Blob();
  bias_blob_->SetName(layer_name_ + "_bias_blob");
  store->SetWeightBlob(bias_blob_->Name(), bias_blob_);
  // Allocated and zeroed even when the line has no bias, because Forward passes this blob to the
  // kernel in either case.
  status = bias_blob_->AllocateZero(1, 1, 1, channel_out_, 4, bias_fl_, 4, 0);
  if (status != kOk) return status;
  // The bias starts right behind the weight record, so the size of the record is needed to find
  // it.
  const std::int64_t stored = store->StoredSize(weights, count, weight_type_);
  if (stored < 0) {
    NoteFailure("the weight record of %lld values (data type %d) is corrupt or runs past the %zu "
                "bytes left",
                static_cast<long long>(count), weight_type_, weights.size());
    return kSizeMismatch;
  }
  // A weight record of 2304 bytes with 16 biased outputs needs 2304 + 64 = 2368 bytes. The bias is
  // copied as raw floats with no decoding, which is why the size is tested first and why its type
  // had to be 4.
  const std::int64_t bias_bytes = has_bias_ != 0 ? static_cast<std::int64_t>(channel_out_) * 4 : 0;
  if (stored + bias_bytes > static_cast<std::int64_t>(weights.size())) {
    Diag(kDiagError, "%s bias record does not fit in the weights", layer_name_.c_str());
    return kSizeMismatch;
  }
  if (bias_bytes > 0) {
    std::memcpy(bias_blob_->Data(), weights.data() + stored, static_cast<size_t>(bias_bytes));
  }
  *consumed = stored + bias_bytes;
  return StartHistory(b);
}

// Counts the windows that fit in the held rows plus h new ones. With 2 held, 4 new, a window of 3
// and stride 2 that is (6 - 3) / 2 + 1 = 2. The leading zero rows are part of the history, so they
// are not added here, and the trailing pad has no part in the count.
std::int32_t Conv2dStreamingLayer::OutputRows(std::int32_t h) const {
  const std::int64_t t = static_cast<std::int64_t>(history_.Held()) + h;
  const std::int64_t e = Extent(kernel_h_, dilation_h_);
  return t < e ? 0 : static_cast<std::int32_t>((t - e) / stride_h_ + 1);
}

// Each call brings full rows, so both width pads count at once: width 80 with pads 1 and 1, a
// window of 3 and stride 2 gives (82 - 3) / 2 + 1 = 40.
std::int32_t Conv2dStreamingLayer::OutputCols(std::int32_t w) const {
  const std::int64_t u = static_cast<std::int64_t>(w) + pw_begin_ + pw_end_;
  const std::int64_t e = Extent(kernel_w_, dilation_w_);
  return u < e ? 0 : static_cast<std::int32_t>((u - e) / stride_w_ + 1);
}

Status Conv2dStreamingLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr || weight_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  // At least one row is allocated even if the first call would emit none; Forward fits the top to
  // the real count each time.
  const Status status =
      top_blob_->AllocateZero(b.Num(), std::max(OutputRows(b.Height()), 1), OutputCols(b.Width()),
                              channel_out_, 4, top_fl_, b.NumDims(), 0);
  if (status != kOk) return status;
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  return kOk;
}

// Writes one row of row_length_ floats for each output pixel, batch item after batch item, ordered
// by kernel row, kernel column and channel like the weights. Forward must have set out_h_ from the
// current history, since that is what keeps r inside the held and new rows.
void Conv2dStreamingLayer::BuildColumns(const Blob& b, float* columns) const {
  const std::int32_t held = history_.Held();
  const std::int32_t w = b.Width(), c = channel_in_;
  const std::int64_t row = static_cast<std::int64_t>(w) * c;
  const Blob& past = history_.Rows();
  const auto* past_data = past.DataAs<const float>();
  const auto* in_data = b.DataAs<const float>();
  const std::int64_t taps = static_cast<std::int64_t>(kernel_h_) * kernel_w_ * c;
  float* dst = columns;
  for (std::int32_t n = 0; n < b.Num(); ++n) {
    // Items in the history lie past.Height() rows apart, which need not equal the number of rows
    // held.
    const float* past_item = past_data + static_cast<std::int64_t>(n) * past.Height() * row;
    const float* in_item = in_data + static_cast<std::int64_t>(n) * b.Height() * row;
    for (std::int32_t oy = 0; oy < out_h_; ++oy) {
      for (std::int32_t ox = 0; ox < out_w_; ++ox) {
        float* p = dst;
        for (std::int32_t ky = 0; ky < kernel_h_; ++ky) {
          // r counts from the oldest held row. With 2 rows held, r = 1 comes from the history and
          // r = 2 is the first row of the new input.
          const std::int64_t r = static_cast<std::int64_t>(oy) * stride_h_ +
                                 static_cast<std::int64_t>(ky) * dilation_h_;
          const float* src_row = r < held ? past_item + r * row : in_item + (r - held) * row;
          for (std::int32_t kx = 0; kx < kernel_w_; ++kx, p += c) {
            const std::int64_t col = static_cast<std::int64_t>(ox) * stride_w_ +
                                     static_cast<std::int64_t>(kx) * dilation_w_ - pw_begin_;
            // Only the width needs this test: columns to the left or right of the input are its
            // pad and read as zero.
            if (col >= 0 && col < w) {
              std::memcpy(p, src_row + col * c, static_cast<size_t>(c) * 4);
            } else {
              std::fill(p, p + c, 0.0f);
            }
          }
        }
        // The buffer is reused and not cleared, and a leftover NaN or infinity would spoil the sum
        // even against a zero weight.
        std::fill(dst + taps, dst + row_length_, 0.0f);
        dst += row_length_;
      }
    }
  }
}

// Handles one batch item. held_rows is the count of gathered rows, old and new together, not just
// those from the history.
void Conv2dStreamingLayer::GroupedConvolution(const float* rows, std::int32_t held_rows,
                                              float* out) const {
  const std::int32_t w = bottom_blob_->Width();
  const std::int32_t m = channel_in_ / group_, o = channel_out_ / group_;
  const std::int64_t eh = Extent(kernel_h_, dilation_h_), ew = Extent(kernel_w_, dilation_w_);
  const float* weights = weight_blob_->DataAs<const float>();
  const float* bias = bias_blob_->DataAs<const float>();
  for (std::int32_t oy = 0; oy < out_h_; ++oy) {
    for (std::int32_t ox = 0; ox < out_w_; ++ox) {
      for (std::int32_t g = 0; g < group_; ++g) {
        for (std::int32_t j = 0; j < o; ++j) {
          const std::int32_t oc = g * o + j;
          float acc = 0.0f;
          for (std::int32_t i = 0; i < m; ++i) {
            // dy and dx step through the span in units of the dilation, and dividing gives the tap
            // back: for kernel 3 and dilation 2, offsets 0, 2 and 4 are taps 0, 1 and 2.
            for (std::int64_t dy = 0; dy < eh; dy += dilation_h_) {
              const std::int64_t r = static_cast<std::int64_t>(oy) * stride_h_ + dy;
              if (r >= held_rows) continue;
              for (std::int64_t dx = 0; dx < ew; dx += dilation_w_) {
                const std::int64_t c = static_cast<std::int64_t>(ox) * stride_w_ + dx - pw_begin_;
                if (c < 0 || c >= w) continue;
                const float v = rows[(r * w + c) * channel_in_ + g * m + i];
                // For output 1, kernel row 2, column 1 and input 3, with a 3x3 kernel and m = 4,
                // the index is ((1 * 3 + 2) * 3 + 1) * 4 + 3 = 67.
                const std::int64_t wi =
                    ((static_cast<std::int64_t>(oc) * kernel_h_ + dy / dilation_h_) * kernel_w_ +
                     dx / dilation_w_) *
                        m +
                    i;
                acc += v * weights[wi];
              }
            }
          }
          if (has_bias_ != 0) acc += bias[oc];
          // Written as a negated test so that a NaN also becomes zero.
          if (relu_ != 0 && !(acc > 0.0f)) acc = 0.0f;
          out[(static_cast<std::int64_t>(oy) * out_w_ + ox) * channel_out_ + oc] = acc;
        }
      }
    }
  }
}

Status Conv2dStreamingLayer::Forward() {
  if (bottom_blob_ == nullptr || weight_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  // The bottom may have changed since LoadWeights. Type and channel count are built into the
  // weights, so a change there is an error, whereas another size is handled below.
  if (b.DataType() != 4) return kTypeMismatch;
  if (b.Channel() != channel_in_) return kSizeMismatch;
  if (b.Count() > 0 && b.Data() == nullptr) return kMemoryMissing;
  Status status = kOk;
  // Has to come before OutputRows, which counts the held rows that a restart replaces.
  if (!history_.Fits(b)) {
    status = StartHistory(b);
    if (status != kOk) return status;
  }
  const std::int32_t h = b.Height();
  out_h_ = OutputRows(h);
  out_w_ = OutputCols(b.Width());
  Blob& t = *top_blob_;
  status = FitStreamTop(&t, b.Num(), out_h_, out_w_, channel_out_, top_fl_, t.NumDims());
  if (status != kOk) return status;
  const std::int32_t rows = history_.Held() + h;
  if (out_h_ == 0) {
    // No window is complete, so nothing is computed, but control still goes on to the end, where
    // the new rows are added to the history.
    StreamingState::SetFlag(*this, 1);
  } else {
    StreamingState::SetFlag(*this, 0);
    if (group_ == 1) {
      const std::int64_t pixels = static_cast<std::int64_t>(out_h_) * out_w_;
      if (pixels > INT32_MAX) return kSizeMismatch;
      Blob& s = *tmp_blob_;
      // A buffer whose allocation failed keeps its shape but has no data.
      if (s.Num() != b.Num() || s.Height() != pixels || s.Channel() != row_length_ ||
          s.Data() == nullptr) {
        status = s.Allocate(b.Num(), static_cast<std::int32_t>(pixels), 1, row_length_, 4,
                            bottom_fl_, 4, 0);
        if (status != kOk) return status;
      }
      // There are no pixels when the padded width is smaller than the window. Otherwise all batch
      // items go through the kernel in one product, as BuildColumns puts them one behind the
      // other.
      if (pixels > 0) {
        BuildColumns(b, s.DataAs<float>());
        kernel_(s.DataAs<const float>(), t.DataAs<float>(), weight_blob_->DataAs<const float>(),
                bias_blob_->DataAs<const float>(), 1, relu_,
                static_cast<std::int32_t>(b.Num() * pixels), row_length_, channel_out_, 0, 0, 0);
      }
    } else {
      Blob& s = *tmp_blob_;
      if (s.Num() != b.Num() || s.Height() != rows || s.Width() != b.Width() ||
          s.Channel() != channel_in_ || (s.ByteSize() > 0 && s.Data() == nullptr)) {
        status = s.Allocate(b.Num(), rows, b.Width(), channel_in_, 4, bottom_fl_, 4, 0);
        if (status != kOk) return status;
      }
      // The direct loop needs the old and new rows in one piece, so they are joined first;
      // BuildColumns avoids this copy by choosing the source row by row.
      history_.Gather(b, h, s.Data());
      const std::int64_t in_item = static_cast<std::int64_t>(rows) * b.Width() * channel_in_;
      const std::int64_t out_item = static_cast<std::int64_t>(out_h_) * out_w_ * channel_out_;
      for (std::int32_t n = 0; n < b.Num(); ++n) {
        GroupedConvolution(s.DataAs<const float>() + n * in_item, rows,
                           t.DataAs<float>() + n * out_item);
      }
    }
  }
  // The next window starts at row out_h_ * stride_h_, and everything from there on stays. From 6
  // rows with a window of 3 and stride 1, 4 rows come out and the last 2 are kept. If nothing was
  // emitted, all rows stay and need equals keep.
  const std::int32_t keep = rows - out_h_ * stride_h_;
  const std::int64_t need =
      out_h_ > 0 ? Extent(kernel_h_, dilation_h_) - stride_h_ + 1 : static_cast<std::int64_t>(keep);
  return history_.Keep(b, h, keep, static_cast<std::int32_t>(need));
}

// Reports the first broken rule and changes nothing. A trailing height pad is refused because the
// stream has no last row after which Forward could add it.
void Conv2dStreamingLayer::CheckParam() {
  if (top_type_ != 4 || weight_type_ != 4) {
    Diag(kDiagError, "%s parameters error in %s", layer_name_.c_str(),
         "top_type_ == 4 && weight_type_ == 4");
  } else if (ph_end_ != 0) {
    Diag(kDiagError, "%s parameters error in %s", layer_name_.c_str(), "ph_end_ == 0");
  }
}

// Weights, kernel and top are left alone, so Forward can follow at once without loading again.
void Conv2dStreamingLayer::ResetState() {
  history_.Restart();
  SetNeedMoreInput(false);
}

}  // namespace ferrolin
