/*
 * Feeds a float input to the decoder in one call or in equal pieces along one axis, then turns the
 * per-run outputs back into one list. ForwardChunked fills a ChunkedAnswer with the outputs, the
 * run length and the real input steps each run held; the joining functions read only that, so it
 * has to succeed first. JoinRuns trims to a known total, JoinHeldRuns trims each run by its share,
 * and PoolRuns uses the held steps as weights.
 */
#include "kivo_engine/src/decoder/chunked_forward.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {

int ForwardChunked(BasicDecoder* decoder, const NamedTensor& input, size_t axis,
                   const std::vector<std::string>& output_names, ChunkedAnswer* answer) {
  answer->runs.clear();
  answer->held.clear();
  const int64_t length = axis < input.shape.size() ? input.shape[axis] : 1;
  // A length below 1 also runs whole, so the chunk arithmetic below can rely on at least one step.
  if (decoder->TakesInput(input) || axis >= input.shape.size() || length < 1) {
    answer->runs.resize(1);
    answer->run_length = length;
    answer->held.push_back(length);
    const int status = decoder->Forward({input}, output_names, &answer->runs[0]);
    if (status != 0) answer->runs.clear();
    return status;
  }
  // The dimensions before the axis (outer) and after it (inner): a chunk is
  // `outer` rows of chunk x inner values.
  int64_t outer = 1, inner = 1;
  for (size_t i = 0; i < axis; ++i) outer *= input.shape[i];
  for (size_t i = axis + 1; i < input.shape.size(); ++i) inner *= input.shape[i];
  const int64_t network = decoder->OutputCount(input.name);
  const int64_t per_step = outer * inner;
  if (network < 1 || per_step < 1 || network % per_step != 0) {
    KIVO_LOG(kLogError) << "network input " << input.name << " of " << network
                        << " values is no whole number of the input's " << per_step
                        << " values per step.\n";
    return kDecoderForwardFailed;
  }
  // A network input of 40 values and a shape of 1 x 12 x 8 with axis 1 give per_step 8, chunk 5
  // and (12 + 4) / 5 = 3 runs, holding 5, 5 and 2 steps.
  const int64_t chunk = network / per_step;
  const int64_t runs = (length + chunk - 1) / chunk;
  const auto* data = static_cast<const float*>(input.data);
  std::vector<int64_t> shape = input.shape;
  shape[axis] = chunk;
  std::vector<float> values(static_cast<size_t>(network));
  answer->run_length = chunk;
  answer->runs.resize(static_cast<size_t>(runs));
  for (int64_t r = 0; r < runs; ++r) {
    const int64_t from = r * chunk;
    const int64_t held = std::min(chunk, length - from);
    // The buffer is reused, so without this a short last chunk would be followed by the previous
    // run's values.
    std::fill(values.begin(), values.end(), 0.0f);
    for (int64_t o = 0; o < outer; ++o) {
      // Rows start `length` steps apart in the input but `chunk` steps apart in the buffer, so
      // each outer row is copied by itself.
      std::memcpy(values.data() + o * chunk * inner, data + (o * length + from) * inner,
                  static_cast<size_t>(held * inner) * sizeof(float));
    }
    const int status = decoder->Forward({NamedTensor(input.name, shape, values.data(), 0)},
                                        output_names, &answer->runs[static_cast<size_t>(r)]);
    if (status != 0) {
      answer->runs.clear();
      answer->held.clear();
      return status;
    }
    answer->held.push_back(held);
  }
  return 0;
}

bool JoinRuns(const ChunkedAnswer& answer, size_t index, size_t count, std::vector<float>* out) {
  out->clear();
  for (const auto& run : answer.runs) {
    if (index >= run.size()) return false;
    out->insert(out->end(), run[index].begin(), run[index].end());
  }
  if (out->size() < count) return false;
  out->resize(count);
  return true;
}

bool JoinHeldRuns(const ChunkedAnswer& answer, size_t index, std::vector<float>* out) {
  out->clear();
  if (answer.runs.size() != answer.held.size() || answer.run_length < 1) return false;
  for (size_t r = 0; r < answer.runs.size(); ++r) {
    if (index >= answer.runs[r].size()) return false;
    const std::vector<float>& v = answer.runs[r][index];
    // Multiplying first keeps the fraction: 10 values with 2 of 5 steps held keep 10 x 2 / 5 = 4,
    // while 2 / 5 alone would be 0.
    const size_t keep = static_cast<size_t>(static_cast<int64_t>(v.size()) * answer.held[r] /
                                            answer.run_length);
    out->insert(out->end(), v.begin(), v.begin() + static_cast<std::ptrdiff_t>(keep));
  }
  return true;
}

bool PoolRuns(const ChunkedAnswer& answer, size_t index, std::vector<float>* out) {
  out->clear();
  if (answer.runs.empty() || answer.runs.size() != answer.held.size()) return false;
  double total = 0.0;
  std::vector<double> sum;
  for (size_t r = 0; r < answer.runs.size(); ++r) {
    if (index >= answer.runs[r].size()) return false;
    const std::vector<float>& v = answer.runs[r][index];
    if (v.empty() || (r > 0 && v.size() != sum.size())) return false;
    if (r == 0) sum.assign(v.size(), 0.0);
    const double w = static_cast<double>(answer.held[r]);
    for (size_t k = 0; k < v.size(); ++k) sum[k] += w * v[k];
    total += w;
  }
  out->resize(sum.size());
  // One whole run over a zero-length axis has weight 0, so the total can be 0 and must not divide.
  for (size_t k = 0; k < sum.size(); ++k) {
    (*out)[k] = static_cast<float>(total > 0.0 ? sum[k] / total : sum[k]);
  }
  return true;
}

}  // namespace kivo
