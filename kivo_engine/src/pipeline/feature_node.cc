/*
 * Slides a window over a ring of samples and pushes one feature frame per window to an output
 * ring. Settings come from the model, or from defaults without one, and are used to create an
 * extractor; the shared constructor then checks both and describes the ports. Each step copies a
 * window, drops only the shift from the input, makes the copy finite, runs the extractor and
 * pushes its result. A refused set-up leaves the extractor null, and Process then returns false.
 */
#include "kivo_engine/src/pipeline/feature_node.h"

#include <utility>

#include "common_util/finite_samples.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/param_parser.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo {
namespace {

// The model's parameters, or an empty set that answers every default.
class Params {
 public:
  // Borrows the model's parser without sharing ownership, so the model must outlive this object.
  // Without a parser, params_ points at the member defaults_, which ties the pointer to this very
  // instance: use it as a local, as ReadSettings does, and do not copy it.
  explicit Params(const std::shared_ptr<BasicModel>& model) {
    if (model != nullptr) params_ = model->param_parser().get();
    if (params_ == nullptr) {
      defaults_.LoadDefault();
      params_ = &defaults_;
    }
  }
  const ParamParser& operator*() const { return *params_; }
  const ParamParser* operator->() const { return params_; }

 private:
  ParamParser defaults_;
  const ParamParser* params_ = nullptr;
};

constexpr int kMaxFftLen = 1 << 20;

}  // namespace

FeatureNode::FeatureNode(std::string name, int fft_len, int frame_shift, int pad_type,
                         int frame_length, std::unique_ptr<FrameFeatureExtractor> extractor)
    : BaseNode(std::move(name)), extractor_(std::move(extractor)) {
  // Resolves the -1 of the madmom-style node. With no extractor it stays -1, which the checks
  // below report as a missing extractor rather than as a frame without values.
  if (frame_length < 0 && extractor_ != nullptr) frame_length = extractor_->FrameLength();
  const char* problem = nullptr;
  if (fft_len < 1 || fft_len > kMaxFftLen) {
    problem = "fft_len out of range";
  } else if (frame_shift < 1) {
    problem = "a frame shift below 1";
  } else if (frame_length == -1 && extractor_ == nullptr) {
    problem = "no extractor runs these settings";
  } else if (frame_length < 1) {
    problem = "no output values";
  } else if (extractor_ == nullptr) {
    problem = "no extractor runs these settings";
  } else if (extractor_ != nullptr && extractor_->FrameLength() != frame_length) {
    problem = "an extractor of another frame length";
  }
  // The ports are described even for a refused node, so its dimension, shift and padding lists
  // still have their one entry each.
  in_dims_.push_back(NodeDims({fft_len, 1}));
  out_dims_.push_back(NodeDims({1, frame_length}));
  frame_shifts_.push_back(frame_shift);
  // Half a window of padding: an fft_len of 1024 gives 512 samples. Process derives its end
  // reserve from the same number.
  pad_frames_.push_back(fft_len / 2);
  pad_types_.push_back(pad_type);
  if (problem != nullptr) {
    KIVO_LOG(kLogError) << "Feature node " << name_ << " refused: " << problem << "\n";
    extractor_.reset();
  }
  if (extractor_ == nullptr) {
    // One empty input array keeps the per-port list at its usual size without allocating a window
    // from refused dimensions.
    in_data_.resize(1);
    return;
  }
  AllocateInputData();
  out_data_.assign(static_cast<size_t>(frame_length), 0.0f);
}

FeatureNode::~FeatureNode() = default;

