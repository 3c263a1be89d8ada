/*
 * Synthesises audio from network output in one pass. Settings come either from the constructor or
 * from Init, and both put them through SettingsFit before use. Forward checks the inputs, runs the
 * decoder, and splits its answer into a power and a phase plane. Both planes go through the
 * caller's bin-mapping matrix before the root and the unwrapping, and Spectrum then turns them
 * into samples. The planes change orientation on the way, from bins x frames to frames x bins.
 */
#include "kivo_engine/src/models/music/music_synthesor.h"

#include <cmath>
#include <ctime>
#include <limits>

#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/matrix/matrix_float.h"

namespace kivo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kMatrixValues = int64_t{MusicSynthesor::kNetBins} * MusicSynthesor::kNetBins;

std::vector<int64_t> Widen(const std::vector<int32_t>& dims) {
  return std::vector<int64_t>(dims.begin(), dims.end());
}

// The element count of a shape; -1 for a negative dimension or one that
// overflows.
int64_t ShapeCount(const std::vector<int64_t>& shape) {
  // An empty shape counts as 1 and a zero dimension gives 0; the d != 0 test keeps the division
  // defined. The limit is that of int32_t, checked before multiplying: {65536, 32768} fails
  // because 65536 > 2147483647 / 32768 = 65535. This also keeps the later need * 4 well inside
  // int64_t.
  int64_t count = 1;
  for (int64_t d : shape) {
    if (d < 0) return -1;
    if (d != 0 && count > std::numeric_limits<int32_t>::max() / d) return -1;
    count *= d;
  }
  return count;
}

}  // namespace

MusicSynthesor::MusicSynthesor(const std::string& model_path, int fft_len, int frame_shift,
                               int window_len, int pad_type, int window_type, int chunk_size,
                               const std::vector<int32_t>& pitch_dims,
                               const std::string& pitch_name,
                               const std::vector<int32_t>& latent_dims,
                               const std::string& latent_name,
                               const std::vector<int32_t>& family_dims,
                               const std::string& family_name,
                               const std::vector<int32_t>& velocity_dims,
                               const std::string& velocity_name,
                               const std::string& output_node_name) {
  // When loading fails, the settings keep their member defaults.
  if (!LoadModelFile(model_path)) return;
  frame_.fft_len = fft_len;
  frame_.frame_shift = frame_shift;
  frame_.window_len = window_len == 0 ? fft_len : window_len;
  frame_.pad_type = pad_type;
  frame_.window_type = window_type;
  chunk_size_ = chunk_size;
  pitch_dims_ = Widen(pitch_dims);
  pitch_name_ = pitch_name;
  latent_dims_ = Widen(latent_dims);
  latent_name_ = latent_name;
  family_dims_ = Widen(family_dims);
  family_name_ = family_name;
  velocity_dims_ = Widen(velocity_dims);
  velocity_name_ = velocity_name;
  output_node_name_ = output_node_name;
  // A constructor has no status to return, so unusable settings are reported by dropping the
  // decoder, which Forward tests first.
  if (!SettingsFit()) decoder_.reset();  // never synthesises: answers 620
}

bool MusicSynthesor::SettingsFit() const {
  // The spectrum's bin count must equal the fixed column count of the matrices Forward builds:
  // 2048 / 2 + 1 = 1025.
  if (frame_.fft_len / 2 + 1 != kOutBins) {
    KIVO_LOG(kLogError) << "Invalid fft_len " << frame_.fft_len << ": the synthesis takes "
                        << kOutBins << " bins.\n";
    return false;
  }
  // Built only to have the remaining frame settings checked; Forward builds its own from the same
  // five values.
  const Spectrum spectrum(frame_.fft_len, frame_.frame_shift, frame_.window_len,
                          frame_.pad_type, frame_.window_type);
  return spectrum.valid();  // logged there
}

