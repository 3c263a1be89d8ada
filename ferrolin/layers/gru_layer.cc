/*
 * Runs a gated recurrent layer over a batch of sequences, in one direction or both. LoadWeights
 * binds the bottom and slices the weight buffer into kernels and biases for each direction, Setup
 * sizes the work buffers and the hidden states, and Forward reorders the input by time step,
 * updates the states step by step and writes the outputs back by sequence. The hidden states live
 * in the layer between calls, so a one-directional layer continues its sequences from one Forward
 * to the next until ResetState clears them or Setup meets a new batch size.
 */
#include "ferrolin/layers/gru_layer.h"

#include <algorithm>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/layers/recurrent_bottom.h"

namespace ferrolin {

// Another word leaves both outputs untouched; a function pointer still null after that is refused
// by ParamsOk.
void ReadCandidateActivation(const std::string& word, std::int32_t* activation,
                             VecActivation* func) {
  if (word == "tanh") {
    *activation = kTanh;
    *func = &TanhInPlace;
  } else if (word == "relu") {
    *activation = kRelu;
    *func = &ReluInPlace;
  }
}

Status GruLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string word;
  reader.Word(&word);
  reader.Word(&layer_name_);
  reader.Int(&hidden_size_);
  std::int32_t flag = 0;
  if (reader.Int(&flag)) use_hidden_bias_ = flag == 1;
  if (reader.Int(&flag)) use_bias_ = flag == 1;
  if (reader.Word(&word)) ReadCandidateActivation(word, &activation_, &activation_func_);
  if (reader.Word(&word) && word == "sigmoid") hidden_activation_ = kSigmoid;
  for (std::int32_t& f : fields_) reader.Int(&f);
  top_type_ = fields_[2];
  top_fl_ = fields_[3];
  reader.Word(&bottom_blob_name_);
  reader.Word(&top_blob_name_);
  if (reader.Int(&flag)) bidirectional_ = flag == 1;
  num_directions_ = bidirectional_ ? 2 : 1;
  return kOk;
}

// Reads the bottom, so it says yes only after BindBottom. LoadWeights asks for the report, while
// Setup passes just the answer on.
bool GruLayer::ParamsOk(bool report) {
  const bool ok = hidden_size_ > 0 && activation_func_ != nullptr &&
                  hidden_activation_ == kSigmoid && bottom_blob_ != nullptr &&
                  bottom_blob_->Width() == 1;
  if (!ok && report) {
    ReportParamChecks(layer_name_,
                      {{hidden_size_ > 0, "hidden_size_ > 0"},
                       {activation_ == kTanh || activation_ == kRelu,
                        "(activation_ == TANH) || (activation_ == RELU)"},
                       {hidden_activation_ == kSigmoid, "hidden_activation_ == SIGMOID"},
                       {bottom_blob_ != nullptr && bottom_blob_->Width() == 1,
                        "bottom_blob_->Width() == 1"}});
  }
  return ok;
}

Status GruLayer::LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store) {
  const Status found = BindBottom(store);
  if (found != kOk) return found;
  if (bottom_blob_->DataType() != 4 || top_type_ != 4) {
    NoteFailure("computes in float only: bottom data type %d, top data type %d",
                bottom_blob_->DataType(), top_type_);
    return kTypeMismatch;
  }
  if (!ParamsOk(true)) return kSizeMismatch;
  input_size_ = bottom_blob_->Channel();
  // The sums are formed in 64 bits and bounded before k and 2 * h are used as 32-bit extents.
  const std::int64_t ih = static_cast<std::int64_t>(input_size_) + hidden_size_;
  if (ih > kMaxBlobBytes || 2 * static_cast<std::int64_t>(hidden_size_) > kMaxBlobBytes) {
    NoteFailure("hidden size %d over %d inputs makes weight records larger than a blob can be",
                hidden_size_, input_size_);
    return kSizeMismatch;
  }
  const auto h = hidden_size_;
  const auto k = static_cast<std::int32_t>(ih);
  std::int64_t at = 0;
  for (std::int32_t d = 0; d < num_directions_; ++d) {
    // The records follow one another in this order, all of direction 0 before direction 1. With 3
    // inputs and hidden size 2, one direction holds 4 * 5 = 20, 2 * 5 = 10, 4 and 2 floats, plus 2
    // more with a hidden bias. The first two biases are read whatever use_bias_ says.
    Status s = ReadRawFloats(weights, &at, 1, 1, 2 * h, k, &gate_kernel_[d]);
    if (s == kOk) s = ReadRawFloats(weights, &at, 1, 1, h, k, &candidate_kernel_[d]);
    if (s == kOk) s = ReadRawFloats(weights, &at, 1, 1, 1, 2 * h, &gate_bias_[d]);
    if (s == kOk) s = ReadRawFloats(weights, &at, 1, 1, 1, h, &candidate_bias_[d]);
    if (s == kOk && use_hidden_bias_) s = ReadRawFloats(weights, &at, 1, 1, 1, h, &hidden_bias_[d]);
    if (s != kOk) return s;
  }
  *consumed = at;
  return kOk;
}

