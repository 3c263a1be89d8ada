#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_processor.h"

namespace webrtcimported {
namespace {

// Leaves the capture blocks as they are and keeps no render; the echo path
// modules take its place as they arrive.
class PassThroughBlockProcessor final : public BlockProcessor {
 public:
  void GetMetrics(EchoMetrics* metrics) const override {
    metrics->erl_db = 0.0;
    metrics->erle_db = 0.0;
    metrics->delay_ms = 0;
  }
  void SetAudioBufferDelay(size_t) override {}
  void ProcessCapture(bool, bool, std::vector<std::vector<float>>*) override {}
  void BufferRender(const std::vector<std::vector<float>>&) override {}
  void UpdateEchoLeakageStatus(bool) override {}
};

}  // namespace

std::unique_ptr<BlockProcessor> BlockProcessor::Create(const EchoCanceller3Config&, int) {
  return std::make_unique<PassThroughBlockProcessor>();
}

}  // namespace webrtcimported
