/*
 * Runs a recurrent layer whose matrix product covers all steps at once, leaving only element-wise
 * work to the step loop. LoadWeights binds the bottom, fixes input_size_ and reads the records;
 * Setup relies on that and sizes the buffers. Forward fills tmp_ with one row of gate blocks per
 * step, then walks each sequence in step order, updating its row of state_. That state outlives
 * the call, so a long sequence can be fed in pieces, with ResetState between unrelated ones.
 */
#include "ferrolin/layers/sru_layer.h"

#include <algorithm>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

Status SruLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string word;
  reader.Word(&word);
  reader.Word(&layer_name_);
  reader.Int(&hidden_size_);
  std::int32_t flag = 0;
  if (reader.Int(&flag)) use_bias_ = flag == 1;
  if (reader.Int(&flag)) use_projection_ = flag == 1;
  // Without this word activation_func_ keeps its null default, which ParamsOk refuses later.
  if (reader.Word(&word)) ReadCandidateActivation(word, &activation_, &activation_func_);
  if (reader.Word(&word) && word == "sigmoid") hidden_activation_ = kSigmoid;
  top_type_ = 0;
  reader.Int(&top_type_);
  reader.Int(&top_fl_);
  reader.Int(&bias_type_);
  reader.Int(&bias_fl_);
  reader.Word(&bottom_blob_name_);
  reader.Word(&top_blob_name_);
  // Each row of tmp_ holds this many blocks of hidden_size_ floats: candidate, forget gate, reset
  // gate and, with projection, the highway input.
  num_gates_ = use_projection_ ? 4 : 3;
  return kOk;
}

// Without projection the bottom's own row serves as the highway input, so its channels must equal
// the hidden size. A missing bottom fails both tests without being read. LoadWeights asks for the
// report; Setup passes false and writes its own message.
bool SruLayer::ParamsOk(bool report) {
  const bool width = bottom_blob_ != nullptr && bottom_blob_->Width() == 1;
  const bool highway =
      use_projection_ || (bottom_blob_ != nullptr && bottom_blob_->Channel() == hidden_size_);
  const bool ok = hidden_size_ > 0 && activation_func_ != nullptr && hidden_activation_ == kSigmoid &&
                  width && highway;
  if (!ok && report) {
    ReportParamChecks(layer_name_,
                      {{hidden_size_ > 0, "hidden_size_ > 0"},
                       {activation_ == kTanh || activation_ == kRelu,
                        "(activation_ == TANH) || (activation_ == RELU)"},
                       {hidden_activation_ == kSigmoid, "hidden_activation_ == SIGMOID"},
                       {width, "bottom_blob_->Width() == 1"},
                       {highway, "use_projection_ || input_size_ == hidden_size_"}});
  }
  return ok;
}

Status SruLayer::LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store) {
  const Status found = BindBottom(store);
  if (found != kOk) return found;
  if (bottom_blob_->DataType() != 4 || top_type_ != 4 || (use_bias_ && bias_type_ != 4)) {
    NoteFailure("computes in float only: bottom data type %d, top %d, bias %d",
                bottom_blob_->DataType(), top_type_, bias_type_);
    return kTypeMismatch;
  }
  if (!ParamsOk(true)) return kSizeMismatch;
  input_size_ = bottom_blob_->Channel();
  const std::int64_t rows = static_cast<std::int64_t>(num_gates_) * hidden_size_;
  if (rows > kMaxBlobBytes) {
    NoteFailure("%d gates of hidden size %d make weight records larger than a blob can be",
                num_gates_, hidden_size_);
    return kSizeMismatch;
  }
  // The position is kept in a local, so *consumed changes only when every record was read. The
  // kernel record comes before the bias.
  std::int64_t at = 0;
  Status s = ReadRawFloats(weights, &at, 1, 1, static_cast<std::int32_t>(rows), input_size_, &kernel_);
  if (s == kOk && use_bias_) s = ReadRawFloats(weights, &at, 1, 1, 1, static_cast<std::int32_t>(rows), &bias_);
  if (s != kOk) return s;
  *consumed = at;
  // No batch of one or more matches 0, so the next Setup starts from a zero state instead of one
  // built with earlier weights.
  state_rows_ = 0;
  return kOk;
}

