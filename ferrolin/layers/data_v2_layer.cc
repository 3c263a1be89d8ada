/*
 * Reads the longer input line, then hands over to the base class for everything after the parse.
 */
#include "ferrolin/layers/data_v2_layer.h"

#include "ferrolin/core/text_cursor.h"

namespace ferrolin {

Status DataV2Layer::ParseParam(const std::string& line) {
  TextCursor cursor(line);
  if (cursor.HasMore()) cursor.ReadWord();
  if (cursor.HasMore()) layer_name_ = cursor.ReadWord();
  std::int32_t* fields[] = {&n_, &h_, &w_, &c_, &input_type_, &fl_, &q_};
  for (std::int32_t* f : fields) {
    if (cursor.HasMore()) *f = cursor.ReadInt();
  }
  if (cursor.HasMore()) {
    const std::string dims = cursor.ReadWord();
    // Only a single digit is accepted; any other word leaves the dimension count unchanged.
    if (dims.size() == 1 && dims[0] >= '0' && dims[0] <= '9') num_dims_ = dims[0] - '0';
  }
  // Equal fraction lengths make Forward skip its scaling.
  if (input_type_ == 1) fl_ = q_;
  FinishParse();
  return kOk;
}

}  // namespace ferrolin