bool FeatureNode::Process(const std::vector<MatrixBuff*>& inputs,
                          const std::vector<MatrixBuff*>& outputs, bool grow) {
  if (extractor_ == nullptr) return false;
  MatrixBuff* in = inputs[0];
  MatrixBuff* out = outputs[0];
  // Both locks are held until the return, extractor runs included. The input is locked before the
  // output, as in MeanStdNode; keeping one order along a chain stops two nodes from waiting on
  // each other.
  MatrixBuffLock in_lock(in);
  const PadState& pad = in->pad_state;
  if (pad.padded_frames < pad.pad_frames) return false;
  MatrixCircBuffer& ring = in->buffer;
  const uint64_t shift = static_cast<uint64_t>(frame_shifts_[0]);
  // The samples the end reflection mirrors stay until the input ends: the
  // padding's worth below the last sample, and the last sample itself.
  // Keeping one fewer would let the final frames depend on how far the
  // passes had got when the stream ended.
  const uint64_t reserve = static_cast<uint64_t>(pad_frames_[0]) + 1;
  // This matters when shift plus reserve exceeds the window. With fft_len 1024 and shift 600 the
  // reserve is 513, so a step waits for 1113 samples and leaves 513 behind. With shift 250 the sum
  // is 763, and the window test below decides instead.
  if (pad_types_[0] == 1 && !in->input_end && ring.Count() < shift + reserve) return false;
  MatrixBuffLock out_lock(out);
  const uint64_t window = static_cast<uint64_t>(in_dims_[0].frames_);
  bool ran = false;
  while (ring.Count() >= window) {
    GatherInput(0, ring);
    // A sample that is not finite or beyond any real level is silence to
    // the extractor, so it cannot reach the network (or a recurrent state)
    // as an infinity.
    kivocore::makeSamplesFinite(in_data_[0]);
    // The window is already copied, so popping here is harmless to it. Only the shift goes: with
    // 1024 and 250, the next window starts with the last 774 samples of this one.
    ring.PopFrames(shift);
    extractor_->ProcessFrame(in_data_[0], out_data_);
    MatrixCircBuffer& target = out->buffer;
    if (target.FreeSpace() == 0) {
      if (grow) {
        // The frame length stays the same and only the capacity doubles, so repeated growth over a
        // long input stays rare.
        target.Grow(static_cast<int>(target.FrameLength()), 2 * target.Capacity());
      } else {
        target.PopFront();
        KIVO_LOG(kLogInfo) << "DEBUG: One frame over-written by node " << name_ << "\n";
      }
    }
    ScatterOutput(0, &target, out_data_);
    ran = true;
    if (!grow) break;
  }
  return ran;
}

int FeatureNode::Reset() {
  // Clears only the extractor's stream history; the rings belong to the caller and are not touched
  // here.
  if (extractor_ != nullptr) extractor_->Reset();
  return 0;
}

MelFeatureSettings MelFeatureNode::ReadSettings(const std::shared_ptr<BasicModel>& model) {
  const Params p(model);
  MelFeatureSettings s;
  s.fft_len = p->GetInt("fft_len", 1024);
  s.pad_type = p->GetInt("pad_type", 1);
  s.frame_shift = p->GetInt("frame_shift", 250);
  // The fallback is the fft_len just read, so that line must come first: a model giving only
  // fft_len 2048 gets a window_len of 2048, not 1024.
  s.window_len = p->GetInt("window_len", s.fft_len);
  s.window_type = p->GetInt("window_type", 1);
  s.sample_rate = p->GetInt("sample_rate", 16000);
  s.mel_dim = p->GetInt("mel_dim", 80);
  s.fmin = p->GetFloat("fmin", 50.0f);
  s.fmax = p->GetFloat("fmax", 8000.0f);
  s.max_value = p->GetFloat("max_value", -1.0f);
  s.alpha = p->GetFloat("alpha", 1.0f);
  s.beta = p->GetFloat("beta", 1.0f);
  // Read as a float and widened to the double field, so the default differs slightly from the 1e-6
  // set in the struct.
  s.epsilon = p->GetFloat("epsilon", 1e-6f);
  s.duplicate = p->GetBool("duplicate", true);
  s.bank_mode = p->GetInt("bank_mode", 0);
  s.norm = p->GetBool("norm", true);
  s.hz_domain = true;
  return s;
}

MelFeatureNode::MelFeatureNode(std::string name, const std::shared_ptr<BasicModel>& model)
    : MelFeatureNode(std::move(name), ReadSettings(model)) {}

MelFeatureNode::MelFeatureNode(std::string name, const MelFeatureSettings& settings)
    : FeatureNode(std::move(name), settings.fft_len, settings.frame_shift, settings.pad_type,
                  settings.mel_dim, CreateMelExtractor(settings)) {}

MadmomFeatureSettings MadmonFeatureNode::ReadSettings(const std::shared_ptr<BasicModel>& model) {
  const Params p(model);
  MadmomFeatureSettings s;
  s.fft_len = p->GetInt("fft_len", 1024);
  s.pad_type = p->GetInt("pad_type", 1);
  s.frame_shift = p->GetInt("frame_shift", 250);
  s.window_len = p->GetInt("window_len", s.fft_len);
  s.window_type = p->GetInt("window_type", 1);
  return s;
}

MadmonFeatureNode::MadmonFeatureNode(std::string name, const std::shared_ptr<BasicModel>& model)
    : MadmonFeatureNode(std::move(name), ReadSettings(model)) {}

// The output length is not among these settings, so -1 is passed and the base constructor asks the
// extractor for it.
MadmonFeatureNode::MadmonFeatureNode(std::string name, const MadmomFeatureSettings& settings)
    : FeatureNode(std::move(name), settings.fft_len, settings.frame_shift, settings.pad_type, -1,
                  CreateMadmomExtractor(settings)) {}

}  // namespace kivo
