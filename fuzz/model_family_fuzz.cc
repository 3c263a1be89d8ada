// Runs every model family of the registry on hostile model-XML values: the
// first byte picks the family, the next its decoder ("ferrolin" over a small
// dense network, or "none"), then records of three bytes set model_param
// keys (a key from the table of keys the families read, and a value: a
// small number, one of the extremes, a fraction or a negative), and a last
// byte sizes the one float input. The model must initialise or refuse, and
// a model that initialised must answer a Forward, in bounded time (run
// with -timeout to catch settings that cost unbounded time).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/engine/model_registry.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace {

// The model_param keys the families read.
const char* const kKeys[] = {
    "additional_padding", "alpha", "audio_chunk_size", "auto_res", "bank_mode", "batch_size",
    "beta", "buffer_size", "channel_num", "channels", "chunk_shift", "chunk_size", "clamp",
    "class_num", "cmn_window", "condition_dim", "context_stride", "context_window",
    "cutoff_power_threshold", "data_len", "downsample_ratio", "duplicate", "emb_size",
    "enable_packed", "epsilon", "exceed_sec_bound", "feat_shift", "feature_version", "fft_len",
    "filter_mode", "fmax", "fmin", "fps", "frame_shift", "hz_domain", "inference_chunk_num",
    "input_num", "kws_mode", "max_bpm", "max_chunk_num", "max_value", "mean_norm",
    "mel_bank_mode", "mel_dim", "mel_use_log", "mfcc_dim", "min_audio_chunk_size", "min_bpm",
    "min_db", "min_spec_len", "min_window", "minimum_audio_length", "mul_mag", "norm",
    "num_chorus_top", "num_tasks", "num_thumbnail_top", "onset_sample_rate", "output_dims",
    "output_num", "pad_type", "phase_block_size", "position_dim", "power", "preemph_coeff",
    "real_class_num", "ref_db", "ref_value", "remain_sec_bound", "remove_dc_offset",
    "rep_degrade_ratio", "rms_block_size", "sample_rate", "segment_duration", "shift_secs",
    "slaney_norm", "std_norm", "streaming_spec_time", "sub_sample_stride", "tag_dim_begin",
    "tag_dim_end", "target_length", "target_secs", "tau_feat", "tau_feat_init",
    "tau_frame_shift", "tau_init", "threshold", "top_db", "use_log", "use_madmon_only",
    "use_postprocess", "use_power", "window_len", "window_type", "windows_size",
    "beats_per_bar", "input_shape", "output_shape"};

const char* const kExtremes[] = {"0",          "-1",         "2147483647", "-2147483648",
                                 "1e30",       "-1e30",      "nan",        "inf",
                                 "65536",      "1048576",    "16777216",   "3 4",
                                 "1 1 16",     "1 0 0",      "0.5",        "100000"};

const kivo_test::DenseNetwork& Network() {
  static const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({16, 8, 4}, 5);
  return net;
}

std::string Value(std::uint8_t kind, std::uint8_t value) {
  switch (kind & 3) {
    case 0:
      return std::to_string(value);
    case 1:
      return kExtremes[value % (sizeof kExtremes / sizeof kExtremes[0])];
    case 2:
      return std::to_string(value / 64.0);
    default:
      return std::to_string(-static_cast<int>(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> families = kivo::RegisteredModelNames();
  if (size < 3 || families.empty()) return 0;
  const std::string& family = families[data[0] % families.size()];
  const bool network = (data[1] & 1) == 0;
  std::string params = "<input_node_name>data</input_node_name>"
                       "<output_node_name>fc2</output_node_name>";
  size_t at = 2;
  for (; at + 3 <= size - 1 && at < 2 + 3 * 24; at += 3) {
    const char* key = kKeys[data[at] % (sizeof kKeys / sizeof kKeys[0])];
    params += std::string("<") + key + ">" + Value(data[at + 1], data[at + 2]) + "</" + key + ">";
  }
  const size_t samples = static_cast<size_t>(data[size - 1]) * 128;  // 0 to 32640

  const std::string container = kivo_test::BuildModelContainer(
      kivo_test::ModelXml(family, network ? "ferrolin" : "none", "fuzz_model", params),
      network ? Network().description : "", network ? Network().weights : "");
  KIVOEngine engine = nullptr;
  if (KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), "fuzz_model", 4) ==
      0) {
    KIVOExecutor executor = nullptr;
    if (KIVOExecutorCreate(engine, &executor, "fuzz_model") == 0) {
      if (KIVOExecutorStart(executor) == 0) {
        std::vector<float> x(samples > 0 ? samples : 1);
        for (size_t k = 0; k < x.size(); ++k) x[k] = 0.5f * static_cast<float>((k * 37) % 101) / 101.0f - 0.25f;
        KIVOExecutorSetInput(executor, x.data(), static_cast<int32_t>(samples), 0, 0);
        KIVOExecutorForward(executor);
        int32_t count = 0;
        KIVOGetOutputNum(executor, &count);
        std::vector<float> out(1024);
        for (int32_t i = 0; i < count && i < 4; ++i) KIVOGetOutput(executor, i, out.data(), 512);
      }
      KIVOExecutorFree(executor);
    }
  }
  KIVOEngineFree(engine);
  return 0;
}