Status GruLayer::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr || !gate_kernel_[0]) return kNotFound;
  const Blob& b = *bottom_blob_;
  const Status bottom = CheckRecurrentBottom(b, ParamsOk(false), input_size_);
  if (bottom != kOk) return bottom;
  const std::int64_t n = b.Num(), t = b.Height(), i = input_size_, h = hidden_size_;
  const std::int64_t d = num_directions_;
  const std::int64_t rows = CheckedProduct({n, i + h, 4});
  const std::int64_t outs = CheckedProduct({t, n, d, h, 4});
  if (Blob::ShapeBytes(b.Num(), b.Height(), 1, static_cast<std::int32_t>(d * h), 4) < 0 ||
      rows < 0 || rows > kMaxBlobBytes || outs < 0 || outs > kMaxBlobBytes) {
    NoteFailure("%lld sequences of %lld steps with hidden size %lld need buffers larger than a "
                "blob can be",
                static_cast<long long>(n), static_cast<long long>(t), static_cast<long long>(h));
    return kSizeMismatch;
  }
  const Status status = PublishTop(store, b.Num(), b.Height(), 1, static_cast<std::int32_t>(d * h),
                                   4, top_fl_, b.NumDims(), 0);
  if (status != kOk) return status;
  // A new batch size gets fresh states; the same one keeps the stream's.
  if (state_rows_ != b.Num()) {
    for (auto& s : state_) s.assign(static_cast<size_t>(n * h), 0.0f);
    state_rows_ = b.Num();
  }
  // The work buffers are sized here for the current batch and step count, so Forward only fills
  // them and has to be preceded by a new Setup when either changes.
  concat_.assign(static_cast<size_t>(n * (i + h)), 0.0f);
  rz_.assign(static_cast<size_t>(n * 2 * h), 0.0f);
  r_.assign(static_cast<size_t>(n * h), 0.0f);
  z_.assign(static_cast<size_t>(n * h), 0.0f);
  n_.assign(static_cast<size_t>(n * h), 0.0f);
  trn_in_.assign(static_cast<size_t>(t * n * i), 0.0f);
  trn_out_.assign(static_cast<size_t>(t * d * n * h), 0.0f);
  return kOk;
}

void GruLayer::ResetState() {
  for (auto& s : state_) std::fill(s.begin(), s.end(), 0.0f);
}

