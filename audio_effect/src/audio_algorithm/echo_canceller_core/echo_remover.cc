#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_remover.h"

namespace webrtcimported {
namespace {

// Leaves the capture block as it is until the echo removal stages arrive.
class PassThroughEchoRemover final : public EchoRemover {
 public:
  void GetMetrics(EchoMetrics* metrics) const override {
    metrics->erl_db = 0.0;
    metrics->erle_db = 0.0;
  }
  void ProcessCapture(EchoPathVariability, bool, const DelayEstimateRecord&, AlignedRenderView*,
                      std::vector<std::vector<float>>*) override {}
  void SetEchoLeakageFlag(bool) override {}
};

}  // namespace

std::unique_ptr<EchoRemover> EchoRemover::Create(const EchoCanceller3Config&, int) {
  return std::make_unique<PassThroughEchoRemover>();
}

}  // namespace webrtcimported
