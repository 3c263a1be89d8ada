/*
 * Carries a layer with one bottom and one top from its text line to a published top. Parsing fills
 * the names, BindBottom resolves the bottom name to a blob, and ShapeTop or PublishTop then shapes
 * the top and enters it in the store. That order matters, since ShapeTop reads the bottom's
 * extents. The top belongs to this object, while the bottom is only pointed to.
 */
#include "ferrolin/layers/single_input_layer.h"

#include "ferrolin/core/blob.h"

namespace ferrolin {

SingleInputLayer::SingleInputLayer(BindMessage message) : message_(message), top_blob_(new Blob()) {}

SingleInputLayer::~SingleInputLayer() { delete top_blob_; }

void SingleInputLayer::ReadHead(LineReader& line) {
  std::string type;
  line.Word(&type);
  line.Word(&layer_name_);
  line.Word(&bottom_blob_name_);
  line.Word(&top_blob_name_);
}

Status SingleInputLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  ReadHead(reader);
  reader.Int(&top_type_);
  reader.Int(&top_fl_);
  return kOk;
}

// The integers stand between the layer name and the blob names, and are stored in the order of the
// list, which therefore has to match the line.
void SingleInputLayer::ReadHeadWithInts(LineReader& line,
                                        std::initializer_list<std::int32_t*> ints) {
  std::string type;
  line.Word(&type);
  line.Word(&layer_name_);
  for (std::int32_t* v : ints) line.Int(v);
  line.Word(&bottom_blob_name_);
  line.Word(&top_blob_name_);
}

Status SingleInputLayer::BindBottom(const StoreHolder& store) {
  // The qualified name is needed: inside the class a plain BindBottom would find this member and
  // not the namespace function.
  const Status status =
      ferrolin::BindBottom(store, message_, layer_name_, bottom_blob_name_, &bottom_blob_);
  if (status != kOk) return status;
  // Folding is opt-in: a derived layer sets folds_ in its constructor, before this test.
  if (folds_ && AllConstant({bottom_blob_})) SetConstant(true);
  return kOk;
}

Status SingleInputLayer::ShapeTop(const StoreHolder& store, std::int32_t type, std::int32_t fl,
                                  std::int32_t alloc) {
  if (bottom_blob_ == nullptr) return kNotFound;
  const Blob& b = *bottom_blob_;
  top_blob_->Reshape(b.Num(), b.Height(), b.Width(), b.Channel(), type, fl, b.NumDims(), alloc);
  // An empty top may have no data, so null counts as a failure only when bytes were needed. The
  // return comes before SetBlob, so a top without its buffer is not published.
  if (alloc == 1 && top_blob_->ByteSize() > 0 && top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  return kOk;
}

// Unlike ShapeTop it takes the extents from the caller, for layers whose top differs in shape from
// the bottom.
Status SingleInputLayer::PublishTop(const StoreHolder& store, std::int32_t n, std::int32_t h,
                                    std::int32_t w, std::int32_t c, std::int32_t type,
                                    std::int32_t fl, std::int32_t dims, std::int32_t alloc) {
  top_blob_->Reshape(n, h, w, c, type, fl, dims, alloc);
  if (alloc == 1 && top_blob_->ByteSize() > 0 && top_blob_->Data() == nullptr) {
    return kMemoryMissing;
  }
  store->SetBlob(top_blob_name_ + "_output", top_blob_);
  // The bottom is optional here, so its element size is passed on only when there is one.
  if (bottom_blob_ != nullptr) top_blob_->SetConvertedElemSize(bottom_blob_->ConvertedElemSize());
  return kOk;
}

void SingleInputLayer::CheckParam() {
  // The accepted types are the same codes the layers dispatch on, with 4 being float.
  ReportParamChecks(layer_name_,
                    {{top_type_ == 1 || top_type_ == 2 || top_type_ == 4,
                      "top_type_ == 1 || top_type_ == 2 || top_type_ == 4"},
                     {!layer_name_.empty(), "layer_name_.size() != 0"},
                     {!top_blob_name_.empty(), "top_blob_name_.size() != 0"},
                     {!bottom_blob_name_.empty(), "bottom_blob_name_.size() != 0"}});
}

}  // namespace ferrolin
