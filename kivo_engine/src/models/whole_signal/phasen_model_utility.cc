/*
 * Cuts a long signal into overlapping windows, runs the network on each and joins the middle parts
 * of the answers into one output. Process drives the loop and Run does one network call, leaving
 * its answer in results_, which the next call reuses; each piece is therefore copied out before
 * the next run. The request and result buffers are members, so one object cannot serve two Process
 * calls at once.
 */
#include "kivo_engine/src/models/whole_signal/phasen_model_utility.h"

#include <algorithm>
#include <utility>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/models/whole_signal/whole_signal_status.h"

namespace kivo {

PhasenModelUtility::PhasenModelUtility(std::shared_ptr<BasicDecoder> decoder,
                                       std::string input_node_name, std::string output_node_name)
    : decoder_(std::move(decoder)),
      input_node_name_(std::move(input_node_name)),
      output_node_name_(std::move(output_node_name)),
      network_input_(1) {}

int PhasenModelUtility::Run(const float* input, int64_t count) {
  NamedTensor& in = network_input_[0];
  in.shape = {1, count};
  in.data = input;
  const int status = decoder_->Forward(network_input_, output_names_, &results_);
  if (status != 0) return status;
  // A longer answer is accepted and its surplus ignored; a shorter one is refused because Process
  // copies from positions up to count.
  if (results_.empty() || results_[0].size() < static_cast<size_t>(count)) {
    KIVO_LOG(kLogError) << "network output " << output_node_name_ << " holds "
                        << (results_.empty() ? 0 : results_[0].size()) << " values for a window of "
                        << count << " samples.\n";
    return kDecoderForwardFailed;
  }
  return 0;
}

int PhasenModelUtility::Process(const float* input, uint64_t n, float* output, uint64_t capacity) {
  if (capacity < n) {
    KIVO_LOG(kLogError) << "output size less than input size.\n";
    return kPhasenOutputTooSmall;
  }
  if (decoder_ == nullptr) {
    KIVO_LOG(kLogError) << "Null predict handle.\n";
    return kWholeSignalNoDecoder;
  }
  output_names_.assign(1, output_node_name_);
  network_input_[0].name = input_node_name_;
  network_input_[0].data_type = 0;

  const int64_t total = static_cast<int64_t>(n);
  if (n < SinglePassLimit()) {
    const int status = Run(input, total);
    if (status == 0) std::copy(results_[0].begin(), results_[0].begin() + total, output);
    return status;
  }
  // Init refuses window sizes for which these pieces would not tile [0, n).
  const int w = window_size_;
  const int hop = Hop();
  const int edge = Edge();
  int64_t p = 0;
  int64_t o = 0;
  // With W = 96000, hop 86400, edge 4800 and 200000 samples, the windows start at 0 and 86400 and
  // write 91200 and 86400 samples. The last one starts at 172800, holds 27200 samples and fills
  // the remaining 22400 from 177600 on. After each pass o equals p + edge, which is why skipping
  // `edge` samples of the next answer continues the output without gap or overlap.
  while (p + w < total) {
    const int status = Run(input + p, w);
    if (status != 0) return status;
    // The first window keeps its left edge, as no earlier window covers those samples.
    const int first = p == 0 ? 0 : edge;
    const int copied = w - edge - first;
    std::copy(results_[0].begin() + first, results_[0].begin() + first + copied, output + o);
    p += hop;
    o += copied;
  }
  if (p >= total) return 0;
  const int status = Run(input + p, total - p);
  if (status != 0) return status;
  // The window held total - p samples; its first `edge` overlap the last
  // window's output, the rest end exactly at n.
  const int64_t copied = std::min<int64_t>(total - p - edge, total - o);
  if (copied > 0) {
    std::copy(results_[0].begin() + edge, results_[0].begin() + edge + copied, output + o);
  }
  return 0;
}

}  // namespace kivo
