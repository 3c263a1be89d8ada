// Small networks in the inference runtime's text form with weights drawn
// from a fixed seed, their naive reference, and the model XML that wraps
// them, for engine and model tests. Header-only; tests and benchmarks only.
//
//   const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({40, 64, 8});
//   const std::string xml = kivo_test::ModelXml("VadModel", "ferrolin", "vad");
//   const std::string container = kivo_test::BuildModelContainer(xml, net.description, net.weights);
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kivo_test {

inline void AppendFloats(std::string* bytes, const std::vector<float>& values) {
  const char* p = reinterpret_cast<const char*>(values.data());
  bytes->append(p, values.size() * sizeof(float));
}

inline std::vector<float> RandomFloats(size_t count, uint32_t seed, float scale = 0.5f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> values(count);
  for (float& v : values) v = dist(rng);
  return values;
}

struct DenseLayer {
  int in = 0;
  int out = 0;
  bool relu = false;
  std::vector<float> w;  // out rows of in values
  std::vector<float> b;
};

// A chain of InnerProduct layers "fc1", "fc2", ... over the input "data",
// every layer but the last rectified.
struct DenseNetwork {
  std::string description;
  std::string weights;
  std::vector<DenseLayer> layers;
  std::string output;

  // The chain in double precision: float weights, double accumulation.
  std::vector<double> Reference(const std::vector<float>& x) const {
    std::vector<double> v(x.begin(), x.end());
    for (const DenseLayer& l : layers) {
      std::vector<double> y(static_cast<size_t>(l.out));
      for (int j = 0; j < l.out; ++j) {
        double s = l.b[static_cast<size_t>(j)];
        for (int k = 0; k < l.in; ++k) {
          s += double{l.w[static_cast<size_t>(j) * l.in + k]} * v[static_cast<size_t>(k)];
        }
        y[static_cast<size_t>(j)] = l.relu ? std::max(s, 0.0) : s;
      }
      v = std::move(y);
    }
    return v;
  }
};

// widths: input width, then each layer's output width. `quoted` writes the
// layer and blob names in double quotes, which the engine's decoder removes.
inline DenseNetwork MakeDenseNetwork(const std::vector<int>& widths, uint32_t seed = 2027,
                                     bool quoted = false) {
  DenseNetwork net;
  const std::string q = quoted ? "\"" : "";
  const size_t count = widths.size() - 1;
  net.description = "1 " + std::to_string(count) + " 0\n" + q + "data" + q + " 1 1 1 " +
                    std::to_string(widths[0]) + " 4 0\n";
  std::string bottom = "data";
  for (size_t i = 0; i < count; ++i) {
    DenseLayer l;
    l.in = widths[i];
    l.out = widths[i + 1];
    l.relu = i + 1 < count;
    l.w = RandomFloats(static_cast<size_t>(l.in) * l.out, seed + 2 * static_cast<uint32_t>(i),
                       1.0f / static_cast<float>(l.in));
    l.b = RandomFloats(static_cast<size_t>(l.out), seed + 2 * static_cast<uint32_t>(i) + 1, 0.1f);
    AppendFloats(&net.weights, l.w);
    AppendFloats(&net.weights, l.b);
    const std::string name = "fc" + std::to_string(i + 1);
    net.description += "InnerProduct " + q + name + q + " " + std::to_string(l.out) + " 1 " +
                       (l.relu ? "1" : "0") + " 4 0 4 0 4 0 " + q + bottom + q + " " + q + name +
                       q + "\n";
    net.layers.push_back(std::move(l));
    bottom = name;
  }
  net.output = bottom;
  return net;
}

// One InnerProduct "fc1" of zero weights and bias `value`: every output of
// `out` values is `value`, whatever the `in` inputs of "data".
inline DenseNetwork MakeConstantNetwork(int in, int out, float value) {
  DenseNetwork net = MakeDenseNetwork({in, out});
  DenseLayer& l = net.layers[0];
  std::fill(l.w.begin(), l.w.end(), 0.0f);
  std::fill(l.b.begin(), l.b.end(), value);
  net.weights.clear();
  AppendFloats(&net.weights, l.w);
  AppendFloats(&net.weights, l.b);
  return net;
}

// Several inputs, each output an InnerProduct (no activation) over one of
// them: for models whose network takes more than one tensor and answers
// more than one.
struct FanOutNetwork {
  struct Head {
    std::string name;
    size_t input = 0;
    DenseLayer layer;
  };
  std::string description;
  std::string weights;
  std::vector<std::string> inputs;
  std::vector<Head> heads;

  // Head h over the given input values, float weights summed in double.
  std::vector<double> Reference(size_t h, const std::vector<float>& x) const {
    const DenseLayer& l = heads[h].layer;
    std::vector<double> y(static_cast<size_t>(l.out));
    for (int j = 0; j < l.out; ++j) {
      double s = l.b[static_cast<size_t>(j)];
      for (int k = 0; k < l.in; ++k) {
        s += double{l.w[static_cast<size_t>(j) * l.in + k]} * x[static_cast<size_t>(k)];
      }
      y[static_cast<size_t>(j)] = s;
    }
    return y;
  }
};

// inputs: (name, width); heads: (name, input index, width). `scale` bounds
// the weights (divided by the input width) and the biases.
inline FanOutNetwork MakeFanOutNetwork(const std::vector<std::pair<std::string, int>>& inputs,
                                       const std::vector<std::tuple<std::string, size_t, int>>& heads,
                                       uint32_t seed = 91, float scale = 1.0f) {
  FanOutNetwork net;
  net.description = std::to_string(inputs.size()) + " " + std::to_string(heads.size()) + " 0\n";
  for (const auto& input : inputs) {
    net.description += input.first + " 1 1 1 " + std::to_string(input.second) + " 4 0\n";
    net.inputs.push_back(input.first);
  }
  uint32_t s = seed;
  for (const auto& head : heads) {
    FanOutNetwork::Head h;
    h.name = std::get<0>(head);
    h.input = std::get<1>(head);
    h.layer.in = inputs[h.input].second;
    h.layer.out = std::get<2>(head);
    h.layer.w = RandomFloats(static_cast<size_t>(h.layer.in) * h.layer.out, s++,
                             scale / static_cast<float>(h.layer.in));
    h.layer.b = RandomFloats(static_cast<size_t>(h.layer.out), s++, scale);
    AppendFloats(&net.weights, h.layer.w);
    AppendFloats(&net.weights, h.layer.b);
    net.description += "InnerProduct " + h.name + " " + std::to_string(h.layer.out) +
                       " 1 0 4 0 4 0 4 0 " + inputs[h.input].first + " " + h.name + "\n";
    net.heads.push_back(std::move(h));
  }
  return net;
}

// Per-frame class probabilities, as the beat trackers' networks answer
// them: "data" holds `frames` frames of `in` values (frame-major); each
// frame goes through InnerProduct `hidden` + Sigmoid, then InnerProduct 3 +
// Softmax into "prob" (no beat, beat, down-beat).
struct FrameClassNetwork {
  std::string description;
  std::string weights;
  std::vector<DenseLayer> layers;
  std::string output = "prob";

  // Three probabilities per frame of x (frames x in, frame-major), in
  // double over float weights, each cast to float.
  std::vector<float> Reference(const float* x, int64_t frames) const {
    std::vector<float> out;
    out.reserve(static_cast<size_t>(frames) * 3);
    for (int64_t f = 0; f < frames; ++f) {
      const float* frame = x + static_cast<size_t>(f) * static_cast<size_t>(layers[0].in);
      std::vector<double> v(frame, frame + layers[0].in);
      for (size_t i = 0; i < layers.size(); ++i) {
        const DenseLayer& l = layers[i];
        std::vector<double> y(static_cast<size_t>(l.out));
        for (int j = 0; j < l.out; ++j) {
          double s = l.b[static_cast<size_t>(j)];
          for (int k = 0; k < l.in; ++k) {
            s += double{l.w[static_cast<size_t>(j) * l.in + k]} * v[static_cast<size_t>(k)];
          }
          y[static_cast<size_t>(j)] = s;
        }
        if (i == 0) {
          for (double& a : y) a = 1.0 / (1.0 + std::exp(-a));
        } else {
          double top = y[0], sum = 0.0;
          for (double a : y) top = std::max(top, a);
          for (double& a : y) sum += (a = std::exp(a - top));
          for (double& a : y) a /= sum;
        }
        v = std::move(y);
      }
      for (double a : v) out.push_back(static_cast<float>(a));
    }
    return out;
  }
};

inline FrameClassNetwork MakeFrameClassNetwork(int64_t frames, int in, int hidden = 8,
                                               uint32_t seed = 404) {
  FrameClassNetwork net;
  const int widths[] = {in, hidden, 3};
  net.description = "1 4 0\ndata " + std::to_string(frames) + " 1 1 " + std::to_string(in) +
                    " 4 0\n";
  std::string bottom = "data";
  for (int i = 0; i < 2; ++i) {
    DenseLayer l;
    l.in = widths[i];
    l.out = widths[i + 1];
    l.w = RandomFloats(static_cast<size_t>(l.in) * l.out, seed + 2 * static_cast<uint32_t>(i),
                       8.0f / static_cast<float>(l.in));
    l.b = RandomFloats(static_cast<size_t>(l.out), seed + 2 * static_cast<uint32_t>(i) + 1, 0.5f);
    AppendFloats(&net.weights, l.w);
    AppendFloats(&net.weights, l.b);
    const std::string fc = "fc" + std::to_string(i + 1);
    const std::string act = i == 0 ? "sig1" : "prob";
    net.description += "InnerProduct " + fc + " " + std::to_string(l.out) + " 1 0 4 0 4 0 4 0 " +
                       bottom + " " + fc + "\n" + (i == 0 ? "Sigmoid " : "Softmax ") + act + " " +
                       fc + " " + act + "\n";
    net.layers.push_back(std::move(l));
    bottom = act;
  }
  return net;
}

// One LSTM layer of `hidden` units over `steps` x `inputs` values of "data";
// its output blob is `name`. State carries from one run to the next.
inline DenseNetwork MakeLstmNetwork(const std::string& name, int steps, int inputs, int hidden,
                                    uint32_t seed = 77) {
  DenseNetwork net;
  net.description = "1 1 0\ndata 1 " + std::to_string(steps) + " 1 " + std::to_string(inputs) +
                    " 4 0\nLSTM " + name + " " + std::to_string(hidden) +
                    " 1 tanh sigmoid 0 0 0 4 0 0 0 0 0 data " + name + "\n";
  AppendFloats(&net.weights,
               RandomFloats(static_cast<size_t>(4 * hidden * (inputs + hidden + 1)), seed));
  net.output = name;
  return net;
}

// A 1-D convolution over time: "data" holds `frames` frames of `channels`
// values (frame-major), "conv" answers frames - kernel + 1 frames of
// `outputs` values, each the bias plus the kernel's taps over `kernel`
// consecutive input frames. Weights and biases lie on a 1/128 grid, which
// the runtime's 7-decimal cut of float weights leaves exact.
struct Conv1dNetwork {
  std::string description;
  std::string weights;
  int frames = 0;
  int channels = 0;
  int kernel = 0;
  int outputs = 0;
  std::vector<float> w;  // [output][tap][channel]
  std::vector<float> b;

  int OutputFrames() const { return frames - kernel + 1; }
  // x: frames x channels. Double accumulation over float weights.
  std::vector<double> Reference(const float* x) const {
    std::vector<double> y(static_cast<size_t>(OutputFrames()) * outputs);
    for (int t = 0; t < OutputFrames(); ++t) {
      for (int o = 0; o < outputs; ++o) {
        double s = b[static_cast<size_t>(o)];
        for (int k = 0; k < kernel; ++k) {
          const float* frame = x + static_cast<size_t>(t + k) * channels;
          const float* taps = w.data() + (static_cast<size_t>(o) * kernel + k) * channels;
          for (int c = 0; c < channels; ++c) s += double{frame[c]} * taps[c];
        }
        y[static_cast<size_t>(t) * outputs + o] = s;
      }
    }
    return y;
  }
};

inline std::vector<float> GridFloats(size_t count, uint32_t seed, int steps) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(-steps, steps);
  std::vector<float> values(count);
  for (float& v : values) v = static_cast<float>(dist(rng)) / 128.0f;
  return values;
}

