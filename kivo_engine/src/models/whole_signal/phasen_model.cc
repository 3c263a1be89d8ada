/*
 * Runs a waveform through a network window by window and answers a waveform of the same length.
 * Init reads the window size and node names, refuses sizes whose pieces would not fit together,
 * and only then builds the windowing helper. Forward fetches the samples, allocates the output and
 * leaves the cutting and joining to that helper. Init has to succeed first: until then there is no
 * helper and Forward can only answer an error.
 */
#include "kivo_engine/src/models/whole_signal/phasen_model.h"

#include <algorithm>
#include <limits>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/models/settings_bounds.h"
#include "kivo_engine/src/models/whole_signal/whole_signal_status.h"

namespace kivo {

int PhasenModel::Init(const SubmodelPack& pack) {
  // Dropped first, so that a repeated Init that fails cannot leave Forward running with the
  // previous window size.
  utility_.reset();
  const int base = BasicSubmodel::Init(pack);
  if (base != 0) return base;
  if (!params_) return kWholeSignalBadSettings;
  const int window_size = params_->GetInt("windows_size", 96000);
  const std::string input_name = params_->GetString("input_node_name", "input");
  const std::string output_name = params_->GetString("output_node_name", "819");
  if (!PhasenModelUtility::WindowSizeUsable(window_size)) {
    KIVO_LOG(kLogError) << "PhasenModel: windows_size " << window_size
                        << " is below 2 or leaves an odd overlap.\n";
    return kWholeSignalBadSettings;
  }
  // A window every hop of 90 % of it, each one network run.
  const int bounds = SettingsBounds("PhasenModel")
                         .Runs("windows_size", window_size, "the hop (0.9 x windows_size)",
                               PhasenModelUtility::Hop(window_size))
                         .Status();
  if (bounds != 0) return bounds;
  utility_ = std::make_shared<PhasenModelUtility>(decoder_, input_name, output_name);
  // Has to come before the first Process, as a new helper starts with a window size of 0.
  utility_->SetWindowSize(window_size);
  return 0;
}

int PhasenModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                         BaseContext*) {
  int64_t n = 0;
  const float* samples = WholeSignalSamples(inputs, &n);
  if (samples == nullptr || outputs == nullptr) return kWholeSignalNoInput;
  if (n > std::numeric_limits<int32_t>::max()) {
    KIVO_LOG(kLogError) << "PhasenModel: " << n << " samples are more than a window can address.\n";
    return kWholeSignalTooLong;
  }
  Tensor out(TensorDims::FromVector({n}), 0);
  float* data = out.FloatData();
  if (data != nullptr) std::fill(data, data + n, 0.0f);
  int status = kWholeSignalNoDecoder;
  if (utility_ == nullptr || decoder_ == nullptr) {
    KIVO_LOG(kLogError) << "Null predict handle.\n";
  } else {
    utility_->SetDecoder(decoder_);
    status = utility_->Process(samples, static_cast<uint64_t>(n), data,
                               static_cast<uint64_t>(out.ElementCount()));
  }
  // Added behind whatever the caller's vector already holds; nothing is cleared.
  outputs->push_back(out);
  return status;
}

}  // namespace kivo
