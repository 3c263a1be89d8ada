// The keyword spotter's lexicon and the host's keyword list: the first byte
// picks the mode (0 characters, 1 pinyin, 2 English) and whether the
// lexicon texts are packed; "\n--\n" separates the dictionary, the unit
// table and the keyword list. The model must initialise or refuse; one that
// did takes the list (as a call and as a text input) or refuses it, and
// then runs on a few chunks of audio.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_parts.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/models/kws/kws_model.h"
#include "kivo_engine/src/models/kws/kws_resource.h"
#include "kivo_engine/src/models/kws/tests/kws_test_nets.h"
#include "kivo_engine/src/testing/test_network.h"

namespace {

const std::string& Net() {
  static const std::string blob = kivo_test::KwsNetBlob(
      kivo_test::MakeKwsTestNet(440, {{8, 8}}, 6, 2, 0, false, false), false);
  return blob;
}

std::string Trans() {
  std::vector<float> values(880);
  for (int i = 0; i < 440; ++i) {
    values[i] = 0.0f;
    values[440 + i] = 1.0f;
  }
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 16384) return 0;
  const int mode = data[0] % 3;
  const bool packed = (data[0] & 4) != 0;
  std::vector<std::string> parts =
      kivo_fuzz::SplitParts(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), 3);
  std::string dict = parts[0];
  std::string units = parts[1];
  if (packed) {
    dict = kivo::PackResource(dict);
    units = kivo::PackResource(units);
  }
  const std::string params =
      "<sample_rate>16000</sample_rate><fft_len>400</fft_len><window_len>400</window_len>"
      "<min_window>100</min_window><auto_res>1</auto_res><kws_mode>" +
      std::to_string(mode) + "</kws_mode><enable_packed>" + (packed ? "1" : "0") +
      "</enable_packed>";
  std::string bytes;
  if (kivo::WriteModelPack({"xml", "model", "model_trans", mode == 1 ? "model_pinyin" : "model_dict",
                            "model_bpe"},
                           {kivo_test::ModelXml("KwsModel", "", "", params), Net(), Trans(), dict,
                            units},
                           &bytes) != 0) {
    return 0;
  }
  const kivo::ModelPack pack(bytes);
  const kivo::SubmodelPack* sub = pack.FindSubmodel("model");
  if (sub == nullptr) return 0;
  kivo::KwsModel model;
  if (model.Init(*sub) != 0) return 0;
  model.SetKeywords(parts[2]);
  std::vector<kivo::Tensor> outputs;
  model.Forward({kivo::Tensor(kivo::TensorDims::FromVector({static_cast<int64_t>(parts[2].size())}),
                              4, parts[2].data())},
                &outputs, nullptr);
  std::vector<float> chunk(160);
  for (int call = 0; call < 8; ++call) {
    for (int i = 0; i < 160; ++i) chunk[i] = 0.3f * std::sin(0.05f * static_cast<float>(call * 160 + i));
    model.Forward({kivo::Tensor(kivo::TensorDims::FromVector({int64_t{160}}), 0, chunk.data())},
                  &outputs, nullptr);
  }
  return 0;
}
