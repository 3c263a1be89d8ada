/*
 * Runs a gated recurrent cell over every sequence of a float batch and writes the hidden vector of
 * each step to the top. ParseParam fixes the hidden size and gate function, LoadWeights binds the
 * bottom and reads the weights that depend on both, Setup sizes the top, the gate scratch and the
 * states, and Forward uses all of these without allocating. The calls must come in that order.
 * Between Forwards of a one-direction layer state_ persists until ResetState, or a Setup with
 * another batch size, zeroes it.
 */
#include "ferrolin/layers/lstm_layer.h"

#include <algorithm>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/layers/recurrent_bottom.h"

namespace ferrolin {

Status LstmLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string word;
  reader.Word(&word);
  reader.Word(&layer_name_);
  reader.Int(&hidden_size_);
  std::int32_t flag = 0;
  // Only 1 counts as set. The flag does not alter the weight layout: LoadWeights reads bias rows
  // either way, and CheckParam reports a line without the flag.
  if (reader.Int(&flag)) use_bias_ = flag == 1;
  // The word is checked; the cell keeps tanh whatever it says.
  VecActivation unused = nullptr;
  if (reader.Word(&word)) ReadCandidateActivation(word, &activation_, &unused);
  // Any other word leaves the function pointer as it was, null on a fresh layer, which ParamsOk
  // then refuses.
  if (reader.Word(&word)) {
    if (word == "sigmoid") {
      hidden_activation_ = kSigmoid;
      hidden_activation_func_ = &SigmoidInPlace;
    } else if (word == "hard_sigmoid") {
      hidden_activation_ = kHardSigmoid;
      hidden_activation_func_ = &HardSigmoidInPlace;
    }
  }
  if (reader.Int(&flag)) bidirectional_ = flag == 1;
  // All eight are read, though only two are used, because the blob names follow them on the line.
  for (std::int32_t& f : fields_) reader.Int(&f);
  top_type_ = fields_[2];
  top_fl_ = fields_[3];
  reader.Word(&bottom_blob_name_);
  reader.Word(&top_blob_name_);
  return kOk;
}

// Width must be 1 because Forward takes each step as one row of input_size_ channel values.
// LoadWeights asks for the report; Setup passes false and hands the result to
// CheckRecurrentBottom.
bool LstmLayer::ParamsOk(bool report) {
  const bool width = bottom_blob_ != nullptr && bottom_blob_->Width() == 1;
  const bool ok = hidden_size_ > 0 && activation_ != 0 && hidden_activation_func_ != nullptr && width;
  if (!ok && report) {
    ReportParamChecks(layer_name_,
                      {{hidden_size_ > 0, "hidden_size_ > 0"},
                       {activation_ == kTanh || activation_ == kRelu,
                        "(activation_ == TANH) || (activation_ == RELU)"},
                       {hidden_activation_func_ != nullptr,
                        "(hidden_activation_ == SIGMOID) || (hidden_activation_ == HARD_SIGMOID)"},
                       {width, "bottom_blob_->Width() == 1"}});
  }
  return ok;
}

Status LstmLayer::LoadWeights(WeightView weights, std::int64_t* consumed,
                              const StoreHolder& store) {
  const Status found = BindBottom(store);
  if (found != kOk) return found;
  if (bottom_blob_->DataType() != 4 || top_type_ != 4) {
    NoteFailure("computes in float only: bottom data type %d, top data type %d",
                bottom_blob_->DataType(), top_type_);
    return kTypeMismatch;
  }
  if (!ParamsOk(true)) return kSizeMismatch;
  input_size_ = bottom_blob_->Channel();
  // The product is formed in 64 bits, as 4 x 600000000 would not fit in 32; g below is computed
  // only once this bound has passed.
  if (4 * static_cast<std::int64_t>(hidden_size_) > kMaxBlobBytes) {
    NoteFailure("hidden size %d makes 4 x %d gate rows, more than a blob can hold", hidden_size_,
                hidden_size_);
    return kSizeMismatch;
  }
  const std::int32_t g = 4 * hidden_size_;
  const std::int32_t dirs = bidirectional_ ? 2 : 1;
  std::int64_t at = 0;
  Status s = kOk;
  // Weights are grouped by kind, then by direction: both input matrices, both recurrent ones, both
  // biases. The first failure ends all three loops and leaves *consumed unwritten.
  for (std::int32_t d = 0; d < dirs && s == kOk; ++d) {
    s = ReadRawFloats(weights, &at, 1, 1, g, input_size_, &weight_i_[d]);
  }
  for (std::int32_t d = 0; d < dirs && s == kOk; ++d) {
    s = ReadRawFloats(weights, &at, 1, 1, g, hidden_size_, &weight_h_[d]);
  }
  for (std::int32_t d = 0; d < dirs && s == kOk; ++d) {
    s = ReadRawFloats(weights, &at, 1, 1, g, 1, &bias_i_[d]);
  }
  if (s != kOk) return s;
  *consumed = at;
  return kOk;
}

