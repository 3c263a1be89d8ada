// The per-sample steps the gain processors share: copying the channels that
// exist, and walking a parameter's queue through a smoother.
#pragma once

#include <algorithm>
#include <cmath>

#include "music_dsp/core/block.h"
#include "music_dsp/dsp/exponential_smoother.h"
#include "music_dsp/processors/decibels.h"
#include "music_dsp/processors/parameter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace GainProcessing {

// The samples both blocks can hold of the input's nominal length.
inline int blockLength(const Core::Block& input, const Core::Block& output) {
  const int n = std::min({input.context.num_samples, input.audio.getNumSamples(),
                          output.audio.getNumSamples()});
  return std::max(n, 0);
}

// Copies n samples of every output channel that the input has; the other
// output channels are silenced.
inline void copyExistingChannels(const Core::Block& input, Core::Block& output, int n) {
  const int inputs = input.audio.getNumChannels();
  for (int c = 0; c < output.audio.getNumChannels(); ++c) {
    float* out = output.audio.getWritePointer(c, 0);
    if (c < inputs) {
      std::copy_n(input.audio.getReadPointer(c, 0), n, out);
    } else {
      std::fill_n(out, n, 0.0f);
    }
  }
}

inline void scaleSample(Core::Block& output, int i, float gain) {
  for (int c = 0; c < output.audio.getNumChannels(); ++c) *output.audio.getWritePointer(c, i) *= gain;
}

// The queue's value at sample i becomes the parameter's normalised value; a
// non-finite point leaves the parameter as it was, so it cannot poison the
// smoother.
inline void followQueue(const Core::ParameterValueQueue& queue, int i, Parameter& parameter) {
  const float v = queue.getValueAt(static_cast<double>(i));
  if (std::isfinite(v)) parameter.setNormalisedValue(v);
}

// The first queue of that index that holds points, or null.
inline const Core::ParameterValueQueue* findQueue(const Core::ParameterChanges& changes,
                                                  std::int32_t index) {
  for (const auto& queue : changes) {
    if (queue.parameter_index == index && !queue.points.empty()) return &queue;
  }
  return nullptr;
}

// Multiplies samples [from, n) of every channel by one gain.
inline void scaleChannels(Core::Block& output, int from, int n, float gain) {
  for (int c = 0; c < output.audio.getNumChannels(); ++c) {
    float* out = output.audio.getWritePointer(c, 0);
    for (int i = from; i < n; ++i) out[i] *= gain;
  }
}

// The plain form: every channel times decibelsToGain of the smoothed gain,
// converted for every sample, the gain either fixed or following its queue.
inline void applyGainPerSample(Core::Block& output, int n, Parameter& gainDb,
                               const Core::ParameterValueQueue* queue,
                               DSP::ExponentialSmoother& smoother) {
  if (queue == nullptr) {
    const float target = gainDb.getPlainValue();
    for (int i = 0; i < n; ++i) scaleSample(output, i, decibelsToGain(smoother.process(target)));
    return;
  }
  for (int i = 0; i < n; ++i) {
    followQueue(*queue, i, gainDb);
    scaleSample(output, i, decibelsToGain(smoother.process(gainDb.getPlainValue())));
  }
}

// The same samples as applyGainPerSample, bit for bit. With a fixed target
// the smoother settles: once a step leaves its state unchanged (at the
// target, or stalled a few ulps short where the step rounds away), every
// later step does too, so the rest of the block takes that one gain as a
// multiply per channel.
inline void applyGain(Core::Block& output, int n, Parameter& gainDb,
                      const Core::ParameterValueQueue* queue, DSP::ExponentialSmoother& smoother) {
  if (queue != nullptr) {
    applyGainPerSample(output, n, gainDb, queue, smoother);
    return;
  }
  const float target = gainDb.getPlainValue();
  int i = 0;
  for (; i < n; ++i) {
    const float before = smoother.state;
    const float now = smoother.process(target);
    if (now == before) break;
    scaleSample(output, i, decibelsToGain(now));
  }
  if (i < n) scaleChannels(output, i, n, decibelsToGain(smoother.state));
}

// copyExistingChannels then applyGain, bit for bit, in one pass over the
// samples when the smoother has settled before the block begins (no queue,
// and a step leaves its state unchanged): each output is then input x gain,
// and the channels the input lacks 0 x gain, as the two passes give them.
inline void copyWithGain(const Core::Block& input, Core::Block& output, int n, Parameter& gainDb,
                         const Core::ParameterValueQueue* queue,
                         DSP::ExponentialSmoother& smoother) {
  if (queue == nullptr) {
    DSP::ExponentialSmoother probe = smoother;
    if (probe.process(gainDb.getPlainValue()) == smoother.state) {
      const float gain = decibelsToGain(smoother.state);
      const int inputs = input.audio.getNumChannels();
      for (int c = 0; c < output.audio.getNumChannels(); ++c) {
        float* out = output.audio.getWritePointer(c, 0);
        if (c < inputs) {
          const float* in = input.audio.getReadPointer(c, 0);
          for (int i = 0; i < n; ++i) out[i] = in[i] * gain;
        } else {
          std::fill_n(out, n, 0.0f * gain);
        }
      }
      return;
    }
  }
  copyExistingChannels(input, output, n);
  applyGain(output, n, gainDb, queue, smoother);
}

}  // namespace GainProcessing
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
