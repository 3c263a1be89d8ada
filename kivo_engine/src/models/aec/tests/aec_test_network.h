// Test networks of the echo-cancelling model's shapes and the model's path
// written out plainly, for its tests, the C interface's and the benchmark:
// two inputs of 3 x F features (interleaved and planar), one mask of
// fft_len / 2 + 1 gains. Header-only; tests and benchmarks only.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/aec/aec_front_end.h"
#include "kivo_engine/src/testing/naive_stft.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo_test {

// "Sigmoid_20" = sigmoid(W0 data0 + b0 + W1 data1 + b1), or, for a
// constant network, an InnerProduct over data1 with zero weights and bias
// `value` (data0 is declared, as the model feeds it, and left unused).
struct AecNetwork {
  int features = 0;  // F
  int bins = 0;
  bool constant = false;
  std::string description;
  std::string weights;
  std::vector<float> w0, b0, w1, b1;

  // The mask for inputs in the model's two layouts, summed in double.
  std::vector<double> Reference(const std::vector<float>& x0, const std::vector<float>& x1) const {
    const size_t in = static_cast<size_t>(3 * features);
    std::vector<double> y(static_cast<size_t>(bins));
    for (size_t j = 0; j < y.size(); ++j) {
      if (constant) {
        y[j] = b1[j];
        continue;
      }
      double s = double{b0[j]} + b1[j];
      for (size_t k = 0; k < in; ++k) s += double{w0[j * in + k]} * x0[k] + double{w1[j * in + k]} * x1[k];
      y[j] = 1.0 / (1.0 + std::exp(-s));
    }
    return y;
  }
};

inline AecNetwork MakeAecNetwork(int features, int bins, uint32_t seed = 7) {
  AecNetwork net;
  net.features = features;
  net.bins = bins;
  const size_t in = static_cast<size_t>(3 * features);
  const float scale = 4.0f / static_cast<float>(in);
  net.w0 = RandomFloats(in * bins, seed, scale);
  net.b0 = RandomFloats(static_cast<size_t>(bins), seed + 1, 0.5f);
  net.w1 = RandomFloats(in * bins, seed + 2, scale);
  net.b1 = RandomFloats(static_cast<size_t>(bins), seed + 3, 0.5f);
  for (const std::vector<float>* v : {&net.w0, &net.b0, &net.w1, &net.b1}) AppendFloats(&net.weights, *v);
  const std::string n = std::to_string(in), b = std::to_string(bins);
  net.description = "2 4 0\ndata0 1 1 1 " + n + " 4 0\ndata1 1 1 1 " + n +
                    " 4 0\nInnerProduct fc0 " + b + " 1 0 4 0 4 0 4 0 data0 fc0\nInnerProduct fc1 " +
                    b + " 1 0 4 0 4 0 4 0 data1 fc1\nEltwise sum fc0 fc1 sum 4 0 0\n"
                    "Sigmoid Sigmoid_20 sum Sigmoid_20\n";
  return net;
}

inline AecNetwork MakeConstantAecNetwork(int features, int bins, float value) {
  AecNetwork net;
  net.features = features;
  net.bins = bins;
  net.constant = true;
  const size_t in = static_cast<size_t>(3 * features);
  net.w1.assign(in * bins, 0.0f);
  net.b1.assign(static_cast<size_t>(bins), value);
  AppendFloats(&net.weights, net.w1);
  AppendFloats(&net.weights, net.b1);
  const std::string n = std::to_string(in);
  net.description = "2 1 0\ndata0 1 1 1 " + n + " 4 0\ndata1 1 1 1 " + n +
                    " 4 0\nInnerProduct Sigmoid_20 " + std::to_string(bins) +
                    " 1 0 4 0 4 0 4 0 data1 Sigmoid_20\n";
  return net;
}

// The model's XML for a test pack (`params` inside model_param).
inline std::string AecModelXml(const std::string& params = "", const std::string& task = "aec_model") {
  return ModelXml("AecModel", "ferrolin", task, params);
}

// The 16 kHz model's path on whole streams: a front end of its own gives
// the near end, error and echo estimate per block; each stream is padded
// at its head as the first frame sees it and framed every block; per frame
// a windowed DFT of each, log10 magnitudes as the network's two inputs, the
// network's mask on the error's spectrum and a weighted overlap-add. The
// first block is silence (the warm-up), then block k is the resynthesis
// at k x block.
inline std::vector<float> NaiveAecModel(const std::vector<float>& mic,
                                        const std::vector<float>& reference,
                                        const AecNetwork& net) {
  constexpr int kBlock = 160, kFft = 320, kBins = 161;
  kivo::AecFrontEnd front(kivo::AecConfig(), 16000);
  std::vector<float> streams[3];
  std::vector<float> capture(kBlock), render(kBlock);
  const size_t blocks = mic.size() / kBlock;
  for (size_t k = 0; k < blocks; ++k) {
    std::copy_n(mic.begin() + static_cast<std::ptrdiff_t>(k * kBlock), kBlock, capture.begin());
    std::copy_n(reference.begin() + static_cast<std::ptrdiff_t>(k * kBlock), kBlock, render.begin());
    front.AnalyzeRender(render);
    front.AnalyzeCapture(capture);
    front.ProcessCapture(capture);
    const std::vector<float>* s[3] = {&front.NearEndBlock(), &front.ErrorBlock(),
                                      &front.EchoEstimateBlock()};
    for (int c = 0; c < 3; ++c) streams[c].insert(streams[c].end(), s[c]->begin(), s[c]->end());
  }
  const std::vector<double> w = PeriodicHann(kFft);
  std::vector<float> padded[3];
  for (int c = 0; c < 3; ++c) padded[c] = PaddedStream(streams[c], kBlock, 1, kBlock);
  NaiveOverlapAdd ola(w, kBlock);
  std::vector<float> x0(3 * kBins), x1(3 * kBins), y;
  for (size_t k = 0; k < blocks; ++k) {
    NaiveSpectrum s[3];
    for (int c = 0; c < 3; ++c) {
      s[c] = NaiveDft(padded[c].data() + k * kBlock, w);
      for (size_t i = 0; i < kBins; ++i) {
        const float v = static_cast<float>(std::log10(static_cast<double>(static_cast<float>(s[c].Magnitude(i))) + 1e-8));
        x0[i * 3 + static_cast<size_t>(c)] = v;
        x1[static_cast<size_t>(c) * kBins + i] = v;
      }
    }
    const std::vector<double> mask = net.Reference(x0, x1);
    for (size_t i = 0; i < kBins; ++i) s[1].re[i] *= mask[i], s[1].im[i] *= mask[i];
    ola.Add(k, NaiveInverseDft(s[1], kFft));
    for (size_t i = 0; i < kBlock; ++i) {
      y.push_back(k == 0 ? 0.0f : static_cast<float>(ola.At(k * kBlock + i)));
    }
  }
  return y;
}

}  // namespace kivo_test
