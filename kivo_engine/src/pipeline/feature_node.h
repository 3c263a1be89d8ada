// The nodes right behind a pipeline's audio source: each step turns a window
// of fft_len samples into one feature frame, a mel frame (`MelFeatureNode`)
// or a frame of log band magnitudes and their positive differences
// (`MadmonFeatureNode`).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/pipeline/base_node.h"
#include "kivo_engine/src/pipeline/feature_frame_extractor.h"

namespace kivo {

class BasicModel;

// What both feature nodes do with their extractor.
class FeatureNode : public BaseNode {
 public:
  ~FeatureNode() override;

  // Waits for the source's front padding; until the input ends, keeps the
  // padding's worth of samples after each step for the end reflection. A
  // plain pass takes at most one step, dropping the oldest output frame of
  // a full ring; a growing pass takes every step and grows the ring.
  bool Process(const std::vector<MatrixBuff*>& inputs, const std::vector<MatrixBuff*>& outputs,
               bool grow) override;
  int Reset() override;

  // False without an extractor, or when the set-up was refused (ERROR line).
  bool usable() const { return extractor_ != nullptr; }

 protected:
  // frame_length -1 takes the extractor's; otherwise the two must agree.
  FeatureNode(std::string name, int fft_len, int frame_shift, int pad_type, int frame_length,
              std::unique_ptr<FrameFeatureExtractor> extractor);

 private:
  std::unique_ptr<FrameFeatureExtractor> extractor_;
  std::vector<float> out_data_;
};

class MelFeatureNode : public FeatureNode {
 public:
  // Reads "fft_len" (1024), "pad_type" (1), "frame_shift" (250),
  // "window_len" (fft_len), "window_type" (1), "sample_rate" (16000),
  // "mel_dim" (80), "fmin" (50), "fmax" (8000), "max_value" (-1), "alpha",
  // "beta" (1), "epsilon" (1e-6), "duplicate" (true), "bank_mode" (0) and
  // "norm" (true) from the model's parameters (defaults without a model).
  MelFeatureNode(std::string name, const std::shared_ptr<BasicModel>& model);
  MelFeatureNode(std::string name, const MelFeatureSettings& settings);
  static MelFeatureSettings ReadSettings(const std::shared_ptr<BasicModel>& model);
};

class MadmonFeatureNode : public FeatureNode {
 public:
  // Reads "fft_len" (1024), "pad_type" (1), "frame_shift" (250),
  // "window_len" (fft_len) and "window_type" (1); the frame length is the
  // extractor's.
  MadmonFeatureNode(std::string name, const std::shared_ptr<BasicModel>& model);
  MadmonFeatureNode(std::string name, const MadmomFeatureSettings& settings);
  static MadmomFeatureSettings ReadSettings(const std::shared_ptr<BasicModel>& model);
};

}  // namespace kivo