Status SruLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr || !kernel_) return kNotFound;
  const Blob& b = *bottom_blob_;
  if (b.DataType() != 4) {
    NoteFailure("computes in float only: bottom data type %d", b.DataType());
    return kTypeMismatch;
  }
  // The kernel was read for input_size_ channels, so a bottom reshaped to another count cannot be
  // multiplied with it.
  if (!ParamsOk(false) || b.Channel() != input_size_) {
    NoteFailure("the bottom is %d x %d x %d x %d (n, h, w, c), the layer needs width 1 and %d "
                "channels",
                b.Num(), b.Height(), b.Width(), b.Channel(), input_size_);
    return kSizeMismatch;
  }
  const std::int64_t n = b.Num(), t = b.Height(), h = hidden_size_;
  // These are the bytes of tmp_: 2 sequences of 10 steps with 3 gates and hidden size 128 need 2 x
  // 10 x 3 x 128 x 4 = 30720.
  const std::int64_t gates = CheckedProduct({n, t, num_gates_, h, 4});
  if (Blob::ShapeBytes(b.Num(), b.Height(), 1, hidden_size_, 4) < 0 || gates < 0 ||
      gates > kMaxBlobBytes) {
    NoteFailure("%d sequences of %d steps with hidden size %d need buffers larger than a blob can "
                "be",
                b.Num(), b.Height(), hidden_size_);
    return kSizeMismatch;
  }
  const Status status = PublishTop(store, b.Num(), b.Height(), 1, hidden_size_, 4, top_fl_, 4, 0);
  if (status != kOk) return status;
  // The state is cleared only when the batch size changes; a new step count keeps it, so pieces of
  // different length can follow each other.
  if (state_rows_ != b.Num()) {
    state_.assign(static_cast<size_t>(n * h), 0.0f);
    state_rows_ = b.Num();
  }
  tmp_.assign(static_cast<size_t>(n * t * num_gates_ * h), 0.0f);
  highway_.assign(static_cast<size_t>(h), 0.0f);
  return kOk;
}

// The size stays as it is, so Forward can run again without another Setup.
void SruLayer::ResetState() { std::fill(state_.begin(), state_.end(), 0.0f); }

Status SruLayer::Forward() {
  const Blob& b = *bottom_blob_;
  Blob& top = *top_blob_;
  if (top.Count() == 0) return kOk;
  if (b.Data() == nullptr || top.Data() == nullptr) return kMemoryMissing;
  const std::int32_t n = b.Num(), t = b.Height();
  const auto h = static_cast<std::uint32_t>(hidden_size_);
  const std::uint32_t width = static_cast<std::uint32_t>(num_gates_) * h;
  const std::uint32_t rows = static_cast<std::uint32_t>(n) * static_cast<std::uint32_t>(t);
  // This catches a bottom reshaped since the last Setup, before the loops index state_ and tmp_ by
  // its new sizes.
  if (state_rows_ != n || tmp_.size() != static_cast<size_t>(rows) * width) return kSizeMismatch;
  for (std::uint32_t r = 0; r < rows; ++r) {
    float* u = &tmp_[static_cast<size_t>(r) * width];
    // The product is added onto tmp_, so each row must start from the bias or from zero; otherwise
    // results of the previous Forward would leak in.
    if (use_bias_) {
      VecCopy(u, bias_->DataAs<float>(), width);
    } else {
      std::fill(u, u + width, 0.0f);
    }
  }
  GemmNT(rows, width, static_cast<std::uint32_t>(input_size_), b.DataAs<float>(),
         kernel_->DataAs<float>(), tmp_.data());
  const float* x = b.DataAs<float>();
  float* y = top.DataAs<float>();
  for (std::int32_t q = 0; q < n; ++q) {
    // This points into state_ itself, so what the steps write is what the next Forward starts
    // from.
    float* c = &state_[static_cast<size_t>(q) * h];
    for (std::int32_t s = 0; s < t; ++s) {
      const std::int64_t row = static_cast<std::int64_t>(q) * t + s;
      float* u = &tmp_[static_cast<size_t>(row) * width];
      float* cand = u;
      float* f = u + h;
      float* r = u + 2 * h;
      const float* highway = use_projection_ ? u + 3 * h : x + row * input_size_;
      float* out = y + row * h;
      // The forget and reset blocks are neighbours, so one call covers both; the block order must
      // not change.
      SigmoidInPlace(f, 2 * h);
      // These four calls make c = f x c + (1 - f) x cand. With c = 2, f = 0.25 and cand = 4 that
      // is 0.5 + 4 - 1 = 3.5. The candidate is added before its block is overwritten with the
      // product.
      VecMul(nullptr, c, f, h);
      VecAdd(c, cand, h);
      VecMul(nullptr, cand, f, h);
      VecSub(c, cand, h);
      // The activation works on a copy, so the state passed to the next step stays unactivated.
      VecCopy(out, c, h);
      activation_func_(out, h);
      VecMul(nullptr, out, r, h);
      VecAdd(out, highway, h);
      // The result is out = r x act(c) + (1 - r) x highway: r = 0.25, act(c) = 0.8 and highway = 2
      // give 0.2 + 2 - 0.5 = 1.7. The product goes to a scratch buffer because highway may point
      // into the bottom, which is only read.
      VecMul(highway_.data(), r, highway, h);
      VecSub(out, highway_.data(), h);
    }
  }
  return kOk;
}

// Unlike ParamsOk, this leaves out the hidden size and highway conditions and returns no verdict.
void SruLayer::CheckParam() {
  ReportParamChecks(layer_name_,
                    {{activation_ == kTanh || activation_ == kRelu,
                      "(activation_ == TANH) || (activation_ == RELU)"},
                     {hidden_activation_ == kSigmoid, "hidden_activation_ == SIGMOID"},
                     {bottom_blob_ != nullptr && bottom_blob_->Width() == 1,
                      "bottom_blob_->Width() == 1"}});
}

}  // namespace ferrolin
