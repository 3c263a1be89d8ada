// Produces the buffering statistics of the block processor: render overruns
// and underruns counted per interval of 2500 capture blocks and reported as
// categories.
#pragma once

#include <cstdint>

namespace webrtcimported {

class BlockProcessorMetrics {
 public:
  static constexpr int32_t kMetricsReportingIntervalBlocks = 2500;

  BlockProcessorMetrics() = default;
  BlockProcessorMetrics(const BlockProcessorMetrics&) = delete;
  BlockProcessorMetrics& operator=(const BlockProcessorMetrics&) = delete;

  void UpdateCapture(bool underrun);
  void UpdateRender(bool overrun);

  // Whether the last UpdateCapture ended an interval.
  bool MetricsReported() const { return metrics_reported_; }
  // The categories reported at the end of the last interval.
  int32_t LastUnderrunCategory() const { return last_underrun_category_; }
  int32_t LastOverrunCategory() const { return last_overrun_category_; }

  // 0 for no events; else 4 above half the calls, 3 above 100, 1 up to 10,
  // 2 otherwise.
  static int32_t Category(int32_t count, int32_t num_calls);

 private:
  int32_t capture_block_counter_ = 0;
  bool metrics_reported_ = false;
  int32_t render_buffer_underruns_ = 0;
  int32_t render_buffer_overruns_ = 0;
  int32_t buffer_render_calls_ = 0;
  int32_t last_underrun_category_ = 0;
  int32_t last_overrun_category_ = 0;
};

}  // namespace webrtcimported