Status GruLayer::Forward() {
  const Blob& b = *bottom_blob_;
  Blob& top = *top_blob_;
  const std::int32_t n = b.Num(), t = b.Height(), i = input_size_, h = hidden_size_;
  const std::int32_t dirs = num_directions_;
  if (top.Count() == 0) return kOk;
  if (b.Data() == nullptr || top.Data() == nullptr) return kMemoryMissing;
  // Catches a bottom reshaped since Setup, whose rows would run past the buffers.
  if (state_rows_ != n || trn_in_.size() != static_cast<size_t>(t) * n * i) return kSizeMismatch;
  const float* x = b.DataAs<float>();
  for (std::int32_t s = 0; s < t; ++s) {
    for (std::int32_t q = 0; q < n; ++q) {
      // Moves the input from sequence-major to step-major, so that one step of the whole batch is
      // contiguous. With 2 sequences of 3 steps, step 0 of sequence 1 goes from row 3 to row 1.
      VecCopy(&trn_in_[(static_cast<size_t>(s) * n + q) * i],
              x + (static_cast<std::int64_t>(q) * t + s) * i, static_cast<std::uint32_t>(i));
    }
  }
  // The backward pass begins at the last step of this input, so both directions start from zero on
  // each call and nothing is carried over.
  if (bidirectional_) ResetState();
  const auto uh = static_cast<std::uint32_t>(h);
  const auto ui = static_cast<std::uint32_t>(i);
  const auto un = static_cast<std::uint32_t>(n);
  const std::uint32_t nh = un * uh;
  for (std::int32_t step = 0; step < t; ++step) {
    for (std::int32_t d = 0; d < dirs; ++d) {
      // Direction 1 walks the steps from the end, but its output is stored under the step it read:
      // with 4 steps, its first pass reads and fills step 3.
      const std::int32_t s = d == 0 ? step : t - 1 - step;
      const float* xs = &trn_in_[static_cast<size_t>(s) * n * i];
      float* out = &trn_out_[(static_cast<size_t>(s) * dirs + d) * n * h];
      float* hs = state_[d].data();
      for (std::int32_t q = 0; q < n; ++q) {
        float* row = &concat_[static_cast<size_t>(q) * (i + h)];
        VecCopy(row, xs + static_cast<size_t>(q) * i, ui);
        VecCopy(row + i, hs + static_cast<size_t>(q) * h, uh);
        // The bias is laid down first because the product that follows is accumulated on top of
        // it; the same pattern serves the candidate below.
        VecCopy(&rz_[static_cast<size_t>(q) * 2 * h], gate_bias_[d]->DataAs<float>(), 2 * uh);
      }
      GemmNT(un, 2 * uh, ui + uh, concat_.data(), gate_kernel_[d]->DataAs<float>(), rz_.data());
      SigmoidInPlace(rz_.data(), 2 * nh);
      for (std::int32_t q = 0; q < n; ++q) {
        // Each row of rz_ holds the h reset gates followed by the h update gates. They are split
        // into two contiguous n x h blocks so that the element-wise steps can treat a whole batch
        // as one vector.
        VecCopy(&r_[static_cast<size_t>(q) * h], &rz_[static_cast<size_t>(q) * 2 * h], uh);
        VecCopy(&z_[static_cast<size_t>(q) * h], &rz_[static_cast<size_t>(q) * 2 * h + h], uh);
      }
      const float* cand = candidate_kernel_[d]->DataAs<float>();
      if (!use_hidden_bias_) {
        // Without a hidden bias the reset gate scales the old state before the kernel is applied.
        // r_ then holds the gated state, which replaces the state part of each concat_ row while
        // the input part stays as it was.
        VecMul(nullptr, r_.data(), hs, nh);
        for (std::int32_t q = 0; q < n; ++q) {
          VecCopy(&concat_[static_cast<size_t>(q) * (i + h) + i], &r_[static_cast<size_t>(q) * h], uh);
          VecCopy(&n_[static_cast<size_t>(q) * h], candidate_bias_[d]->DataAs<float>(), uh);
        }
        GemmNT(un, uh, ui + uh, concat_.data(), cand, n_.data());
      } else {
        // With a hidden bias the reset gate scales the finished state term, its bias included, and
        // the input term is added afterwards. concat_ is free by now and serves as n x h scratch
        // for the input term; the next pass refills it.
        float* c = concat_.data();
        for (std::int32_t q = 0; q < n; ++q) {
          VecCopy(c + static_cast<size_t>(q) * h, candidate_bias_[d]->DataAs<float>(), uh);
          VecCopy(&n_[static_cast<size_t>(q) * h], hidden_bias_[d]->DataAs<float>(), uh);
        }
        GemmNT(un, uh, ui, xs, cand, c);
        // In this branch the candidate kernel is an h x i block followed by an h x h block, not h
        // rows of i + h. With 3 inputs and hidden size 2, the first 6 floats weigh the input and
        // the last 4 the state.
        GemmNT(un, uh, uh, hs, cand + static_cast<size_t>(h) * i, n_.data());
        VecMul(nullptr, n_.data(), r_.data(), nh);
        VecAdd(n_.data(), c, nh);
      }
      activation_func_(n_.data(), nh);
      // Forms z * h + (1 - z) * n in place, so the order matters: the state must be scaled before
      // z_ is overwritten with z * n. With h = 0.5, z = 0.8 and n = -0.5, the state becomes 0.4,
      // z_ -0.4, n_ -0.1 and the new state 0.3.
      VecMul(nullptr, hs, z_.data(), nh);
      VecMul(nullptr, z_.data(), n_.data(), nh);
      VecSub(n_.data(), z_.data(), nh);
      VecAdd(hs, n_.data(), nh);
      VecCopy(out, hs, nh);
    }
  }
  float* y = top.DataAs<float>();
  for (std::int32_t s = 0; s < t; ++s) {
    for (std::int32_t d = 0; d < dirs; ++d) {
      for (std::int32_t q = 0; q < n; ++q) {
        // Returns to sequence-major order and puts the directions side by side: with hidden size
        // 4, channels 0 to 3 come from the forward pass and 4 to 7 from the backward one.
        VecCopy(y + (static_cast<std::int64_t>(q) * t + s) * dirs * h + static_cast<std::int64_t>(d) * h,
                &trn_out_[((static_cast<size_t>(s) * dirs + d) * n + q) * h], uh);
      }
    }
  }
  return kOk;
}

void GruLayer::CheckParam() {
  ReportParamChecks(layer_name_,
                    {{use_bias_, "use_bias_ == true"},
                     {activation_ == kTanh || activation_ == kRelu,
                      "(activation_ == TANH) || (activation_ == RELU)"},
                     {hidden_activation_ == kSigmoid, "hidden_activation_ == SIGMOID"},
                     {bottom_blob_ != nullptr && bottom_blob_->Width() == 1,
                      "bottom_blob_->Width() == 1"}});
}

}  // namespace ferrolin
