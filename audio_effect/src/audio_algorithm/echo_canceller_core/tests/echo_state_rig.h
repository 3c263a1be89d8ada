// A render history and an echo state driven block by block with a silent
// linear filter, for tests of the stages that read the echo state.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec_state.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_buffer.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/subtractor_output.h"

namespace webrtcimported {
namespace testing_rig {

using Block = std::vector<std::vector<float>>;
using Spectrum = std::array<float, kFftLengthBy2Plus1>;

// State builds up from one Step to the next, so tests reach conditions such as a usable linear
// estimate by repeating Step on one rig.
struct EchoStateRig {
  explicit EchoStateRig(size_t num_bands = 1,
                        const EchoCanceller3Config& config = EchoCanceller3Config())
      : config(config),
        buffer(RenderDelayBuffer::Create(config, num_bands)),
        state(config),
        frequency_response(config.filter.main.length_blocks, Spectrum{}),
        impulse_response(config.filter.main.length_blocks * kBlockSize, 0.f) {
    // Both filters predict no echo and leave no error. Scalars such as y2 and e2_main are not set
    // here; a test that needs them writes to output before Step.
    output.s_main.fill(0.f);
    output.s_shadow.fill(0.f);
    output.e_main.fill(0.f);
    output.e_shadow.fill(0.f);
    output.E_main.Clear();
    output.E_shadow.Clear();
    output.E2_main.fill(0.f);
    output.E2_shadow.fill(0.f);
  }

  // Buffers render and updates the state for one capture block.
  AlignedRenderView& Step(const Block& render, bool saturated_capture = false,
                          const DelayEstimateRecord& external_delay = DelayEstimateRecord(),
                          const Spectrum& Y2 = Spectrum{}) {
    // Insert first, so that the view taken below already covers this block.
    buffer->InsertRenderBlock(render);
    buffer->PrepareForCapture();
    AlignedRenderView& view = *buffer->AlignedRender();
    // Set ahead of Update, so that SaturatedEcho() can reflect this same block.
    state.UpdateCaptureSaturation(saturated_capture);
    state.Update(external_delay, frequency_response, impulse_response, view, Spectrum{}, Y2,
                 output);
    // A reference reached through the rig's own buffer: use it before the next Step and within the
    // rig's lifetime.
    return view;
  }

  EchoCanceller3Config config;
  std::unique_ptr<RenderDelayBuffer> buffer;
  AecState state;
  std::vector<Spectrum> frequency_response;
  std::vector<float> impulse_response;
  SubtractorOutput output;
};

// Each band has its own samples, so a test can refill band 1 with 1000 and leave bands 0 and 2
// unchanged.
inline Block ConstantBlock(size_t num_bands, float value) {
  return Block(num_bands, std::vector<float>(kBlockSize, value));
}

}  // namespace testing_rig
}  // namespace webrtcimported
