// The back end of a denoise handle (identify 306-312): one engine and one
// executor per processed channel, push sinc resamplers between the host's
// rate and the model's, float rings cutting host blocks into model frames,
// and a mix of the denoised frame with the dry one at an adjustable rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/ring_buffer_x.h"
#include "audio_effect/src/dsplib/resampler/push_sinc_resampler.h"
#include "kivocore/kivo_core.h"
#include "kivocore/kivo_engine.h"

namespace kivocore {
namespace capi {

class DenoiseV2Executor {
 public:
  class Impl;

  DenoiseV2Executor();
  ~DenoiseV2Executor();
  DenoiseV2Executor(const DenoiseV2Executor&) = delete;
  DenoiseV2Executor& operator=(const DenoiseV2Executor&) = delete;

  // 0, or 150001 with its line. type 0-6 chooses the model.
  int32_t create(const executorContextCreateParameter* parameter, int32_t type);
  // Keeps the type stored before (by setConfig or an earlier create).
  int32_t create(const executorContextCreateParameter* parameter);
  // 0, 100001 (a refused block, with its line) or 140002 (a model step
  // failed: the output of this call is silence).
  int32_t process(audioBlock* input, audioBlock* output);
  // A YAML text with "name" and "config": 0, -1, 100001 or 100002.
  int32_t setConfig(const std::string& text);
  // "denoiserate" (clamped to 0..1) and "denoisemode": 0; others 100002.
  int32_t setParameter(const std::string& name, float value);
  // F, the host-rate frame length.
  int32_t getFrameSize() const;

 private:
  const char* name_ = "KIVODenoiseV2";
  std::shared_ptr<Impl> impl_;
};

class DenoiseV2Executor::Impl {
 public:
  Impl() = default;
  ~Impl();

  int32_t runModel(KIVOExecutor executor, const float* input, float* output, int32_t count);
  // One channel from n input samples to n output samples; false when a
  // model step failed.
  bool frameLoop(int c, const float* input, float* output, uint32_t n, float rate);

  const char* name = "KIVODenoiseV2";
  int32_t sampleRate = 0;
  int32_t maxBlockSize = 0;
  int32_t executorChannels = 1;
  std::vector<KIVOExecutor> executors;
  std::vector<KIVOEngine> engines;
  std::vector<std::unique_ptr<webrtcimported::PushSincResampler>> inputResamplers;
  std::vector<std::unique_ptr<webrtcimported::PushSincResampler>> outputResamplers;
  int32_t maxChannels = 2;
  std::vector<std::vector<float>> deinterleavedInput;
  std::vector<std::vector<float>> deinterleavedOutput;
  std::vector<std::vector<float>> modelRateInput;
  std::vector<std::vector<float>> inputRateOutput;
  int32_t modelRate = 0;
  int32_t inputFrameSize = 0;
  int32_t modelFrameSize = 0;
  int32_t frameSize = 0;
  std::vector<std::vector<float>> inputFrame;
  std::vector<std::vector<float>> modelOutput;
  std::vector<std::vector<float>> previousInputFrame;
  std::vector<ostrel::RingBufferX> inputRings;
  std::vector<ostrel::RingBufferX> outputRings;
  std::atomic<float> rate{1.0f};
  std::atomic<int32_t> mode{0};
  std::atomic<int32_t> denoiseType{2};
};

}  // namespace capi
}  // namespace kivocore
