// Runs one float network input whose one axis grows with the recording:
// whole when the network takes its shape, otherwise in chunks of the
// network input's own length along that axis (a network of fixed dense
// layers), the last chunk completed with zeros.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/decoder/basic_decoder.h"

namespace kivo {

struct ChunkedAnswer {
  // One answer per run, each one list per output name.
  std::vector<std::vector<std::vector<float>>> runs;
  // The axis length of every run (the input's own when it ran whole) and
  // the input's values along the axis that each run held (the last chunk's
  // is its part before the zeros).
  int64_t run_length = 0;
  std::vector<int64_t> held;
};

// `input.data` is float, row-major in `input.shape`; `axis` indexes the
// growing axis. 0, or the decoder's status; 532 with one line when the
// network input's size is no whole number of the input's other axes.
int ForwardChunked(BasicDecoder* decoder, const NamedTensor& input, size_t axis,
                   const std::vector<std::string>& output_names, ChunkedAnswer* answer);

// Output `index` of every run joined in run order, cut to `count` values
// (frame-wise outputs); false when the runs together hold fewer.
bool JoinRuns(const ChunkedAnswer& answer, size_t index, size_t count, std::vector<float>* out);

// Output `index` of every run joined in run order, each run's values cut to
// the share of the input it held (its values x held / run_length): outputs
// laid out step after step along the growing axis. False when a run lacks
// the output.
bool JoinHeldRuns(const ChunkedAnswer& answer, size_t index, std::vector<float>* out);

// Output `index` averaged over the runs, each weighted by the input it held
// (clip-level scores and embeddings); false when the runs' sizes differ or
// one is empty.
bool PoolRuns(const ChunkedAnswer& answer, size_t index, std::vector<float>* out);

}  // namespace kivo
