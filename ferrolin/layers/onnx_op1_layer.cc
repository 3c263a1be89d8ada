/*
 * Turns one operator line into a typed kernel and runs it on the bottom blob, filling the top blob
 * and, for some operators, a gradient blob. Control passes through ParseParam, LoadWeights, Setup
 * and Forward in that order: the line gives names and attributes, the weight step binds blobs and
 * stores closures in forward_fn_ and backward_fn_, and Setup derives the top's shape. The closures
 * hold the layer's pointer and read its members when called, so values that Setup computes later,
 * such as the crop ranges, still reach them. Constant layers run Forward inside Setup, which lets
 * later layers read the result as a shape.
 */
#include "ferrolin/layers/onnx_op1_layer.h"

#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/text_cursor.h"
#include "ferrolin/layers/layer_protocol.h"
#include "ferrolin/layers/onnx_op1_axis_kernels.h"

namespace ferrolin {

namespace {

using op1::Kind;
using op1::Unary;

// Ties an operator name to its kernel family. The unary column matters only in kUnary rows; the
// other rows carry kAbs as a filler that their kernels do not read.
struct OpRow {
  const char* name;
  Kind kind;
  Unary unary;
  // Floats of the operator's weight record (MulAddConst sizes its own).
  std::int32_t weight_floats;
};

// Every operator name the line may carry.
const OpRow kOps[] = {
    {"Abs", Kind::kUnary, Unary::kAbs, 0},
    {"Cast", Kind::kCast, Unary::kAbs, 0},
    {"Ceil", Kind::kUnary, Unary::kCeil, 0},
    {"Floor", Kind::kUnary, Unary::kFloor, 0},
    {"Elu", Kind::kUnary, Unary::kElu, 0},
    {"Exp", Kind::kUnary, Unary::kExp, 0},
    {"Clip", Kind::kUnary, Unary::kClip, 2},
    {"Log", Kind::kUnary, Unary::kLog, 0},
    {"Neg", Kind::kUnary, Unary::kNeg, 0},
    {"Sqrt", Kind::kUnary, Unary::kSqrt, 0},
    {"Relu", Kind::kUnary, Unary::kRelu, 0},
    {"Selu", Kind::kUnary, Unary::kSelu, 2},
    {"LeakyRelu", Kind::kUnary, Unary::kLeakyRelu, 1},
    {"Erf", Kind::kUnary, Unary::kErf, 0},
    {"Softplus", Kind::kUnary, Unary::kSoftplus, 0},
    {"Softsign", Kind::kUnary, Unary::kSoftsign, 0},
    {"HardSigmoid", Kind::kUnary, Unary::kHardSigmoid, 2},
    {"Reshape", Kind::kReshape, Unary::kAbs, 0},
    {"DynReshape", Kind::kReshape, Unary::kAbs, 0},
    {"Crop", Kind::kCrop, Unary::kAbs, 0},
    {"DynCrop", Kind::kCrop, Unary::kAbs, 0},
    {"Tile", Kind::kTile, Unary::kAbs, 0},
    {"ArgMax", Kind::kArg, Unary::kAbs, 0},
    {"ArgMin", Kind::kArg, Unary::kAbs, 0},
    {"Hardmax", Kind::kAxis, Unary::kAbs, 0},
    {"Softmax", Kind::kAxis, Unary::kAbs, 0},
    {"LogSoftmax", Kind::kAxis, Unary::kAbs, 0},
    {"MulAddConst", Kind::kMulAdd, Unary::kAbs, 0},
    {"ReduceMean", Kind::kReduce, Unary::kAbs, 0},
    {"ReduceSum", Kind::kReduce, Unary::kAbs, 0},
    {"Shape", Kind::kShape, Unary::kAbs, 0},
};

// An exact, case-sensitive match. A null result becomes Kind::kUnknown in LoadWeights, and
// ChooseKernel then refuses the layer.
const OpRow* FindOp(const std::string& name) {
  for (const OpRow& row : kOps) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// A one-character decimal digit, or -1.
std::int32_t DigitWord(const std::string& word) {
  // "3" gives 3, while "12", "-1" and an empty word give -1, so the callers keep their default.
  return word.size() == 1 && word[0] >= '0' && word[0] <= '9' ? word[0] - '0' : -1;
}

}  // namespace

// Both functions start out as refusals. Forward therefore answers kTypeMismatch until ChooseKernel
// has run, and operators that never get a backward step keep refusing with an empty edge list.
OnnxOp1::OnnxOp1()
    : top_blob_(new Blob()),
      forward_fn_([] { return kTypeMismatch; }),
      backward_fn_([](const std::vector<Blob*>&, Status* status) {
        *status = kTypeMismatch;
        return std::vector<Edge>{};
      }),
      bottom_diff_blob_(new Blob()) {}

// The layer owns these two blobs even though their raw pointers are also handed to the store, so
// pointers taken from the store must not be used after the layer is gone.
OnnxOp1::~OnnxOp1() {
  delete top_blob_;
  delete bottom_diff_blob_;
}

// Reads words strictly by position, so the order of the reads is the format of the line. It
// returns kOk even for unusable attributes; those are refused later, by LoadWeights or Setup.
Status OnnxOp1::ParseParam(const std::string& line) {
  TextCursor cursor(line);
  // The first word, the layer type, is skipped.
  cursor.ReadWord();
  layer_name_ = cursor.ReadWord();
  op_name_ = cursor.ReadWord();
  bottom_blob_name_ = cursor.ReadWord();
  top_blob_name_ = cursor.ReadWord();
  top_type_ = cursor.ReadInt();
  top_fl_ = cursor.ReadInt();
  const std::string& op = op_name_;
  if (op == "Reshape") {
    // The four extents come in the order n, h, w, c. An optional single digit after them sets the
    // dimension count; without it num_dims_ stays 4.
    for (std::int32_t& d : dims_) d = cursor.ReadInt();
    if (cursor.HasMore()) {
      const std::int32_t digit = DigitWord(cursor.ReadWord());
      if (digit >= 0) num_dims_ = digit;
    }
  } else if (op == "DynReshape" || op == "Tile") {
    shape_blob_name_ = cursor.ReadWord();
  } else if (op == "Crop") {
    crop_starts_.assign(4, 0);
    crop_ends_.assign(4, 0);
    crop_steps_.assign(4, 1);
    // All twelve values are overwritten from the line. A step missing there reads as 0, not as the
    // 1 assigned above, and CropRule refuses a step of 0.
    for (std::int32_t& v : crop_starts_) v = cursor.ReadInt();
    for (std::int32_t& v : crop_ends_) v = cursor.ReadInt();
    for (std::int32_t& v : crop_steps_) v = cursor.ReadInt();
    // The line lists n, h, w, c, but axes are numbered n, c, h, w. Entry 1 (height) therefore maps
    // to axis 2, entry 2 (width) to axis 3 and entry 3 (channel) to axis 1.
    crop_axes_ = {0, 2, 3, 1};
  } else if (op == "DynCrop") {
    starts_blob_name_ = cursor.ReadWord();
    ends_blob_name_ = cursor.ReadWord();
    axes_blob_name_ = cursor.ReadWord();
    // The steps input is optional. An empty name makes LoadWeights skip the binding, and
    // ComputeShape then uses a step of 1 for each axis.
    if (cursor.HasMore()) steps_blob_name_ = cursor.ReadWord();
  } else if (op == "MulAddConst") {
    for (std::int32_t& d : dims_) d = cursor.ReadInt();
    has_mul_ = cursor.ReadInt();
    has_add_ = cursor.ReadInt();
  } else if (op == "ArgMax" || op == "ArgMin") {
    axis_ = cursor.ReadInt();
    keep_dims_ = cursor.ReadInt();
    select_last_index_ = cursor.ReadInt();
  } else if (op == "Hardmax" || op == "Softmax" || op == "LogSoftmax") {
    axis_ = cursor.ReadInt();
  } else if (op == "ReduceMean" || op == "ReduceSum") {
    const std::int32_t k = cursor.ReadInt();
    // More than four axes can never fit a blob; a larger count is not read.
    axes_ok_ = k >= 0 && k <= 4;
    // With a bad count the list stays empty and the rest of the line is left unread, since the
    // position of the keep_dims digit would be unknown. ComputeShape refuses the layer through
    // axes_ok_.
    axes_.clear();
    for (std::int32_t i = 0; axes_ok_ && i < k; ++i) axes_.push_back(cursor.ReadInt());
    if (axes_ok_ && cursor.HasMore()) {
      const std::int32_t digit = DigitWord(cursor.ReadWord());
      if (digit >= 0) keep_dims_ = digit;
    }
  }
  return kOk;
}

// Looks up a second input under the "_output" key that Setup publishes. The layer producing it
// must have finished its own Setup before this layer's LoadWeights.
Status OnnxOp1::BindInput(const StoreHolder& store, const std::string& name, Blob** blob) {
  *blob = store->GetBlob(name + "_output");
  if (*blob == nullptr) {
    Diag(kDiagError, "Layer %s cannot find bottom: %s", layer_name_.c_str(), name.c_str());
    return kNotFound;
  }
  // Its values shape the top at build time, so they must exist by then.
  if ((*blob)->AllocFlag() != 1 || (*blob)->Data() == nullptr) {
    Diag(kDiagError, "Layer %s: input %s is not constant", layer_name_.c_str(), name.c_str());
    return kSizeMismatch;
  }
  return kOk;
}

// Binds the inputs first, then takes the operator's floats, then checks the types, and picks the
// kernel last, because ChooseKernel dispatches on the bottom's data type and on kind_ and unary_.
Status OnnxOp1::LoadWeights(WeightView weights, std::int64_t* consumed,
                            const StoreHolder& store) {
  bottom_blob_ = store->GetBlob(bottom_blob_name_ + "_output");
  bottom_diff_blob_->SetName(layer_name_ + "_bottom_diff_blob");
  store->SetWeightBlob(bottom_diff_blob_->Name(), bottom_diff_blob_);
  top_blob_->SetOwner(this, 0);
  if (bottom_blob_ == nullptr) {
    Diag(kDiagError, "Layer %s cannot find bottom: %s", layer_name_.c_str(),
         bottom_blob_name_.c_str());
    return kNotFound;
  }
  // Constness spreads from a constant bottom to this layer. Shape is constant regardless, because
  // its result depends on the bottom's extents and not on its values.
  if (bottom_blob_->AllocFlag() == 1 || op_name_ == "Shape") SetConstant(true);
  const OpRow* row = FindOp(op_name_);
  kind_ = row != nullptr ? row->kind : Kind::kUnknown;
  if (row != nullptr) unary_ = row->unary;
  if (row != nullptr && row->weight_floats > 0) {
    // Clip, for example, has two floats and needs 8 bytes, LeakyRelu one float and 4 bytes.
    const size_t bytes = 4 * static_cast<size_t>(row->weight_floats);
    if (weights.size() < bytes) {
      Diag(kDiagError, "Layer %s: the weights end before its %zu bytes", layer_name_.c_str(), bytes);
      return kSizeMismatch;
    }
    // The copy avoids any alignment demand on the weight buffer. With a one-float record v[1]
    // stays 0, so LeakyRelu gets its slope in alpha and a beta of 0.
    float v[2] = {0.0f, 0.0f};
    std::memcpy(v, weights.data(), bytes);
    params_.alpha = v[0];
    // Selu's second float goes to gamma; Clip and HardSigmoid take theirs as beta.
    if (op_name_ == "Selu") {
      params_.gamma = v[1];
    } else {
      params_.beta = v[1];
    }
    *consumed = static_cast<std::int64_t>(bytes);
  }
  Status status = kOk;
  if (op_name_ == "DynReshape" || op_name_ == "Tile") {
    status = BindInput(store, shape_blob_name_, &shape_blob_);
  } else if (op_name_ == "DynCrop") {
    status = BindInput(store, starts_blob_name_, &starts_blob_);
    // Each binding runs only if the one before it succeeded, so the first failure is the status
    // that gets returned.
    if (status == kOk) status = BindInput(store, ends_blob_name_, &ends_blob_);
    if (status == kOk) status = BindInput(store, axes_blob_name_, &axes_blob_);
    if (status == kOk && !steps_blob_name_.empty()) {
      status = BindInput(store, steps_blob_name_, &steps_blob_);
    }
  } else if (kind_ == Kind::kMulAdd) {
    *consumed = 0;
    // Each constant extent must be 1, which repeats the value along that axis, or equal the
    // bottom's. For a bottom of 1 16 16 8 (n, h, w, c), constants of 1 1 1 8 give one factor and
    // one offset per channel.
    const Blob& b = *bottom_blob_;
    const std::int32_t extent[4] = {b.Num(), b.Height(), b.Width(), b.Channel()};
    for (int i = 0; i < 4; ++i) {
      if (dims_[i] != 1 && dims_[i] != extent[i]) {
        Diag(kDiagError, "Layer %s: MulAddConst extent %d fits neither 1 nor %d",
             layer_name_.c_str(), dims_[i], extent[i]);
        return kSizeMismatch;
      }
    }
    mul_blob_ = std::make_shared<Blob>();
    add_blob_ = std::make_shared<Blob>();
    // Both blobs are allocated whatever the flags say, so MulAddForward can read a factor and an
    // offset without testing for them.
    for (Blob* p : {mul_blob_.get(), add_blob_.get()}) {
      status = p->AllocateZero(dims_[0], dims_[1], dims_[2], dims_[3], 4, 0, 4, 0);
      if (status != kOk) return status;
    }
    const size_t bytes = static_cast<size_t>(mul_blob_->ByteSize());
    // Only the flagged parts are in the buffer. If each blob takes 32 bytes, both flags need 64
    // and a single flag needs 32.
    const size_t need = bytes * ((has_mul_ >= 1 ? 1 : 0) + (has_add_ >= 1 ? 1 : 0));
    if (weights.size() < need) {
      Diag(kDiagError, "Layer %s: the weights end before its %zu bytes", layer_name_.c_str(), need);
      return kSizeMismatch;
    }
    // The factors come first and the offsets follow. Without factors, at stays 0 and the offsets
    // are read from the start of the buffer.
    size_t at = 0;
    float* mul = mul_blob_->DataAs<float>();
    float* add = add_blob_->DataAs<float>();
    if (has_mul_ >= 1) {
      std::memcpy(mul, weights.data(), bytes);
      at = bytes;
    } else {
      // A missing factor becomes 1. A missing offset needs no such loop, as AllocateZero already
      // left zeros there.
      for (std::int32_t i = 0; i < mul_blob_->Count(); ++i) mul[i] = 1.0f;
    }
    if (has_add_ >= 1) std::memcpy(add, weights.data() + at, bytes);
    *consumed = static_cast<std::int64_t>(need);
  }
  if (status != kOk) return status;
  const std::int32_t in = bottom_blob_->DataType();
  // Kernels other than Cast are instantiated for a single type T used for both input and output,
  // so differing types would make them misread the top's memory.
  if (in != top_type_ && op_name_ != "Cast") {
    Diag(kDiagError, "Only Cast support data type converting");
    return kTypeMismatch;
  }
  const auto supported = [](std::int32_t t) { return t == 1 || t == 2 || t == 4; };
  if (!supported(in) || !supported(top_type_)) {
    Diag(kDiagError, "Data type not supported!");
    return kTypeMismatch;
  }
  return ChooseKernel();
}

// Turns the run-time type code into the template argument T once, so that Forward needs no type
// switch. Expects bottom_blob_, kind_ and unary_ to be set.
Status OnnxOp1::ChooseKernel() {
  const bool derivative = kind_ == Kind::kUnary && op1::HasDerivative(unary_);
  const Status none = kTypeMismatch;
  const Status status = DispatchType(bottom_blob_->DataType(), none, [&](auto tag) -> Status {
    using T = decltype(tag);
    switch (kind_) {
      case Kind::kUnary:
        forward_fn_ = [this] { return UnaryForward<T>(); };
        // Unary operators without a derivative keep the refusing backward function from the
        // constructor.
        if (derivative) {
          backward_fn_ = [this](const std::vector<Blob*>& g, Status* s) {
            return UnaryBackward<T>(g, s);
          };
        }
        return kOk;
      case Kind::kCast:
        // A second dispatch inside the first picks the output type, which gives one instantiation
        // per pair of input and output types.
        return DispatchType(top_type_, none, [&](auto out_tag) -> Status {
          using Out = decltype(out_tag);
          forward_fn_ = [this] { return CastForward<T, Out>(); };
          return kOk;
        });
      case Kind::kMulAdd:
        forward_fn_ = [this] { return MulAddForward<T>(); };
        return kOk;
      case Kind::kReshape:
        forward_fn_ = [this] { return op1::ReshapeKernel<T>(*bottom_blob_, top_blob_); };
        return kOk;
      case Kind::kShape:
        forward_fn_ = [this] { return ShapeForward<T>(); };
        return kOk;
      case Kind::kCrop:
        forward_fn_ = [this] { return op1::CropKernel<T>(*bottom_blob_, crop_ranges_, top_blob_); };
        return kOk;
      case Kind::kTile:
        forward_fn_ = [this] { return op1::TileKernel<T>(*bottom_blob_, top_blob_); };
        return kOk;
      case Kind::kArg:
      case Kind::kAxis: {
        // The name is compared here once and the result captured by value; axis_ is read through
        // the layer at each call.
        const op1::AxisOp op = op_name_ == "ArgMax"    ? op1::AxisOp::kArgMax
                               : op_name_ == "ArgMin"  ? op1::AxisOp::kArgMin
                               : op_name_ == "Hardmax" ? op1::AxisOp::kHardmax
                               : op_name_ == "Softmax" ? op1::AxisOp::kSoftmax
                                                       : op1::AxisOp::kLogSoftmax;
        forward_fn_ = [this, op] { return op1::AxisKernel<T>(op, *bottom_blob_, axis_, top_blob_); };
        return kOk;
      }
      case Kind::kReduce: {
        const bool mean = op_name_ == "ReduceMean";
        forward_fn_ = [this, mean] {
          return op1::ReduceKernel<T>(mean, *bottom_blob_, axes_, keep_dims_, mul_blob_.get(),
                                      top_blob_);
        };
        // Only ReduceSum gets a backward step. ReduceMean keeps the default, which answers
        // kTypeMismatch.
        if (!mean) {
          backward_fn_ = [this](const std::vector<Blob*>& g, Status* s) {
            *s = op1::ReduceSumBackward<T>(*g[0], axes_, *bottom_blob_, bottom_diff_blob_);
            if (*s != kOk) return std::vector<Edge>{};
            return std::vector<Edge>{Edge(bottom_blob_, bottom_diff_blob_)};
          };
        }
        return kOk;
      }
      default:
        return none;
    }
  });
  if (status != kOk) Diag(kDiagError, "OP1: %s not supported", op_name_.c_str());
  return status;
}

// Starts from the bottom's extents, so families that keep the shape, such as unary, cast and
// softmax, simply fall to the default case. Besides giving the shape it stores what the kernels
// need later: dims_, num_dims_, crop_ranges_ and the reduce scratch blob.
Status OnnxOp1::ComputeShape(op1::Extents* out) {
  const op1::Extents bottom = op1::ExtentsOf(*bottom_blob_);
  *out = bottom;
  switch (kind_) {
    case Kind::kReshape: {
      op1::Target target;
      target.nhwc = dims_;
      target.num_dims = num_dims_;
      if (shape_blob_ != nullptr && op_name_ == "DynReshape") {
        const Status read = op1::ReadTarget(*shape_blob_, &target);
        if (read != kOk) return read;
        // The values read from the tensor replace the line's defaults, so NumDims() reports the
        // count found in the tensor.
        dims_ = target.nhwc;
        num_dims_ = target.num_dims;
      }
      return op1::ReshapeRule(bottom, target, out);
    }
    case Kind::kTile: {
      op1::Target repeats;
      if (shape_blob_ == nullptr) return kNotFound;
      const Status read = op1::ReadTarget(*shape_blob_, &repeats);
      if (read != kOk) return read;
      dims_ = repeats.nhwc;
      num_dims_ = repeats.num_dims;
      return op1::TileRule(bottom, repeats, out);
    }
    case Kind::kCrop: {
      std::vector<op1::CropEntry> entries;
      if (op_name_ == "DynCrop") {
        if (starts_blob_ == nullptr || ends_blob_ == nullptr || axes_blob_ == nullptr) {
          return kNotFound;
        }
        const std::vector<std::int64_t> axes = op1::ReadIntegers(*axes_blob_);
        const std::vector<std::int64_t> starts = op1::ReadIntegers(*starts_blob_);
        const std::vector<std::int64_t> ends = op1::ReadIntegers(*ends_blob_);
        std::vector<std::int64_t> steps(axes.size(), 1);
        if (steps_blob_ != nullptr) steps = op1::ReadIntegers(*steps_blob_);
        // Lists longer than axes are accepted and their tails ignored, because the loop below runs
        // over axes; shorter ones would be read past their end.
        if (starts.size() < axes.size() || ends.size() < axes.size() ||
            steps.size() < axes.size()) {
          return kSizeMismatch;
        }
        for (size_t i = 0; i < axes.size(); ++i) {
          // The range is tested before narrowing. An axis of 4294967296 would otherwise wrap to 0
          // and crop the wrong axis; as -1 it is refused by CropRule.
          const std::int32_t axis = axes[i] < 0 || axes[i] > 3 ? -1 : static_cast<std::int32_t>(axes[i]);
          entries.push_back({starts[i], ends[i], steps[i], axis});
        }
      } else {
        for (size_t i = 0; i < crop_axes_.size(); ++i) {
          entries.push_back({crop_starts_[i], crop_ends_[i], crop_steps_[i], crop_axes_[i]});
        }
      }
      return op1::CropRule(bottom, entries, &crop_ranges_, out);
    }
    // The result is a one-dimensional blob whose n is the bottom's dimension count: 4 for a
    // four-dimensional bottom, with the other extents 1.
    case Kind::kShape:
      *out = op1::Extents{bottom.dims, 1, 1, 1, 1};
      return kOk;
    case Kind::kArg: {
      const Status status = op1::ArgRule(bottom, axis_, keep_dims_, out);
      if (status != kOk) Diag(kDiagError, "Error when reshape, axis_ = %d", axis_);
      return status;
    }
    case Kind::kReduce: {
      if (!axes_ok_) return kSizeMismatch;
      const Status status = op1::ReduceRule(bottom, axes_, keep_dims_, out);
      if (status != kOk) return status;
      // When axes are dropped the kernel also receives a zeroed scratch blob of the output's
      // shape. It lives in mul_blob_, the member MulAddConst uses for its factors; with keep_dims_
      // at 1 the kernel gets null instead.
      if (keep_dims_ != 1) {
        mul_blob_ = std::make_shared<Blob>();
        return mul_blob_->AllocateZero(out->n, out->h, out->w, out->c, top_type_, top_fl_, 4, 0);
      }
      return kOk;
    }
    case Kind::kMulAdd: {
      // Repeats the check from LoadWeights against the extents the bottom has now, since the
      // constants were sized before this step.
      const std::int32_t extent[4] = {bottom.n, bottom.h, bottom.w, bottom.c};
      for (int i = 0; i < 4; ++i) {
        if (dims_[i] != 1 && dims_[i] != extent[i]) return kSizeMismatch;
      }
      return kOk;
    }
    default:
      return kOk;
  }
}

// Needs the bottom bound by LoadWeights. The top is shaped and put in the store before a constant
// layer computes its values.
Status OnnxOp1::Setup(const StoreHolder& store) {
  if (bottom_blob_ == nullptr) return kNotFound;
  op1::Extents e;
  const Status status = ComputeShape(&e);
  if (status != kOk) return status;
  // Constant tops ask for their own memory right away. Others ask for none here and receive a
  // buffer through SetOutputData.
  const std::int32_t alloc = IsConstant() ? 1 : 0;
  top_blob_->Reshape(e.n, e.h, e.w, e.c, top_type_, top_fl_, e.dims, alloc);
  // An empty top may have no memory; one with bytes to hold must have been allocated.
  if (alloc == 1 && top_blob_->ByteSize() > 0 && top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  if (IsConstant()) Forward();
  return kOk;
}

Status OnnxOp1::Forward() {
  // The gradient blob takes the bottom's shape before the kernel runs, because UnaryForward writes
  // derivatives into it only when it is large enough and of the same type.
  if (RequiresGrad()) bottom_diff_blob_->ReshapeLike(*bottom_blob_, false);
  return forward_fn_();
}

// Meaningful after Setup, which gives the top its shape.
std::int32_t OnnxOp1::OutputBytes() { return top_blob_->ByteSize(); }

void OnnxOp1::SetOutputData(void* data) { top_blob_->SetDataPointer(data); }

namespace {

// An empty blob passes with a null pointer, since loops over its zero elements touch no memory.
bool HasData(const Blob& b) { return b.Count() == 0 || b.Data() != nullptr; }

}  // namespace

// Computes the values and, when gradients are wanted, hands the kernel the gradient blob for the
// local derivatives that UnaryBackward uses later. A null derivative pointer means values only.
template <typename T>
Status OnnxOp1::UnaryForward() {
  const std::int32_t n = bottom_blob_->Count();
  if (top_blob_->Count() < n || !HasData(*bottom_blob_) || !HasData(*top_blob_)) {
    return kMemoryMissing;
  }
  T* derivative = nullptr;
  if (RequiresGrad() && op1::HasDerivative(unary_) && bottom_diff_blob_->Count() >= n &&
      bottom_diff_blob_->DataType() == bottom_blob_->DataType() && n > 0) {
    derivative = bottom_diff_blob_->DataAs<T>();
  }
  op1::UnaryKernel<T>(unary_, params_, bottom_blob_->DataAs<T>(), top_blob_->DataAs<T>(), n,
                      derivative);
  return kOk;
}

template <typename In, typename Out>
Status OnnxOp1::CastForward() {
  const std::int32_t n = bottom_blob_->Count();
  if (top_blob_->Count() < n || !HasData(*bottom_blob_) || !HasData(*top_blob_)) {
    return kMemoryMissing;
  }
  const In* x = bottom_blob_->DataAs<In>();
  Out* y = top_blob_->DataAs<Out>();
  for (std::int32_t i = 0; i < n; ++i) y[i] = op1::CastValue<In, Out>(x[i]);
  return kOk;
}

// Computes x * m + a in float for each element, int8 and int16 included; both types convert to
// float exactly.
template <typename T>
Status OnnxOp1::MulAddForward() {
  const Blob& b = *bottom_blob_;
  if (top_blob_->Count() < b.Count() || !HasData(b) || !HasData(*top_blob_)) return kMemoryMissing;
  const std::int32_t pn = dims_[0], ph = dims_[1], pw = dims_[2], pc = dims_[3];
  const std::int32_t extent[4] = {b.Num(), b.Height(), b.Width(), b.Channel()};
  for (int i = 0; i < 4; ++i) {
    if (dims_[i] != 1 && dims_[i] != extent[i]) return kSizeMismatch;
  }
  const T* x = b.DataAs<T>();
  T* y = top_blob_->DataAs<T>();
  const float* m = mul_blob_->DataAs<float>();
  const float* a = add_blob_->DataAs<float>();
  // i runs over the bottom in memory order, n, h, w, c with the channel fastest, so it must
  // advance once per innermost step.
  std::int64_t i = 0;
  for (std::int32_t n = 0; n < b.Num(); ++n) {
    for (std::int32_t h = 0; h < b.Height(); ++h) {
      for (std::int32_t w = 0; w < b.Width(); ++w) {
        for (std::int32_t c = 0; c < b.Channel(); ++c, ++i) {
          // An axis of extent 1 contributes index 0, which repeats its constant. With constants of
          // 2 1 1 3, the element n = 1, h = 5, w = 7, c = 2 reads position ((1 * 1 + 0) * 1 + 0) *
          // 3 + 2 = 5.
          const std::int64_t pos =
              ((static_cast<std::int64_t>(pn < 2 ? 0 : n) * ph + (ph < 2 ? 0 : h)) * pw +
               (pw < 2 ? 0 : w)) * pc + (pc < 2 ? 0 : c);
          const float r = static_cast<float>(x[i]) * m[pos] + a[pos];
          if constexpr (std::is_same_v<T, float>) {
            y[i] = r;
          } else {
            y[i] = op1::Store<T>(r);
          }
        }
      }
    }
  }
  return kOk;
}

// Writes the extents in axis order n, c, h, w, whatever the memory layout: a float bottom with n
// 1, h 224, w 224, c 3 yields 1, 3, 224, 224. The bottom's data is not touched, so it need not
// exist yet.
template <typename T>
Status OnnxOp1::ShapeForward() {
  const op1::Extents e = op1::ExtentsOf(*bottom_blob_);
  const std::int32_t k = std::min(e.dims, top_blob_->Count());
  if (k > 0 && top_blob_->Data() == nullptr) return kMemoryMissing;
  T* y = top_blob_->DataAs<T>();
  for (std::int32_t i = 0; i < k; ++i) {
    if constexpr (std::is_same_v<T, float>) {
      y[i] = static_cast<float>(e[i]);
    } else {
      y[i] = op1::LowBits<T>(e[i]);
    }
  }
  return kOk;
}

// Only the first gradient is checked here, and it is the only one the backward steps read.
std::vector<Edge> OnnxOp1::Backward(const std::vector<Blob*>& grads, Status* status) {
  if (grads.empty() || grads[0] == nullptr) {
    Diag(kDiagError, "No grad is found in `grads_in` which at least one grad item is needed");
    *status = kSizeMismatch;
    return {};
  }
  return backward_fn_(grads, status);
}

// Applies the chain rule in place: the gradient blob enters holding the local derivatives from
// Forward and leaves holding their product with the incoming gradient. Each call therefore needs a
// fresh Forward before it, or the gradient would be multiplied in twice.
template <typename T>
std::vector<Edge> OnnxOp1::UnaryBackward(const std::vector<Blob*>& grads, Status* status) {
  const Blob& g = *grads[0];
  Blob& d = *bottom_diff_blob_;
  if (g.DataType() != d.DataType() || d.DataType() != bottom_blob_->DataType()) {
    *status = kTypeMismatch;
    return {};
  }
  const std::int32_t n = d.Count();
  if (g.Count() < n || !HasData(g) || !HasData(d)) {
    *status = kSizeMismatch;
    return {};
  }
  const T* gv = g.DataAs<T>();
  T* dv = d.DataAs<T>();
  for (std::int32_t i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<T, float>) {
      dv[i] = dv[i] * gv[i];
    } else {
      // The product is formed in 32 bits before it is narrowed. For int8, 100 * 100 = 10000 is
      // already out of range, while the largest int16 product, 2^30, still fits.
      dv[i] = op1::LowBits<T>(static_cast<std::int32_t>(dv[i]) * gv[i]);
    }
  }
  *status = kOk;
  return {Edge(bottom_blob_, bottom_diff_blob_)};
}

}  // namespace ferrolin
