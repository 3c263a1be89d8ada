// The common frame of the layers with one bottom and one top: the line's head
// (type, name, bottom, top), the bind step, the top blob it owns and its
// place in the arena, and the four standard parameter checks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "ferrolin/core/layer.h"
#include "ferrolin/layers/layer_protocol.h"

namespace ferrolin {

class SingleInputLayer : public Layer {
 public:
  explicit SingleInputLayer(BindMessage message = BindMessage::kPlain);
  ~SingleInputLayer() override;

  // Line: type name bottom top [top_type 4] [top_fl 0].
  Status ParseParam(const std::string& line) override;
  // Finds the bottom; in a layer that folds, a bottom filled at build time
  // makes the layer constant.
  Status BindBottom(const StoreHolder& store);
  std::int32_t OutputBytes() override { return top_blob_->ByteSize(); }
  void SetOutputData(void* data) override { top_blob_->SetDataPointer(data); }
  void CheckParam() override;

  std::string BottomNames() const { return bottom_blob_name_; }
  std::string TopNames() const { return top_blob_name_; }
  Blob* Top() const { return top_blob_; }
  Blob* Bottom() const { return bottom_blob_; }
  std::int32_t TopType() const { return top_type_; }

 protected:
  // Reads the type word, the layer name, the bottom and the top names.
  void ReadHead(LineReader& line);
  // Reads the type word, the layer name, the given integers (a missing one
  // keeps its value), then the bottom and the top names.
  void ReadHeadWithInts(LineReader& line, std::initializer_list<std::int32_t*> ints);
  // Shapes the top like the bottom with the given type, fraction length and
  // alloc flag, and publishes it under the top name followed by "_output".
  Status ShapeTop(const StoreHolder& store, std::int32_t type, std::int32_t fl,
                  std::int32_t alloc);
  // Shapes the top as given, publishes it, and gives it the bottom's
  // converted element size; 1 when an owned buffer could not be had.
  Status PublishTop(const StoreHolder& store, std::int32_t n, std::int32_t h, std::int32_t w,
                    std::int32_t c, std::int32_t type, std::int32_t fl, std::int32_t dims,
                    std::int32_t alloc);

  // Whether a bottom filled at build time makes this layer constant.
  bool folds_ = false;
  const BindMessage message_;
  std::string bottom_blob_name_;
  std::string top_blob_name_;
  Blob* bottom_blob_ = nullptr;
  Blob* top_blob_;
  std::int32_t top_type_ = 4;
  std::int32_t top_fl_ = 0;
};

}  // namespace ferrolin