int MusicSynthesor::Init(const SubmodelPack& pack) {
  int status = 0;
  if (!InitBase(pack, &status)) return 0;
  const ParamParser& p = *params_;
  chunk_size_ = p.GetInt("chunk_size", 1);
  frame_.fft_len = p.GetInt("fft_len", 2048);
  frame_.frame_shift = p.GetInt("frame_shift", 512);
  frame_.window_len = p.GetInt("window_len", 2048);
  if (frame_.window_len == 0) frame_.window_len = frame_.fft_len;
  frame_.pad_type = p.GetInt("pad_type", 0);
  frame_.window_type = p.GetInt("window_type", 0);
  pitch_dims_ = p.GetVector<int64_t>("input_pitch_dims", {1});
  latent_dims_ = p.GetVector<int64_t>("input_latent_dims", {1, 256});
  family_dims_ = p.GetVector<int64_t>("input_family_dims", {1, 11});
  velocity_dims_ = p.GetVector<int64_t>("input_velocity_dims", {1, 5});
  pitch_name_ = p.GetString("input_pitch_name", "Placeholder");
  latent_name_ = p.GetString("input_latent_name", "Placeholder_1");
  family_name_ = p.GetString("input_family_name", "Placeholder_2");
  velocity_name_ = p.GetString("input_velocity_name", "Placeholder_3");
  output_node_name_ = p.GetString("output_node_name", "Generator_1/truediv");
  if (!SettingsFit()) return kMusicBadRequest;
  return 0;
}

// Works in place, so each step compares with the already corrected previous value and a correction
// carries on to later frames. Phases 3.0, -3.0, -2.9 become about 3.0, 3.28, 3.38: the first
// difference of -6.0 gains 2 pi, and so does the next, -6.18. Fewer than two values stay
// unchanged.
void MusicSynthesor::UnwrapPhases(float* phases, int count, int64_t stride) {
  for (int f = 1; f < count; ++f) {
    const float q = phases[(f - 1) * stride];
    double d = phases[f * stride] - q;
    if (d > kPi) {
      d -= 2.0 * kPi;
    } else if (d < -kPi) {
      d += 2.0 * kPi;
    }
    phases[f * stride] = q + static_cast<float>(d);
  }
}

