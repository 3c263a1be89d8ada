// What the music models share: the way a model is made from a model file
// outside the engine, the guarded start of Init, the opening checks of
// Forward, the network call and the front-end settings most of them read.
// Each music model derives from MusicModel and adds its own keys, feature
// path and post-processing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kivo_engine/src/decoder/basic_decoder.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo {

// Statuses the music models share beside 0 (the decoder's own, such as
// 532, pass through unchanged).
constexpr int kMusicNoEnoughAudio = 612;    // audio too short, no feature frames
constexpr int kMusicDecodeFailed = 613;     // a decode found no path or lacked memory
constexpr int kMusicBadRequest = 615;       // an unsupported request setting
constexpr int kMusicNullPredict = 620;      // no decoder
constexpr int kMusicNoInput = 640;          // empty input list
constexpr int kMusicBadOutputLength = 432;  // a network answer of unexpected length
constexpr int kMusicNoResample = 434;       // resampling support not in this library
constexpr int kMusicNoContext = 233;        // no request context
constexpr int kMusicNoMp3Encoder = 650;     // MP3 encoding not in this library

// The frame settings of a model that computes spectra, named after their
// keys. window_len 0 means fft_len.
struct FrameSettings {
  int fft_len = 0;
  int frame_shift = 0;
  int window_len = 0;
  int pad_type = 0;
  int window_type = 0;
  int sample_rate = 0;
};

class MusicModel : public BasicModel {
 public:
  ~MusicModel() override = default;

 protected:
  MusicModel() = default;

  // Makes the model from a model file without the engine: reads the file,
  // opens its container, takes the pack's "model" sub-pack and runs the
  // base initialisation on it (its status is not looked at; a decoder that
  // failed shows in the log and answers at Forward). True when the file was
  // read and the base initialisation ran; false leaves the model without a
  // decoder (every Forward answers 620) after one ERROR line. Never throws.
  // `loaded`, when given, runs on the "model" sub-pack after the base
  // initialisation, while the pack is still held.
  bool LoadModelFile(const std::string& path,
                     const std::function<void(const SubmodelPack&)>& loaded = nullptr);

  // The base initialisation of Init. *status is its status; the answer
  // tells whether a parameter parser exists to read keys from (a model XML
  // that does not parse leaves none, and then no key may be read).
  bool InitBase(const SubmodelPack& pack, int* status);

  // The common opening of Forward: 620 "Null predict handle." without a
  // decoder, 640 with `empty_message` for an empty input list (each one
  // ERROR line), 0 to go on.
  int CheckForward(const std::vector<Tensor>& inputs, const std::string& empty_message) const;
  // The common text of an empty input list.
  static std::string EmptyInputMessage();

  // One network run: `data` of `shape` (32-bit floats, not copied) as the
  // input `input_name`, one float list per output name into *outputs. The
  // decoder's status (532 when the network fails); the model must have a
  // decoder.
  int CallNetwork(const std::string& input_name, const float* data, std::vector<int64_t> shape,
                  const std::vector<std::string>& output_names,
                  std::vector<std::vector<float>>* outputs);

  // CallNetwork for an input whose axis `axis` grows with the piece (frames
  // or a batch of windows): when the network cannot take the shape (a fixed
  // dense layer), the input runs in chunks of the network's own length, the
  // last completed with zeros, and each output's chunk answers are joined in
  // order, cut to the steps the input holds (outputs laid out step after
  // step along that axis).
  int CallNetworkJoined(const std::string& input_name, const float* data,
                        std::vector<int64_t> shape, size_t axis,
                        const std::vector<std::string>& output_names,
                        std::vector<std::vector<float>>* outputs);

  // Reads "fft_len", "frame_shift", "window_len", "pad_type", "window_type"
  // and "sample_rate" in that order, each defaulting to the value *settings
  // holds. Only after InitBase answered true.
  void ReadFrameSettings(FrameSettings* settings) const;
  // The whitespace-separated words of the key's text; `def` when the key is
  // missing or holds none. Only after InitBase answered true.
  std::vector<std::string> ReadNameList(const std::string& key,
                                        const std::vector<std::string>& def) const;

  // Input 0's samples and count for a front end that takes a 32-bit count:
  // false (one ERROR line) for a longer input. An empty tensor gives a
  // valid address and 0.
  static bool AudioOf(const Tensor& input, const float** samples, int* count);
};

}  // namespace kivo
