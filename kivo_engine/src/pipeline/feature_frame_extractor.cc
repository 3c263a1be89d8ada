#include "kivo_engine/src/pipeline/feature_frame_extractor.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "kivo_engine/src/audio/madmon_feature.h"
#include "kivo_engine/src/audio/mel_feature.h"

namespace kivo {
namespace {

std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

MelExtractorFactory& TestMelFactory() {
  static MelExtractorFactory factory;
  return factory;
}

MadmomExtractorFactory& TestMadmomFactory() {
  static MadmomExtractorFactory factory;
  return factory;
}

// Beyond these a set-up could only come from a broken model file; the node
// refuses it rather than trying to allocate it.
constexpr int kMaxFftLen = 1 << 20;
constexpr int kMaxMelDim = 1 << 14;

// The log-mel frames of MelFeature: natural log, epsilon added (no clamp).
// Each step's frame is copied out of the extractor's own output matrix,
// which keeps its storage from the second frame on.
class MelFrameExtractor : public FrameFeatureExtractor {
 public:
  explicit MelFrameExtractor(const MelFeatureSettings& s)
      : mel_(s.fft_len, s.frame_shift, s.window_len, s.pad_type, s.window_type, s.mel_dim,
             s.max_value, s.alpha, s.beta, s.epsilon, s.fmin, s.fmax, s.sample_rate, s.duplicate,
             s.bank_mode, s.norm, s.hz_domain, /*clamp=*/false, /*mel_use_log=*/true,
             /*inverse_real_imag=*/false),
        fft_len_(s.fft_len),
        mel_dim_(s.mel_dim) {}

  // Runs one silent frame: settings the extractor refuses give no frame.
  bool Works() {
    const std::vector<float> silence(static_cast<size_t>(fft_len_), 0.0f);
    std::vector<float> frame(static_cast<size_t>(mel_dim_));
    mel_.ProcessOneFrame(silence.data(), false);
    const bool works = mel_.NumFrames() == 1 && mel_.CopyFrameTo(0, frame);
    mel_.Reset();
    return works;
  }

  int FrameLength() const override { return mel_dim_; }

  void ProcessFrame(kivocore::span<const float> samples, kivocore::span<float> frame) override {
    if (samples.size() == static_cast<size_t>(fft_len_)) {
      mel_.ProcessOneFrame(samples.data(), false);
      if (mel_.NumFrames() == 1 && mel_.CopyFrameTo(0, frame)) return;
    }
    std::fill(frame.begin(), frame.end(), 0.0f);
  }

  void Reset() override { mel_.Reset(); }

 private:
  MelFeature mel_;
  const int fft_len_;
  const int mel_dim_;
};

std::unique_ptr<FrameFeatureExtractor> BuiltInMel(const MelFeatureSettings& settings) {
  if (settings.fft_len < 1 || settings.fft_len > kMaxFftLen || settings.frame_shift < 1 ||
      settings.mel_dim < 1 || settings.mel_dim > kMaxMelDim || settings.sample_rate < 1) {
    return nullptr;
  }
  auto extractor = std::make_unique<MelFrameExtractor>(settings);
  if (!extractor->Works()) return nullptr;
  return extractor;
}

// The log band magnitudes and positive differences of
// MadmomFeatureExtractor's streaming path, one frame per step; the
// difference history runs on from step to step until Reset.
class MadmomFrameExtractor : public FrameFeatureExtractor {
 public:
  explicit MadmomFrameExtractor(const MadmomFeatureSettings& s)
      : madmom_(s.fft_len, s.frame_shift, s.window_len, s.pad_type, s.window_type),
        fft_len_(s.fft_len) {}

  // Runs one silent frame: settings the extractor cannot frame, or a frame
  // too short for a band, give no frame.
  bool Works() {
    if (madmom_.GetNumBands() < 1) return false;
    const std::vector<float> silence(static_cast<size_t>(fft_len_), 0.0f);
    std::vector<float> frame(static_cast<size_t>(FrameLength()));
    madmom_.ProcessFrames(silence.data(), 1);
    const bool works = madmom_.NumFrames() == 1 && madmom_.CopyFrameTo(0, frame);
    madmom_.Reset();
    return works;
  }

  int FrameLength() const override { return 2 * madmom_.GetNumBands(); }

  void ProcessFrame(kivocore::span<const float> samples, kivocore::span<float> frame) override {
    if (samples.size() == static_cast<size_t>(fft_len_)) {
      madmom_.ProcessFrames(samples.data(), 1);
      if (madmom_.CopyFrameTo(0, frame)) return;
    }
    std::fill(frame.begin(), frame.end(), 0.0f);
  }

  void Reset() override { madmom_.Reset(); }

 private:
  MadmomFeatureExtractor madmom_;
  const int fft_len_;
};

std::unique_ptr<FrameFeatureExtractor> BuiltInMadmom(const MadmomFeatureSettings& settings) {
  if (settings.fft_len < 1 || settings.fft_len > kMaxFftLen || settings.frame_shift < 1 ||
      settings.window_len < 0 || settings.window_len > settings.fft_len) {
    return nullptr;
  }
  auto extractor = std::make_unique<MadmomFrameExtractor>(settings);
  if (!extractor->Works()) return nullptr;
  return extractor;
}

}  // namespace

std::unique_ptr<FrameFeatureExtractor> CreateMelExtractor(const MelFeatureSettings& settings) {
  MelExtractorFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = TestMelFactory();
  }
  return factory ? factory(settings) : BuiltInMel(settings);
}

std::unique_ptr<FrameFeatureExtractor> CreateMadmomExtractor(
    const MadmomFeatureSettings& settings) {
  MadmomExtractorFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = TestMadmomFactory();
  }
  return factory ? factory(settings) : BuiltInMadmom(settings);
}

void SetTestMelExtractorFactory(MelExtractorFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  TestMelFactory() = std::move(factory);
}

void SetTestMadmomExtractorFactory(MadmomExtractorFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  TestMadmomFactory() = std::move(factory);
}

}  // namespace kivo
