/*
 * UpdateRender and UpdateCapture add to shared counts until the capture call that completes the
 * interval, which classifies both counts, reports them and clears them for the next. The
 * categories outlast the clearing and stay readable.
 */
#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_processor_metrics.h"

#include "audio_effect/src/audio_algorithm/echo_canceller_core/metrics_histogram.h"

namespace webrtcimported {

int32_t BlockProcessorMetrics::Category(int32_t count, int32_t num_calls) {
  if (count == 0) return 0;
  // Tested before the fixed limits, so short intervals can reach 4: 4 events in 7 calls give 4,
  // while 3 give 1.
  if (count > num_calls / 2) return 4;
  if (count > 100) return 3;
  if (count <= 10) return 1;
  return 2;
}

void BlockProcessorMetrics::UpdateCapture(bool underrun) {
  ++capture_block_counter_;
  if (underrun) ++render_buffer_underruns_;
  if (capture_block_counter_ != kMetricsReportingIntervalBlocks) {
    metrics_reported_ = false;
    return;
  }
  metrics_reported_ = true;
  last_underrun_category_ = Category(render_buffer_underruns_, kMetricsReportingIntervalBlocks);
  // Measured against render calls, whose number may differ from the capture blocks; without any,
  // the count is 0 and so is the category.
  last_overrun_category_ = Category(render_buffer_overruns_, buffer_render_calls_);
  ReportEnumerationHistogram("WebRTC.Audio.EchoCanceller.RenderUnderruns", last_underrun_category_,
                             5);
  ReportEnumerationHistogram("WebRTC.Audio.EchoCanceller.RenderOverruns", last_overrun_category_,
                             5);
  capture_block_counter_ = 0;
  render_buffer_underruns_ = 0;
  render_buffer_overruns_ = 0;
  buffer_render_calls_ = 0;
}

void BlockProcessorMetrics::UpdateRender(bool overrun) {
  ++buffer_render_calls_;
  if (overrun) ++render_buffer_overruns_;
}

}  // namespace webrtcimported
