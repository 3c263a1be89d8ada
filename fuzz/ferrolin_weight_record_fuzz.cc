// Feeds a random storage mode, requested type, count and record bytes to the
// weight decoder; the record is handed over with its exact length, so ASan
// sees any read past it and any write past the decoded tensor.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/mem_store.h"

namespace {

void Silent(int, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    ferrolin::SetDiagSink(&Silent);
    return true;
  }();
  (void)quiet;
  if (size < 6) return 0;
  const std::int32_t modes[] = {0, 1, 2, 5, 6, 7, 8};
  const std::int32_t mode = modes[data[0] % 7];
  const std::int32_t types[] = {1, 2, 4, 3, 0, -1};
  const std::int32_t t = types[data[1] % 6];
  std::int32_t count;
  std::memcpy(&count, data + 2, 4);
  // Keep the tensors small enough for a fast run; negative counts stay.
  if (count > (1 << 16)) count %= (1 << 16);
  std::vector<std::uint8_t> record(data + 6, data + size);
  ferrolin::MemStore store;
  store.SetNetMode(mode);
  const ferrolin::WeightView view(record.data(), record.size());
  store.StoredSize(view, count, t);
  store.RecordSize(view, count, t);
  ferrolin::Blob scratch;
  ferrolin::Status status = ferrolin::kOk;
  const void* out = store.LoadWeightBlob(&scratch, view, count, t, &status);
  if (out != nullptr && count > 0 && t > 0) {
    // What a layer copies out of the result.
    std::int64_t elem = t;
    if (mode == 1 && record.size() > 0 && (record[0] == 1 || record[0] == 2)) elem = 4;
    if (mode == 5 || mode == 7) elem = 4;
    std::vector<std::uint8_t> copy(static_cast<size_t>(count) * static_cast<size_t>(elem));
    std::memcpy(copy.data(), out, copy.size());
  }
  ferrolin::Blob target;
  store.DecodeWeights(&target, view, count, t, &status);
  return 0;
}