int MusicSynthesor::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                            BaseContext* /*context*/) {
  if (decoder_ == nullptr) {
    KIVO_LOG(kLogError) << "Null predict handle.\n";
    return kMusicNullPredict;
  }
  if (inputs.size() != 5) {
    KIVO_LOG(kLogError) << "Invalid input num: " << inputs.size() << ", required 5 inputs.\n";
    return kMusicNoInput;
  }
  // The order ties each input to its shape and name by index: 0 pitch, 1 latent, 2 family, 3
  // velocity. The names array and both loops over four inputs must keep it.
  const std::vector<int64_t>* shapes[4] = {&pitch_dims_, &latent_dims_, &family_dims_,
                                           &velocity_dims_};
  const std::string* names[4] = {&pitch_name_, &latent_name_, &family_name_, &velocity_name_};
  for (int i = 0; i < 4; ++i) {
    const int64_t need = ShapeCount(*shapes[i]);
    if (need < 0 || inputs[i].ByteCount() < need * 4 || inputs[i].Data() == nullptr) {
      KIVO_LOG(kLogError) << "Input " << i << " holds " << inputs[i].ByteCount()
                          << " bytes, shorter than its shape.\n";
      return kMusicNoEnoughAudio;
    }
  }
  // ReadFromBuffer below receives a pointer without a length, so the matrix size has to be
  // established here.
  if (inputs[4].ElementCount() < kMatrixValues || inputs[4].ByteCount() < kMatrixValues * 4 ||
      inputs[4].FloatData() == nullptr) {
    KIVO_LOG(kLogError) << "The bin-mapping matrix holds " << inputs[4].ElementCount()
                        << " values, required " << kMatrixValues << ".\n";
    return kMusicNoEnoughAudio;
  }

  Spectrum spectrum(frame_.fft_len, frame_.frame_shift, frame_.window_len, frame_.pad_type,
                    frame_.window_type);
  std::vector<NamedTensor> named;
  for (int i = 0; i < 4; ++i) {
    // The pitch input is passed with type code 1 and the other three with 0, the code also given
    // to the float output tensor.
    named.emplace_back(*names[i], *shapes[i], inputs[i].Data(), i == 0 ? 1 : 0);
  }
  const std::clock_t start = std::clock();
  KIVO_LOG(kLogInfo) << "prepared inputs\n";
  std::vector<std::vector<float>> answer;
  const int status = decoder_->Forward(named, {output_node_name_}, &answer);
  if (status != 0) return status;
  // Guards the indexing below, whose highest index is kNetValues - 1. A longer answer is accepted
  // and its tail ignored.
  if (answer.empty() || static_cast<int64_t>(answer[0].size()) < kNetValues) {
    KIVO_LOG(kLogError) << "Invalid network output length: "
                        << (answer.empty() ? 0 : answer[0].size()) << ", required at least "
                        << kNetValues << ".\n";
    return kMusicNoEnoughAudio;
  }
  const float* net = answer[0].data();

  // The planes as bins x frames (one column per frame), powers
  // exponentiated and increments integrated along each bin.
  MatrixFloat power(kNetBins, kFrames);
  MatrixFloat phase(kNetBins, kFrames);
  for (int b = 0; b < kNetBins; ++b) {
    // The running sum restarts for each bin, which is why bins form the outer loop. Increments of
    // 0.5 and 0.5 become phases of pi / 2 and pi.
    float sum = 0.0f;
    for (int f = 0; f < kFrames; ++f) {
      // The answer is stored frame by frame with two values per bin, power first. Frame 1, bin 3
      // gives p = 1027, so its power is at 2054 and its increment at 2055.
      const int64_t p = int64_t{f} * kNetBins + b;
      power.At(b, f) = std::exp(net[2 * p]);
      sum += net[2 * p + 1];
      phase.At(b, f) = static_cast<float>(static_cast<double>(sum) * kPi);
    }
  }
  // From here on net points to freed memory and must not be read.
  answer.clear();
  answer.shrink_to_fit();

  MatrixFloat mapping(kNetBins, kNetBins);
  mapping.ReadFromBuffer(inputs[4].FloatData());
  MatrixFloat mapped_power(kFrames, kNetBins);
  MatrixFloat mapped_phase(kFrames, kNetBins);
  // The shapes only fit with the first factor taken transposed: 1024 x 128 and 1024 x 1024 give
  // 128 x 1024. Rows are therefore frames from here on.
  mapped_power.Multiply(power, mapping);
  mapped_phase.Multiply(phase, mapping);
  power.Release();
  phase.Release();
  mapping.Release();

  MatrixFloat magnitude(kFrames, kOutBins);
  MatrixFloat angle(kFrames, kOutBins);
  for (int c = 0; c < kNetBins; ++c) {
    // Unwrapping comes after the mapping because a weighted sum of several bins can jump by more
    // than pi again. Stride 1 relies on a column's frames being adjacent in memory.
    UnwrapPhases(mapped_phase.ElementPtr(0, c), kFrames, 1);
    for (int f = 0; f < kFrames; ++f) {
      // Mapped bin c goes to column c + 1, so bin 1023 fills the last column, 1024. Column 0 is
      // not assigned here, so its zero depends on how a new MatrixFloat starts out.
      magnitude.At(f, c + 1) =
          static_cast<float>(std::sqrt(static_cast<double>(mapped_power.At(f, c))));
      angle.At(f, c + 1) = mapped_phase.At(f, c);
    }
  }
  mapped_power.Release();
  mapped_phase.Release();

  // The buffer holds 127 * 512 + 2048 = 67072 samples. Leaving out the first 3072 gives the 64000
  // that are returned.
  std::vector<float> buffer(kBufferLen, 0.0f);
  spectrum.InverseFrames(magnitude, angle, buffer.data(), kBufferLen, kFrames, kOutBins, false);
  const double elapsed_ms = static_cast<double>(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC;
  KIVO_LOG(kLogInfo) << elapsed_ms << "\n";

  // The caller's outputs are first touched here, so each earlier error return leaves them as they
  // were.
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({int64_t{kOutputLen}}), 0,
                        buffer.data() + kOutputStart);
  return 0;
}

}  // namespace kivo
