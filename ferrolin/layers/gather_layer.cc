/*
 * Copies whole rows of a matrix into a top, one row for each entry of an index blob. ParseParam
 * decides which inputs are constants, LoadWeights reads those from the weight buffer and looks up
 * the others in the store, Setup checks both shapes and publishes the top, and Forward does the
 * copying. The calls have to come in that order, since each one uses the fields or blob pointers
 * the previous one filled.
 */
#include "ferrolin/layers/gather_layer.h"

#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"

namespace ferrolin {

namespace {

// Reads a constant of 4-byte elements from `record` into a new blob.
Status ReadConstant(const StoreHolder& store, WeightView record, const std::int32_t shape[4],
                    std::unique_ptr<Blob>* out, std::int64_t* stored) {
  auto blob = std::make_unique<Blob>();
  if (Blob::ShapeBytes(shape[0], shape[1], shape[2], shape[3], 4) < 0) return kSizeMismatch;
  Status status = blob->AllocateZero(shape[0], shape[1], shape[2], shape[3], 4, 0, 4, 0);
  if (status != kOk) return status;
  // The returned values may lie in this local blob, which dies on return, so they are copied below
  // into a blob the layer keeps.
  Blob scratch;
  const void* values = store->LoadWeightBlob(&scratch, record, blob->Count(), 4, &status);
  if (values == nullptr) return status == kOk ? kSizeMismatch : status;
  *stored = store->StoredSize(record, blob->Count(), 4);
  if (*stored < 0) return kSizeMismatch;
  if (blob->ByteSize() > 0) std::memcpy(blob->Data(), values, static_cast<size_t>(blob->ByteSize()));
  *out = std::move(blob);
  return kOk;
}

}  // namespace

GatherLayer::GatherLayer() : top_blob_(new Blob()) {}

// The store is given this same raw pointer in Setup, so the layer has to outlive the users of its
// top.
GatherLayer::~GatherLayer() { delete top_blob_; }

Status GatherLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string type;
  reader.Word(&type);
  reader.Word(&layer_name_);
  gather_axis_ = reader.NextInt();
  data_const_ = reader.NextInt() != 0;
  for (std::int32_t& d : data_shape_) reader.Int(&d);
  reader.Word(&data_blob_name_);
  reader.Flag(&index_const_);
  std::int32_t ignored = 0;
  reader.Int(&ignored);
  reader.Int(&index_dim_count_);
  index_shape_.clear();
  // The count is bounded before it drives the loop. A line with fewer extents than announced
  // leaves index_shape_ shorter than index_dim_count_, which LoadWeights refuses for a constant
  // index.
  shape_ok_ = index_dim_count_ >= 0 && index_dim_count_ <= kMaxListedBottoms;
  for (std::int32_t i = 0; shape_ok_ && i < index_dim_count_; ++i) {
    std::int32_t e = 0;
    if (reader.Int(&e)) index_shape_.push_back(e);
  }
  reader.Word(&index_blob_name_);
  reader.Word(&top_blob_name_);
  std::int32_t given_type = 4;
  reader.Int(&given_type);
  reader.Int(&top_fl_);
  bottom_blob_names_.clear();
  // Only inputs made by other layers are listed as bottoms, data before index; with two constants
  // the list is empty.
  if (!data_const_) bottom_blob_names_.push_back(data_blob_name_);
  if (!index_const_) bottom_blob_names_.push_back(index_blob_name_);
  // The type given on the line is kept only as the converted element size; the top itself is
  // always made with type 4.
  converted_size_ = given_type;
  top_type_ = 4;
  top_blob_->SetConvertedElemSize(converted_size_);
  return kOk;
}