Status LstmLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr || !weight_i_[0]) return kNotFound;
  const Blob& b = *bottom_blob_;
  const Status bottom = CheckRecurrentBottom(b, ParamsOk(false), input_size_);
  if (bottom != kOk) return bottom;
  const std::int64_t c = static_cast<std::int64_t>(bidirectional_ ? 2 : 1) * hidden_size_;
  const std::int64_t states = CheckedProduct({b.Num(), 2, hidden_size_, 4});
  if (c > kMaxBlobBytes || Blob::ShapeBytes(b.Num(), b.Height(), 1, static_cast<std::int32_t>(c), 4) < 0 ||
      states < 0 || states > kMaxBlobBytes) {
    NoteFailure("%d sequences of %d steps with hidden size %d need buffers larger than a blob can "
                "be",
                b.Num(), b.Height(), hidden_size_);
    return kSizeMismatch;
  }
  const Status status = PublishTop(store, b.Num(), b.Height(), 1, static_cast<std::int32_t>(c), 4,
                                   top_fl_, b.NumDims(), 0);
  if (status != kOk) return status;
  gates_.assign(static_cast<size_t>(4) * hidden_size_, 0.0f);
  // A new batch size gets fresh states; the same one keeps the streams'.
  if (state_rows_ != b.Num()) {
    state_.assign(static_cast<size_t>(b.Num()) * 2 * hidden_size_, 0.0f);
    state_rows_ = b.Num();
  }
  return kOk;
}

void LstmLayer::ResetState() { std::fill(state_.begin(), state_.end(), 0.0f); }

Status LstmLayer::Forward() {
  const Blob& b = *bottom_blob_;
  Blob& top = *top_blob_;
  if (top.Count() == 0) return kOk;
  if (b.Data() == nullptr || top.Data() == nullptr) return kMemoryMissing;
  // These size tests catch a Forward whose buffers were not prepared by Setup for the present
  // hidden size and batch.
  if (gates_.size() != static_cast<size_t>(4) * hidden_size_) return kSizeMismatch;
  const std::int32_t n = b.Num(), t = b.Height(), dirs = bidirectional_ ? 2 : 1;
  if (state_rows_ != n) return kSizeMismatch;
  const auto h = static_cast<std::uint32_t>(hidden_size_);
  const auto i = static_cast<std::uint32_t>(input_size_);
  // The four gates are consecutive blocks of H values in the order i, f, g, o, which also fixes
  // the row order of the weights and biases.
  float* gi = gates_.data();
  float* gf = gi + h;
  float* gg = gf + h;
  float* go = gg + h;
  if (bidirectional_) ResetState();
  for (std::int32_t q = 0; q < n; ++q) {
    float* hv = state_.data() + static_cast<size_t>(q) * 2 * h;
    float* cv = hv + h;
    for (std::int32_t d = 0; d < dirs; ++d) {
      // Both directions share one state slot, so after a bidirectional Forward State() holds what
      // the backward pass left.
      if (d == 1) std::fill(hv, hv + 2 * h, 0.0f);
      for (std::int32_t step = 0; step < t; ++step) {
        // With t = 5 the backward pass visits 4, 3, 2, 1, 0. Since row indexes input and output
        // alike, both directions of a time step end up side by side.
        const std::int32_t s = d == 0 ? step : t - 1 - step;
        const std::int64_t row = static_cast<std::int64_t>(q) * t + s;
        // The gate inputs build up in one buffer: bias first, then the input product, then the
        // recurrent product, which needs hv from the previous step.
        VecCopy(gates_.data(), bias_i_[d]->DataAs<float>(), 4 * h);
        GemmNT(1, 4 * h, i, b.DataAs<float>() + row * i, weight_i_[d]->DataAs<float>(), gates_.data());
        GemmNT(1, 4 * h, h, hv, weight_h_[d]->DataAs<float>(), gates_.data());
        hidden_activation_func_(gi, h);
        hidden_activation_func_(gf, h);
        hidden_activation_func_(go, h);
        TanhInPlace(gg, h);
        // New cell = f * c + i * g: with f = 0.5, c = 2, i = 1 and g = 0.25 it is 1.25. gf must be
        // used up here, because the next step overwrites it with tanh(c).
        VecMul(nullptr, cv, gf, h);
        VecMulAdd(cv, gg, gi, h);
        TanhCopy(gf, cv, h);
        VecMul(hv, go, gf, h);
        // With H = 8 and two directions, row 3 puts its forward half at 48 and its backward half
        // at 56.
        VecCopy(top.DataAs<float>() + row * dirs * h + static_cast<std::int64_t>(d) * h, hv, h);
      }
    }
  }
  return kOk;
}

void LstmLayer::CheckParam() {
  ReportParamChecks(layer_name_,
                    {{use_bias_, "use_bias_ == true"},
                     {activation_ == kTanh || activation_ == kRelu,
                      "(activation_ == TANH) || (activation_ == RELU)"},
                     {hidden_activation_ == kSigmoid || hidden_activation_ == kHardSigmoid,
                      "(hidden_activation_ == SIGMOID) || (hidden_activation_ == HARD_SIGMOID)"}});
}

}  // namespace ferrolin
