/*
 * Reads the output height and width into the inherited members and leaves the rest of the line to
 * ReadTail.
 */
#include "ferrolin/layers/resize_layer.h"

namespace ferrolin {

Status ResizeLayer::ParseParam(const std::string& line) {
  LineReader reader(line);
  std::string word;
  reader.Word(&word);
  reader.Word(&layer_name_);
  reader.Int(&out_h_);
  reader.Int(&out_w_);
  ReadTail(reader);
  return kOk;
}

}  // namespace ferrolin
