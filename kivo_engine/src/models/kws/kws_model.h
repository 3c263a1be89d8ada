// The engine's streaming keyword spotter ("KwsModel"). The host feeds 16 kHz
// audio 160 samples (10 ms) at a time; the model computes 40-band log mel
// frames, normalises them by the running mean, splices 11 frames into one
// 440-value vector, runs its fixed-point network on every third frame and
// scores each keyword of the current list against the log posteriors. A
// text input (data type 4) replaces the keyword list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/mel_spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/models/kws/kws_net.h"

namespace kivo {

// Statuses of the keyword spotter beside the engine's common ones.
constexpr int kKwsCollecting = 434;      // not enough audio for a result yet
constexpr int kKwsBadSettings = 611;     // Init: unusable settings or pack entries
constexpr int kKwsBadKeywordList = 630;  // a keyword list that cannot be used
constexpr int kKwsBadAudio = 630;        // an audio input of fewer than 160 float samples
constexpr int kKwsNoInput = 640;

// One keyword's path search over the posteriors of its units.
struct KeywordEntry {
  static constexpr int kGap = 10;

  std::string text;  // as written in the list, hyphens kept
  std::vector<uint16_t> units;
  float threshold = -0.6f;
  float current_score = -10000.0f;
  int position = 0;
  std::vector<float> scores;          // rows x units
  std::vector<uint16_t> back_pointers;  // rows x units

  KeywordEntry(std::string text, std::vector<uint16_t> units);
  int Rows() const { return (static_cast<int>(units.size()) - 1) * kGap + 1; }
  // One step over the log posteriors (ids checked against their count by
  // the caller); the score of the last unit divided by the unit count.
  float Step(const float* posteriors);
  void ResetHistory();
};

struct KeywordSet {
  uint16_t reserved = 0;
  uint32_t steps = 0;
  std::vector<KeywordEntry> entries;

  // Keyword table: u16 count, u16 reserved, then per keyword a u8 unit count,
  // u16 ids and a u8 text length with its bytes. Null (reason in *error)
  // when a count exceeds the bytes left, a keyword has no units, or an id
  // is not below `num_posteriors`.
  static std::unique_ptr<KeywordSet> Parse(const std::string& table, int num_posteriors,
                                           std::string* error);
  // Index of the keyword that fired at this step, or -1.
  int Decode(const float* posteriors, bool already_fired);
};

class KwsModel : public BasicModel {
 public:
  static constexpr int kFeatureDim = 40;
  static constexpr int kContext = 5;
  static constexpr int kSplice = 2 * kContext + 1;
  static constexpr int kSplicedDim = kSplice * kFeatureDim;
  static constexpr int kChunk = 160;
  static constexpr int kBufferedSamples = 3 * kChunk;
  static constexpr float kNoThreshold = 10000.0f;

  KwsModel() = default;
  // The model of the container file at `path`, set up from these settings
  // rather than model_param (no sample-rate check): its "model" sub-pack's
  // network, "model_trans" and keyword table or lexicon, as Init reads
  // them. The name lists and cmn_window are taken and not used. A file
  // that cannot be read, or settings and entries Init would refuse, leave
  // the model without a network: Forward answers 611.
  KwsModel(const std::string& path, std::vector<std::string> input_names,
           std::vector<std::string> output_names, int fft_len, int frame_shift, int window_len,
           int sample_rate, int mel_dim, float fmin, float fmax, int mel_bank_mode, bool norm,
           bool hz_domain, const FrameOptions& frame_options, bool auto_res, int kws_mode,
           bool enable_packed, int compressed_bit, int cmn_window, int min_window);
  ~KwsModel() override = default;

  // 0, or 611 for a sample_rate other than 16000 and (with a line) for
  // settings or pack entries the spotter cannot run with; a refused model
  // keeps no network.
  int Init(const SubmodelPack& pack) override;
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;
  int Reset() override;

  // Sets a keyword list text: one keyword per line, "text threshold" or
  // just "text" (hyphens separate units). 0, or kKwsBadKeywordList with a
  // log line when a keyword yields no units or a count does not fit.
  int SetKeywords(const std::string& text);
  // The built-in list of a kws_mode.
  static const char* BuiltInKeywords(int kws_mode);
  const KeywordSet* keywords() const { return keywords_.get(); }
  // The latest log mel frame and the spliced context window (11 mean-
  // normalised frames, oldest first), for inspection.
  const std::vector<float>& last_frame() const { return frame_; }
  const std::vector<float>& context_window() const { return context_; }

 private:
  // What Init reads from model_param, or the from-file constructor takes.
  struct Settings {
    int sample_rate = 16000;
    int fft_len = 400;
    int window_len = 400;
    int frame_shift = 160;
    FrameOptions frame_options;
    int mel_dim = kFeatureDim;
    float fmin = 0.0f;
    float fmax = 8000.0f;
    int mel_bank_mode = 2;
    bool norm = false;
    bool hz_domain = false;
    bool auto_res = false;
    bool enable_packed = false;
    int compressed_bit = 0;
    int min_window = 100;
    int kws_mode = 0;
  };

  // Builds the front end, the network, the feature transform and the
  // keyword set or lexicon of `pack` from the settings: 0 or 611 (logged).
  int Configure(const Settings& settings, const SubmodelPack& pack);
  int BuildLexicon(const SubmodelPack& pack, bool packed);
  bool Segment(const std::string& keyword, std::vector<uint16_t>* units, std::string* why);
  void ComputeFrame();
  // Shift, scale, network and decoding of one spliced vector.
  void Evaluate(const float* spliced);
  void PushContext(const float* frame);
  void WriteOutputs(std::vector<Tensor>* outputs) const;

  int kws_mode_ = 0;
  int min_window_ = 100;
  bool auto_res_ = false;

  std::unique_ptr<SpectrumProcessor> spectrum_;
  std::unique_ptr<MelSpectrum> mel_;
  MatrixFloat power_;

  std::vector<float> samples_;
  int fill_ = 0;
  int64_t chunks_ = 0;
  std::vector<float> mean_acc_;  // sum of every frame since Init
  std::vector<float> frame_;      // the latest log mel frame
  std::vector<float> first_window_;
  std::vector<float> context_;
  std::vector<float> spliced_;    // the vectors of the first pass
  std::vector<float> shift_, scale_;
  std::vector<float> net_in_, net_out_;

  std::unique_ptr<KwsNet> net_;
  std::unique_ptr<KwsNetState> state_;
  std::vector<int8_t> history_;

  std::unique_ptr<KeywordSet> keywords_;
  std::map<std::string, int> unit_table_;
  std::map<std::string, std::vector<uint16_t>> lexicon_;
  std::map<std::string, float> thresholds_;

  // Result of the current audio call.
  bool fired_ = false;
  int fired_index_ = -1;
};

}  // namespace kivo