Status GatherLayer::LoadWeights(WeightView weights, std::int64_t* consumed,
                                const StoreHolder& store) {
  *consumed = 0;
  if (data_const_) {
    std::int64_t stored = 0;
    const Status status = ReadConstant(store, weights, data_shape_.data(), &own_data_, &stored);
    if (status != kOk) return status;
    data_blob_ = own_data_.get();
    *consumed += stored;
  } else {
    // The producing layer must have published its top under this name before LoadWeights runs, or
    // the lookup ends in kNotFound.
    data_blob_ = store->GetBlob(data_blob_name_ + "_output");
    if (data_blob_ == nullptr) {
      Diag(kDiagError, "%s gather bottom error name = %s", layer_name_.c_str(),
           data_blob_name_.c_str());
      return kNotFound;
    }
  }
  if (index_const_) {
    if (!shape_ok_ || index_dim_count_ > 4 || index_shape_.size() != static_cast<size_t>(index_dim_count_)) {
      CheckParam();
      return kSizeMismatch;
    }
    std::int32_t shape[4] = {1, 1, 1, 1};
    // Extents are aligned to the right and the leading ones stay 1: {5} becomes 1 x 1 x 1 x 5 and
    // {2, 3} becomes 1 x 1 x 2 x 3. An index of no extents is a single pick.
    for (size_t i = 0; i < index_shape_.size(); ++i) shape[4 - index_shape_.size() + i] = index_shape_[i];
    // subspan needs an offset within the view, so the end of the data record is compared with the
    // buffer size first. An offset equal to the size passes and gives an empty view.
    if (*consumed > static_cast<std::int64_t>(weights.size())) {
      NoteFailure("the index record starts at byte %lld, the weights hold %zu",
                  static_cast<long long>(*consumed), weights.size());
      return kSizeMismatch;
    }
    std::int64_t stored = 0;
    const Status status = ReadConstant(store, weights.subspan(static_cast<size_t>(*consumed)),
                                       shape, &own_index_, &stored);
    if (status != kOk) return status;
    index_blob_ = own_index_.get();
    *consumed += stored;
  } else {
    index_blob_ = store->GetBlob(index_blob_name_ + "_output");
    if (index_blob_ == nullptr) {
      Diag(kDiagError, "%s gather bottom error name = %s", layer_name_.c_str(),
           index_blob_name_.c_str());
      return kNotFound;
    }
  }
  top_blob_->SetOwner(this, 0);
  return kOk;
}

Status GatherLayer::Setup(const StoreHolder& store) {
  if (data_blob_ == nullptr || index_blob_ == nullptr) return kNotFound;
  const Blob& data = *data_blob_;
  const Blob& index = *index_blob_;
  // Type 4 stands for the element width here: Forward reads the index elements as int32, not as
  // float.
  if (data.DataType() != 4 || index.DataType() != 4) {
    NoteFailure("gathers float data by float indices: data type %d, index type %d",
                data.DataType(), index.DataType());
    return kTypeMismatch;
  }
  if (gather_axis_ != 0 || data.Num() != 1 || data.Height() != 1 || index.Num() != 1 ||
      index.Height() != 1) {
    NoteFailure("gathers along axis 0 of 1 x 1 x w x c blobs: axis %d, data %d x %d x %d x %d, "
                "index %d x %d x %d x %d (n, h, w, c)",
                gather_axis_, data.Num(), data.Height(), data.Width(), data.Channel(), index.Num(),
                index.Height(), index.Width(), index.Channel());
    return kSizeMismatch;
  }
  if (Blob::ShapeBytes(1, index.Width(), index.Channel(), data.Channel(), 4) < 0) {
    NoteFailure("%d x %d picks of %d values make a top larger than a blob can be", index.Width(),
                index.Channel(), data.Channel());
    return kSizeMismatch;
  }
  // Each index entry becomes one row of the top, so the index's w x c turns into h x w. A 2 x 3
  // index into rows of 8 values gives 1 x 2 x 3 x 8.
  top_blob_->Reshape(1, index.Width(), index.Channel(), data.Channel(), top_type_, top_fl_, 4, 0);
  top_blob_->SetConvertedElemSize(converted_size_);
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  return kOk;
}

Status GatherLayer::Forward() {
  if (top_type_ != 4) return kOk;
  const Blob& data = *data_blob_;
  const Blob& index = *index_blob_;
  Blob& top = *top_blob_;
  if (top.Count() == 0) return kOk;
  if (data.Data() == nullptr || index.Data() == nullptr || top.Data() == nullptr) {
    return kMemoryMissing;
  }
  const std::int32_t rows = data.Width();
  const std::int64_t c = data.Channel();
  const std::int64_t picks = static_cast<std::int64_t>(index.Width()) * index.Channel();
  const std::int32_t* idx = index.DataAs<std::int32_t>();
  float* out = top.DataAs<float>();
  // Without any data row the clamp below would have nothing to clamp to (rows - 1 is -1), so the
  // picks read as zeros.
  if (rows == 0) {
    std::memset(out, 0, static_cast<size_t>(top.ByteSize()));
    return kOk;
  }
  for (std::int64_t i = 0; i < picks; ++i) {
    // With 5 rows, -3 picks row 0 and 9 picks row 4. Repeated numbers simply copy the same row
    // again.
    const std::int32_t r = idx[i] < 0 ? 0 : (idx[i] >= rows ? rows - 1 : idx[i]);
    std::memcpy(out + i * c, data.DataAs<float>() + r * c, sizeof(float) * static_cast<size_t>(c));
  }
  return kOk;
}

void GatherLayer::CheckParam() {
  ReportParamChecks(layer_name_,
                    {{top_type_ == 4, "top_type_ == 4"},
                     {!layer_name_.empty(), "layer_name_.size() != 0"},
                     {!top_blob_name_.empty(), "top_blob_name_.size() != 0"},
                     {!index_const_ || index_dim_count_ <= 4, "!index_const_ || index_dim_count_ <= 4"}});
}

}  // namespace ferrolin
