// The windowing of "PhasenModel": a waveform-to-waveform network run over a
// whole signal in long windows of W samples stepping by H = 0.9 W, each
// window's overlapping edges (E = (W - H) / 2 samples) cropped so that every
// output sample comes from exactly one network run and the output is as
// long as the input. Signals shorter than L = 1.5 W run in one pass.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kivo_engine/src/decoder/basic_decoder.h"

namespace kivo {

class PhasenModelUtility {
 public:
  PhasenModelUtility(std::shared_ptr<BasicDecoder> decoder, std::string input_node_name,
                     std::string output_node_name);

  // The decoder the runs use (the model hands over its current one).
  void SetDecoder(std::shared_ptr<BasicDecoder> decoder) { decoder_ = std::move(decoder); }
  // Stores W; 0.
  int SetWindowSize(int window_size) {
    window_size_ = window_size;
    return 0;
  }
  int WindowSize() const { return window_size_; }
  int Hop() const { return Hop(window_size_); }
  int Edge() const { return Edge(window_size_); }
  uint64_t SinglePassLimit() const { return SinglePassLimit(window_size_); }

  static int Hop(int w) { return static_cast<int32_t>(static_cast<double>(w) * 0.9); }
  static int Edge(int w) { return (w - Hop(w)) / 2; }
  static uint64_t SinglePassLimit(int w) {
    return static_cast<uint64_t>(static_cast<double>(w) * 1.5);
  }
  // Window sizes whose pieces tile the output exactly: W >= 2 (the window
  // loop advances) and W - H even (each later window yields one hop).
  static bool WindowSizeUsable(int w) { return w >= 2 && (w - Hop(w)) % 2 == 0; }

  // output[0 .. n) from input[0 .. n): 0, 432 when capacity < n, the
  // decoder's code, or 532 when the network answers fewer samples than
  // its window held (the positions it would have filled stay as they were).
  int Process(const float* input, uint64_t n, float* output, uint64_t capacity);

 private:
  // One network run over input[0 .. count); its first result in results_.
  int Run(const float* input, int64_t count);

  std::shared_ptr<BasicDecoder> decoder_;
  std::string input_node_name_;
  std::string output_node_name_;
  int window_size_ = 0;
  std::vector<NamedTensor> network_input_;
  std::vector<std::string> output_names_;
  std::vector<std::vector<float>> results_;
};

}  // namespace kivo
