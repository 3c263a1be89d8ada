// oneDNN's CPU primitives as references for the layer tests and benchmarks:
// an element-wise chain, a two-operand binary and an NHWC concatenation,
// each on plain float vectors. Never linked into the library.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dnnl.hpp>

namespace ferrolin_test {

// What alpha and beta mean depends on the algorithm; eltwise_linear, for one, computes alpha * x +
// beta. Algorithms without parameters can leave them at 0.
struct DnnlStep {
  dnnl::algorithm algorithm;
  float alpha = 0.0f, beta = 0.0f;
};

// One engine and one stream serve all calls. The methods that compute wait for the stream before
// returning, so the vectors they hand back are complete and belong to the caller.
class DnnlReference {
 public:
  DnnlReference() : engine_(dnnl::engine::kind::cpu, 0), stream_(engine_) {}

  // y = step_n(... step_1(x)), each step one eltwise primitive in place.
  std::vector<float> Eltwise(const std::vector<float>& x, std::initializer_list<DnnlStep> steps) {
    // The steps work in place on this copy, so the caller's input stays as it was. With no steps
    // the copy is returned unchanged.
    std::vector<float> y = x;
    const dnnl::memory::desc md = Flat(y.size());
    dnnl::memory m(md, engine_, y.data());
    // An element-wise step keeps the shape, so one descriptor and one memory do for the whole
    // chain. Source and destination are the same memory, and the stream runs in order, so a step
    // reads what the one before it wrote.
    for (const DnnlStep& s : steps) {
      const dnnl::eltwise_forward::desc d(dnnl::prop_kind::forward_inference, s.algorithm, md,
                                          s.alpha, s.beta);
      const dnnl::eltwise_forward::primitive_desc pd(d, engine_);
      dnnl::eltwise_forward(pd).execute(stream_, {{DNNL_ARG_SRC, m}, {DNNL_ARG_DST, m}});
    }
    stream_.wait();
    return y;
  }

  // A reusable eltwise primitive over n floats, for timing.
  std::pair<dnnl::eltwise_forward, dnnl::memory::desc> EltwisePrimitive(size_t n, DnnlStep s) {
    const dnnl::memory::desc md = Flat(n);
    const dnnl::eltwise_forward::desc d(dnnl::prop_kind::forward_inference, s.algorithm, md,
                                        s.alpha, s.beta);
    // Returned unexecuted, so that creating the primitive stays out of the timing. The caller
    // makes its memories from the descriptor on engine() and executes on stream().
    return {dnnl::eltwise_forward(dnnl::eltwise_forward::primitive_desc(d, engine_)), md};
  }

  // Works element by element without broadcasting. Sizes are taken from a, so b must hold at least
  // as many values.
  std::vector<float> Binary(dnnl::algorithm algorithm, const std::vector<float>& a,
                            const std::vector<float>& b) {
    std::vector<float> y(a.size());
    const dnnl::memory::desc md = Flat(a.size());
    // oneDNN has no read-only memory. Dropping const is sound here because the primitive only
    // reads its two sources.
    dnnl::memory ma(md, engine_, const_cast<float*>(a.data()));
    dnnl::memory mb(md, engine_, const_cast<float*>(b.data()));
    dnnl::memory my(md, engine_, y.data());
    const dnnl::binary::desc d(algorithm, md, md, md);
    dnnl::binary(dnnl::binary::primitive_desc(d, engine_))
        .execute(stream_, {{DNNL_ARG_SRC_0, ma}, {DNNL_ARG_SRC_1, mb}, {DNNL_ARG_DST, my}});
    stream_.wait();
    return y;
  }

  // Joins NHWC tensors (n, h, w, c each) along the channels.
  struct Tensor {
    std::int64_t n, h, w, c;
    // Borrowed, and read through its raw pointer: it must hold n * h * w * c floats and outlive
    // the call.
    const std::vector<float>* data;
  };
  // Needs at least one input, since the batch and the spatial size of the result come from the
  // first. The others must agree in n, h and w; just the channel counts may differ.
  std::vector<float> ConcatChannels(const std::vector<Tensor>& inputs) {
    std::vector<dnnl::memory::desc> mds;
    std::vector<dnnl::memory> mems;
    std::int64_t channels = 0;
    for (const Tensor& t : inputs) {
      // The helper wants the channels second, whereas Tensor lists them last.
      mds.push_back(Nhwc(t.n, t.c, t.h, t.w));
      mems.emplace_back(mds.back(), engine_, const_cast<float*>(t.data->data()));
      channels += t.c;
    }
    const Tensor& first = inputs[0];
    const dnnl::memory::desc out = Nhwc(first.n, channels, first.h, first.w);
    std::vector<float> y(static_cast<size_t>(first.n * first.h * first.w * channels));
    dnnl::memory my(out, engine_, y.data());
    // Axis 1 is the channel axis of the logical n, c, h, w order, even though channels lie
    // innermost in memory.
    const dnnl::concat::primitive_desc pd(out, 1, mds, engine_);
    std::unordered_map<int, dnnl::memory> args{{DNNL_ARG_DST, my}};
    for (size_t i = 0; i < mems.size(); ++i) {
      // Sources are numbered from DNNL_ARG_MULTIPLE_SRC upwards in the order of the descriptors
      // above, and that order decides which channels come first.
      args.emplace(DNNL_ARG_MULTIPLE_SRC + static_cast<int>(i), mems[i]);
    }
    dnnl::concat(pd).execute(stream_, args);
    stream_.wait();
    return y;
  }

  // Primitives and memories used with this stream must come from this engine, which is why both
  // are exposed.
  dnnl::engine& engine() { return engine_; }
  dnnl::stream& stream() { return stream_; }

  static dnnl::memory::desc Flat(size_t n) {
    return dnnl::memory::desc({static_cast<dnnl::memory::dim>(n)}, dnnl::memory::data_type::f32,
                              dnnl::memory::format_tag::a);
  }
  static dnnl::memory::desc Nhwc(std::int64_t n, std::int64_t c, std::int64_t h, std::int64_t w) {
    return dnnl::memory::desc({n, c, h, w}, dnnl::memory::data_type::f32,
                              dnnl::memory::format_tag::nhwc);
  }

 private:
  // Declared before the stream because members are constructed in this order and the stream is
  // built from the engine.
  dnnl::engine engine_;
  dnnl::stream stream_;
};

}  // namespace ferrolin_test
