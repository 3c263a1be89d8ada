/*
 * Interleaves two equal-shaped bottoms block by block and splits the result over two tops. Parsing
 * notes a bad list in lists_ok_ and still succeeds; Setup is where that is refused, along with
 * unequal bottoms or a block that does not divide half the channels. Forward depends on these
 * checks for its loop bounds. The tops get no buffer in Setup; SetOutputData places them.
 */
#include "ferrolin/layers/shuffle_net_layer.h"

#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/checked_size.h"

namespace ferrolin {

Status ShuffleNetLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string type;
  reader.Word(&type);
  reader.Word(&layer_name_);
  lists_ok_ = ReadNameList(reader, &bottom_blob_names_);
  reader.Int(&block_);
  // The flag is only ever lowered here, so a good top list cannot hide a bad bottom list.
  if (!ReadTopList(reader, &top_blob_names_, &top_blob_fl_, &top_blobs_)) lists_ok_ = false;
  return kOk;
}

Status ShuffleNetLayer::BindBottom(const StoreHolder& store) {
  const Status status = BindBottoms(store, BindMessage::kBottomError, layer_name_,
                                    bottom_blob_names_, &bottom_blobs_);
  if (status != kOk) return status;
  for (size_t i = 0; i < top_blobs_.size(); ++i) {
    // The index tells the two tops of this layer apart.
    top_blobs_[i]->SetOwner(this, static_cast<std::int32_t>(i));
  }
  return kOk;
}

Status ShuffleNetLayer::Setup(const StoreHolder& store) {
  // The list sizes are tested before the bottoms are dereferenced below.
  if (!lists_ok_ || bottom_blobs_.size() != 2 || top_blobs_.size() != 2 ||
      top_blob_fl_.size() != 2 || block_ < 1) {
    CheckParam();
    return kSizeMismatch;
  }
  const Blob& a = *bottom_blobs_[0];
  const Blob& b = *bottom_blobs_[1];
  // An even channel count lets each bottom be cut in half, and a half that is a multiple of block_
  // makes the loop in Forward end exactly on it.
  if (a.Num() != b.Num() || a.Height() != b.Height() || a.Width() != b.Width() ||
      a.Channel() != b.Channel() || a.DataType() != b.DataType() || a.Channel() % 2 != 0 ||
      (a.Channel() / 2) % block_ != 0) {
    CheckParam();
    return kSizeMismatch;
  }
  for (size_t i = 0; i < 2; ++i) {
    const Blob& bottom = *bottom_blobs_[i];
    // Each top follows its own bottom's shape and type but takes the fraction length given on the
    // line.
    top_blobs_[i]->Reshape(bottom.Num(), bottom.Height(), bottom.Width(), bottom.Channel(),
                           bottom.DataType(), top_blob_fl_[i], a.NumDims(), 0);
    store->SetBlob(top_blob_names_[i] + "_output", top_blobs_[i].get());
  }
  return kOk;
}

Status ShuffleNetLayer::Forward() {
  const Blob& a = *bottom_blobs_[0];
  const Blob& b = *bottom_blobs_[1];
  Blob& t0 = *top_blobs_[0];
  Blob& t1 = *top_blobs_[1];
  if (t0.Count() == 0) return kOk;
  if (a.Data() == nullptr || b.Data() == nullptr || t0.Data() == nullptr || t1.Data() == nullptr) {
    return kMemoryMissing;
  }
  const std::int32_t c = a.Channel();
  const std::int32_t half = c / 2;
  const std::int32_t s = block_;
  const std::int64_t pixels = static_cast<std::int64_t>(a.Num()) * a.Height() * a.Width();
  // One shift per pair of top and bottom, as each may have its own fraction length. The
  // subtraction is done in 64 bits, so it cannot overflow before FlDifference receives it.
  const std::int32_t d00 = FlDifference(std::int64_t{t0.Fl()} - a.Fl());
  const std::int32_t d01 = FlDifference(std::int64_t{t0.Fl()} - b.Fl());
  const std::int32_t d10 = FlDifference(std::int64_t{t1.Fl()} - a.Fl());
  const std::int32_t d11 = FlDifference(std::int64_t{t1.Fl()} - b.Fl());
  return DispatchType(a.DataType(), kOk, [&](auto tag) {
    using T = decltype(tag);
    for (std::int64_t p = 0; p < pixels; ++p) {
      const T* x0 = a.DataAs<T>() + p * c;
      const T* x1 = b.DataAs<T>() + p * c;
      T* y0 = t0.DataAs<T>() + p * c;
      T* y1 = t1.DataAs<T>() + p * c;
      // The first halves of both bottoms fill top 0 and the second halves fill top 1. With C = 8
      // and S = 2, top 0 gets a0 a1 b0 b1 a2 a3 b2 b3, and top 1 gets the same pattern from
      // channels 4 to 7. The offset 2 * k accounts for two blocks written per block read, and the
      // last write ends at channel C.
      for (std::int32_t k = 0; k < half; k += s) {
        MoveFixedRun(x0 + k, y0 + 2 * k, s, d00);
        MoveFixedRun(x1 + k, y0 + 2 * k + s, s, d01);
        MoveFixedRun(x0 + half + k, y1 + 2 * k, s, d10);
        MoveFixedRun(x1 + half + k, y1 + 2 * k + s, s, d11);
      }
    }
    return kOk;
  });
}

std::int32_t ShuffleNetLayer::OutputBytes() { return TopListBytes(top_blobs_); }

void ShuffleNetLayer::SetOutputData(void* data) { PlaceTopList(top_blobs_, data); }

void ShuffleNetLayer::CheckParam() {
  // All the conditions below are evaluated when the list is built, so the channel comparison needs
  // this guard to be callable before the bottoms are bound.
  const bool bound = bottom_blobs_.size() == 2 && bottom_blobs_[0] != nullptr &&
                     bottom_blobs_[1] != nullptr;
  ReportParamChecks(
      layer_name_,
      {{top_blobs_.size() == 2, "top_blobs_.size() == 2"},
       {bottom_blob_names_.size() == 2, "bottom_blob_names_.size() == 2"},
       {top_blob_fl_.size() == 2, "top_blob_fl_.size() == 2"},
       {bottom_blobs_.size() == 2, "bottom_blobs_.size() == 2"},
       {bound && bottom_blobs_[0]->Channel() == bottom_blobs_[1]->Channel(),
        "bottom_blobs_[0]->Channel() == bottom_blobs_[1]->Channel()"}});
}

}  // namespace ferrolin
