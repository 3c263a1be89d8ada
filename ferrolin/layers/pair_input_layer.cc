/*
 * Gives two-input layers their shared steps: parsing the line, binding both bottoms, checking that
 * they fit together, and shaping and publishing the top. The bind needs the parsed names, and the
 * later steps need the bound blobs. The top belongs to this object, while the bottoms are
 * borrowed.
 */
#include "ferrolin/layers/pair_input_layer.h"

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

PairInputLayer::PairInputLayer(bool with_relu, bool folds)
    : folds_(folds), top_blob_(new Blob()), with_relu_(with_relu) {}

PairInputLayer::~PairInputLayer() { delete top_blob_; }

Status PairInputLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string type, first, second;
  // The type word is read only to move the reader on to the layer name.
  reader.Word(&type);
  reader.Word(&layer_name_);
  reader.Word(&first);
  reader.Word(&second);
  reader.Word(&top_blob_name_);
  reader.Int(&declared_type_);
  reader.Int(&fl_layer_out_);
  reader.Flag(&with_relu_);
  // Replaces the list, so parsing another line leaves exactly two names.
  bottom_blob_names_ = {first, second};
  return kOk;
}

Status PairInputLayer::BindBottom(const StoreHolder& store) {
  const Status status =
      BindBottoms(store, BindMessage::kPlain, layer_name_, bottom_blob_names_, &bottom_blobs_);
  if (status != kOk) return status;
  // Only ever sets the flag; operands that are not constant leave it unchanged.
  if (folds_ && AllConstant(bottom_blobs_)) SetConstant(true);
  return kOk;
}

Status PairInputLayer::CheckSecondBottom(bool same_shape) const {
  if (bottom_blobs_.size() != 2 || bottom_blobs_[0] == nullptr || bottom_blobs_[1] == nullptr) {
    return kNotFound;
  }
  const Blob& a = *bottom_blobs_[0];
  const Blob& b = *bottom_blobs_[1];
  // Types are compared before shapes, so a pair that differs in both reports kTypeMismatch.
  if (a.DataType() != b.DataType()) {
    NoteFailure("bottom %s has data type %d, bottom %s %d", bottom_blob_names_[1].c_str(),
                b.DataType(), bottom_blob_names_[0].c_str(), a.DataType());
    return kTypeMismatch;
  }
  // For a first bottom of 2 x 8 x 8 x 16 (n, h, w, c), the second must be the same with
  // same_shape, and 2 x 1 x 1 x 16 without it.
  const bool fits = same_shape ? a.Num() == b.Num() && a.Height() == b.Height() &&
                                     a.Width() == b.Width() && a.Channel() == b.Channel()
                               : a.Num() == b.Num() && a.Channel() == b.Channel() &&
                                     b.Height() == 1 && b.Width() == 1;
  if (!fits) {
    NoteFailure("bottom %s is %d x %d x %d x %d (n, h, w, c), it must be %d x %d x %d x %d to "
                "match bottom %s",
                bottom_blob_names_[1].c_str(), b.Num(), b.Height(), b.Width(), b.Channel(),
                a.Num(), same_shape ? a.Height() : 1, same_shape ? a.Width() : 1, a.Channel(),
                bottom_blob_names_[0].c_str());
    return kSizeMismatch;
  }
  return kOk;
}

// Puts the caller's check in front of the common ones. While the bottoms are unbound, the shape
// checks count as passed: this keeps the null pointers from being read and leaves the failure to
// the bound check alone.
std::vector<ParamCheck> PairInputLayer::VectorChecks(ParamCheck first) const {
  const bool bound = bottom_blobs_.size() == 2 && bottom_blobs_[0] && bottom_blobs_[1];
  const Blob* a = bound ? bottom_blobs_[0] : nullptr;
  const Blob* b = bound ? bottom_blobs_[1] : nullptr;
  return {first,
          {!layer_name_.empty(), "layer_name_.size() != 0"},
          {!top_blob_name_.empty(), "top_blob_name_.size() != 0"},
          {bottom_blob_names_.size() == 2, "bottom_blob_names_.size() == 2"},
          {bound, "bottom_blobs_.size() == 2"},
          {!bound || a->Num() == b->Num(), "bottom_blobs_[0]->Num() == bottom_blobs_[1]->Num()"},
          {!bound || a->Channel() == b->Channel(),
           "bottom_blobs_[0]->Channel() == bottom_blobs_[1]->Channel()"},
          {!bound || b->Height() == 1, "bottom_blobs_[1]->Height() == 1"},
          {!bound || b->Width() == 1, "bottom_blobs_[1]->Width() == 1"}};
}

// Reads the first bottom without a check, so the bind must have succeeded. The top's type comes
// from the argument, not from declared_type_.
Status PairInputLayer::ShapeTop(const StoreHolder& store, const std::string& key,
                                std::int32_t type, std::int32_t alloc) {
  const Blob& a = *bottom_blobs_[0];
  top_blob_->Reshape(a.Num(), a.Height(), a.Width(), a.Channel(), type, fl_layer_out_,
                     a.NumDims(), alloc);
  // Memory is demanded only when allocation was asked for and the top has bytes; on failure the
  // top is not published.
  if (alloc == 1 && top_blob_->ByteSize() > 0 && top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  store->SetBlob(key, top_blob_);
  return kOk;
}

}  // namespace ferrolin