inline Conv1dNetwork MakeConv1dNetwork(int frames, int channels, int kernel, int outputs,
                                       uint32_t seed = 39) {
  Conv1dNetwork net;
  net.frames = frames;
  net.channels = channels;
  net.kernel = kernel;
  net.outputs = outputs;
  net.w = GridFloats(static_cast<size_t>(outputs) * kernel * channels, seed, 3);
  net.b = GridFloats(static_cast<size_t>(outputs), seed + 1, 16);
  AppendFloats(&net.weights, net.w);
  AppendFloats(&net.weights, net.b);
  net.description = "1 1 0\ndata 1 " + std::to_string(frames) + " 1 " + std::to_string(channels) +
                    " 4 0\nConvolution conv " + std::to_string(outputs) + " " +
                    std::to_string(kernel) + " 1 1 1 0 0 1 0 4 0 4 0 4 0 data conv\n";
  return net;
}

// A model XML: root `model` with its task_type attribute, `decoder_type`
// and `model_param` holding `model_key` and the extra parameter elements;
// `extra` is appended inside `model` (relied_models, submodels, context).
inline std::string ModelXml(const std::string& model_key, const std::string& decoder_type,
                            const std::string& task_type = "", const std::string& params = "",
                            const std::string& extra = "") {
  return "<model task_type=\"" + task_type + "\"><decoder_type>" + decoder_type +
         "</decoder_type><model_param><model_key>" + model_key + "</model_key>" + params +
         "</model_param>" + extra + "</model>";
}

}  // namespace kivo_test
