// Feeds arbitrary bytes as a model_param document to the feature settings
// readers (the extractor base's parameter constructor and ReadMelConfig),
// then builds the mel feature those settings describe and runs it on a
// short signal: whatever the text says, construction refuses or frames
// without reading or writing outside its buffers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/common/param_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kivo::ParamParser parser;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (parser.Load(text, "model_param") != 0) return 0;
  const kivo::FeatureExtractor settings(parser);
  kivo::MelConfig config;
  kivo::ReadMelConfig(config, parser);
  config.mel_use_log = parser.GetBool("mel_use_log", true);
  // The library accepts transforms up to 2^20 points and 4096 bands; the
  // fuzz target keeps each run small.
  if (settings.FftLen() > 4096 || settings.WindowLen() > 4096 || config.mel_dim > 256 ||
      (settings.FrameShift() > 0 && settings.FrameShift() < 16)) {
    return 0;
  }
  kivo::MelFeature feature(settings.FftLen(), settings.FrameShift(), settings.WindowLen(),
                           settings.PadType(), settings.WindowType(), settings.SampleRate(),
                           config);
  std::vector<float> signal(6000);
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = std::sin(0.01f * i) * 0.5f;
  feature.Process(signal.data(), static_cast<int>(signal.size()));
  const kivo::MatrixFloat out = feature.GetOutput();
  (void)out;
  if (settings.FftLen() > 0 && settings.FftLen() <= static_cast<int>(signal.size())) {
    feature.ProcessOneFrame(signal.data(), parser.GetBool("to_db", false));
    (void)feature.GetAngle();
  }
  return 0;
}
