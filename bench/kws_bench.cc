// The keyword spotter's int8 network over one second of audio (100 frames
// of 10 ms, the network on every third: 34 single-frame passes) against the
// same layer shapes as float matrix products (OpenBLAS cblas_sgemv, one thread,
// for each affine, projection and output layer); ratio = our time / OpenBLAS's. Also
// the unpacking of a 1 MB Huffman-packed lexicon, in bytes per second.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <random>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "kivo_engine/src/models/kws/kws_net.h"
#include "kivo_engine/src/models/kws/kws_resource.h"
#include "kivo_engine/src/models/kws/tests/kws_test_nets.h"

namespace {

// Times two separate jobs: network passes over one random input frame, and the unpacking of a
// generated lexicon. The first builds a single test network, loads its serialized form for our
// side and copies its weights to floats for the peer, so both sides have the same shapes. The
// second packs its text before the loop, which leaves only the unpacking in the timing. Fixed
// seeds keep the input and the lexicon the same between runs.
constexpr int kPassesPerSecond = 34;

void BM_KwsNetForwardPerSecondOfAudio(benchmark::State& state) {
  const int layers = 4, hidden = 256, out = 128, units = 100, in = 440, lorder = 10;
  std::vector<std::pair<int, int>> dims(layers, {hidden, out});
  const kivo_test::KwsTestNet test_net =
      kivo_test::MakeKwsTestNet(in, dims, units, lorder, 0, true, false);
  const std::string blob = kivo_test::KwsNetBlob(test_net, false);
  auto net = kivo::KwsNet::Load(blob.data(), blob.size(), kivo::KwsNet::kSigned,
                                kivo::KwsNet::kPlainWeights);
  if (!net) return state.SkipWithError("the network did not load");
  kivo::KwsNetState net_state(*net);
  std::vector<int8_t> history(net->HistoryBytes(), 0);
  std::mt19937 rng(3);
  std::normal_distribution<float> value(0.0f, 1.0f);
  std::vector<float> input(in), output(units);
  for (float& v : input) v = value(rng);

  // The float peer: the same products, weights as floats.
  std::vector<std::vector<float>> w1, w2;
  // Ends as the last layer's output width, 128 here, which is the column count of the output
  // matrix wo.
  int width = in;
  for (const auto& l : test_net.layers) {
    w1.emplace_back(l.w1.begin(), l.w1.end());
    w2.emplace_back(l.w2.begin(), l.w2.end());
    width = l.out;
  }
  const std::vector<float> wo(test_net.out_w.begin(), test_net.out_w.end());
  std::vector<float> h(hidden), p(out), y(units);
  openblas_set_num_threads(1);  // our network runs on one thread too
  // Gathered over the passes and read only after the timing, since the timed code cannot stop the
  // benchmark itself.
  bool ok = true;
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int pass = 0; pass < kPassesPerSecond; ++pass) {
          // &= still calls Forward after a refusal, so the amount of work per run does not depend
          // on earlier results.
          ok &= net_state.Forward(history.data(), 1, input.data(), output.data());
        }
        benchmark::DoNotOptimize(output.data());
      },
      [&] {
        for (int pass = 0; pass < kPassesPerSecond; ++pass) {
          const float* cur = input.data();
          int cur_dim = in;
          for (int l = 0; l < layers; ++l) {
            // The first layer's matrix is 256 x 440 and the later ones are 256 x 128, because
            // cur_dim drops to the projection width after the first pass of this loop. Beta 0
            // overwrites h.
            cblas_sgemv(CblasRowMajor, CblasNoTrans, hidden, cur_dim, 1.0f, w1[l].data(), cur_dim,
                        cur, 1, 0.0f, h.data(), 1);
            cblas_sgemv(CblasRowMajor, CblasNoTrans, out, hidden, 1.0f, w2[l].data(), hidden,
                        h.data(), 1, 0.0f, p.data(), 1);
            // From here p is both the next layer's input and its output. That works because the
            // next layer reads p into h before it writes p again.
            cur = p.data();
            cur_dim = out;
          }
          cblas_sgemv(CblasRowMajor, CblasNoTrans, units, width, 1.0f, wo.data(), width, cur, 1,
                      0.0f, y.data(), 1);
        }
        benchmark::DoNotOptimize(y.data());
      });
  if (!ok) state.SkipWithError("Forward refused a frame");
}
BENCHMARK(BM_KwsNetForwardPerSecondOfAudio)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_KwsUnpackResource1MB(benchmark::State& state) {
  std::mt19937 rng(7);
  const char* syllables[] = {"ni3", "hao3", "zai4", "jian4", "tian1", "qi4", "ma5", "shi2"};
  std::string text;
  // Whole lines such as "ni3 ni3_4" are added, so the text can pass 1 MiB by part of a line.
  while (text.size() < (1u << 20)) {
    const char* s = syllables[rng() % 8];
    text += std::string(s) + " " + s + "_" + std::to_string(rng() % 7) + "\n";
  }
  const std::string packed = kivo::PackResource(text);
  std::string unpacked;
  for (auto _ : state) {
    if (kivo::UnpackResource(packed, &unpacked) != 0) return state.SkipWithError("unpack failed");
    benchmark::DoNotOptimize(unpacked.data());
  }
  // Compared once after the loop, outside the timing, so it checks the last iteration's text.
  if (unpacked != text) state.SkipWithError("unpacked text differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_KwsUnpackResource1MB)->Unit(benchmark::kMillisecond);

}  // namespace
