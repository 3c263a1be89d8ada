/*
 * Cuts a host's audio blocks into fixed model frames, denoises each frame and returns blocks of
 * the host's size, a constant number of samples late. create picks a row of kModels, loads it once
 * per channel and sizes every buffer, so it has to succeed before process can run. process checks
 * the block, then sends one channel, two channels or their downmix through frameLoop, which calls
 * runModel once per complete frame. setConfig and setParameter reach this path through atomics:
 * rate and mode count from the next block, the type only until create. Rings, resamplers and
 * scratch buffers have no lock, so process calls on one executor must not overlap.
 */
#include "kivo_interface/src/capi/denoise_executor.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <new>

#include "audio_effect/src/utils/print_log/print_log.h"
#include "common_util/finite_samples.h"
#include "kivo_interface/src/capi/denoise_adapter.h"
#include "kivo_interface/src/capi/record_checks.h"

namespace kivocore {
namespace capi {
namespace {

constexpr int32_t kNetworkType = 4;

struct DenoiseModel {
  // Handed to both the engine and the executor creation, so it has to be the name the model buffer
  // is loaded under.
  const char* name;
  int32_t rate;
  // Samples per model call, counted at the model's own rate; create scales it to the host's rate.
  int32_t frame;
};

// Indexed by denoise type.
constexpr DenoiseModel kModels[] = {
    {"tcn_denoise_ferrolin_44k_model", 44100, 512},
    {"tcn_denoise_ferrolin_16k_model", 16000, 512},
    {"unet_denoise_music_ferrolin_44k_model", 44100, 512},
    {"unet_denoise_speech_ferrolin_44k_model", 44100, 512},
    {"unet_denoise_music_ferrolin_16k_model", 16000, 256},
    {"unet_denoise_speech_ferrolin_16k_model", 16000, 256},
    {"unet_denoise_dereverb_ferrolin_44k_model", 44100, 512},
};
// Derived from the table, so the range check in create follows when a row is added. New rows
// belong at the end, because kMap and the stored type refer to rows by position.
constexpr int32_t kTypeCount = static_cast<int32_t>(sizeof(kModels) / sizeof(kModels[0]));

// The hop of the denoisers when their model states none.
constexpr int32_t kDefaultModelFrameShift = 160;

// The model's hop: its "frame_shift" parameter, or the denoisers' default.
// Every call hands the model one frame of M samples and takes M back, so a
// model of any other hop could never answer a call.
int32_t modelFrameShift(KIVOExecutor executor) {
  QueryObject query{};
  // A failed query is not an error here: the default of 160 is answered instead. No row of kModels
  // has a frame of 160, so create then refuses the model.
  if (KIVOExecutorQuery(executor, "frame_shift", KIVO_QUERY_INT, &query) != 0) {
    return kDefaultModelFrameShift;
  }
  return query.int_value;
}

// "denoisetype" of a configuration text, as a type; -1 for none.
int32_t typeOfConfigValue(int32_t value) {
  // The configuration's numbering differs from the table's: 0 gives type 2, 3 gives type 5, 4
  // gives type 0 and 5 gives type 1. Type 6 has no configuration value and is reached only through
  // the type argument of create.
  static constexpr int32_t kMap[] = {2, 3, 4, 5, 0, 1};
  return value >= 0 && value < 6 ? kMap[value] : -1;
}

// Non-finite and out-of-range values alike land inside 0..1.
float clampRate(float value) {
  // The negated comparison is deliberate: NaN fails every comparison and so becomes 0, whereas a
  // test for value < 0 would let it through. Positive infinity falls to the next line and becomes
  // 1.
  if (!(value >= 0.0f)) return 0.0f;
  return value > 1.0f ? 1.0f : value;
}

void zeroBuffer(audioBuffer& buffer) {
  const uint32_t n = buffer.numSamples;
  if (buffer.interleaved != 0) {
    // An interleaved buffer keeps all its channels behind data[0], so one fill covers samples
    // times channels. The product is taken in size_t so that it cannot wrap at 32 bits.
    std::fill_n(buffer.data[0], size_t{n} * buffer.numChannels, 0.0f);
    return;
  }
  for (uint32_t c = 0; c < buffer.numChannels; ++c) std::fill_n(buffer.data[c], n, 0.0f);
}

}  // namespace

DenoiseV2Executor::DenoiseV2Executor() : impl_(std::make_shared<Impl>()) {}
DenoiseV2Executor::~DenoiseV2Executor() = default;

DenoiseV2Executor::Impl::~Impl() {
  // Executors were created from the engines, so they are freed first. Null entries come from a
  // create that stopped part way, and a failed free is only logged so that the remaining handles
  // still get their turn.
  for (KIVOExecutor& executor : executors) {
    if (executor == nullptr) continue;
    const int32_t status = KIVOExecutorFree(executor);
    if (status != 0) log_printf(OSTREL_LOG_ERROR, "[%s] failed to free KIVOExecutor, ret = %d", name, status);
    executor = nullptr;
  }
  for (KIVOEngine& engine : engines) {
    if (engine != nullptr) KIVOEngineFree(engine);
    engine = nullptr;
  }
}

int32_t DenoiseV2Executor::create(const executorContextCreateParameter* parameter, int32_t type) {
  // Stored before any check; the overload called next reads it back and refuses a type outside the
  // table.
  impl_->denoiseType.store(type);
  return create(parameter);
}

int32_t DenoiseV2Executor::create(const executorContextCreateParameter* parameter) {
  Impl& d = *impl_;
  // Comes first because the checks below read through the pointer.
  if (parameter == nullptr || parameter->maxBlockSize <= 0) {
    log_printf(OSTREL_LOG_ERROR, "max block size invalid");
    return KIVOCoreStatus_ExecutorNotCreated;
  }
  if (parameter->modelBuffer == nullptr || parameter->modelBufferSize <= 0) {
    log_printf(OSTREL_LOG_ERROR, "model buffer invalid");
    return KIVOCoreStatus_ExecutorNotCreated;
  }
  if (!isValidExecutorContextParameter(parameter) || parameter->sampleRate < 16000 ||
      parameter->sampleRate > 48000) {
    log_printf(OSTREL_LOG_ERROR, "create param invalid");
    return KIVOCoreStatus_ExecutorNotCreated;
  }
  // One channel runs one executor, two run two or their downmix: no other
  // count has a way through the handle.
  if (parameter->numChannels < 1 || parameter->numChannels > d.maxChannels) {
    log_printf(OSTREL_LOG_ERROR, "numChannels %d refused: 1 or 2 channels",
               static_cast<int>(parameter->numChannels));
    return KIVOCoreStatus_ExecutorNotCreated;
  }
  const int32_t type = d.denoiseType.load();
  // A non-empty executors vector marks an executor that is already created, so a second create is
  // refused instead of replacing live handles.
  if (type < 0 || type >= kTypeCount || !d.executors.empty()) {
    log_printf(OSTREL_LOG_ERROR, "create param invalid");
    return KIVOCoreStatus_ExecutorNotCreated;
  }
  const DenoiseModel& model = kModels[type];
  // Host samples that span one model frame, with the fraction dropped. A 44100 Hz model with 512
  // samples under a 48000 Hz host gives 512 * 48000 / 44100 = 557; a 16000 Hz model with 256 gives
  // exactly 768.
  const int32_t f = parameter->sampleRate == model.rate
                        ? model.frame
                        : model.frame * parameter->sampleRate / model.rate;
  // The rings hold a block and two frames (the pre-filled one and the one
  // being completed); a ring that cannot would drop samples, so such a
  // block size is refused rather than processed wrongly.
  const int64_t ringSamples = int64_t{parameter->maxBlockSize} + 2 * int64_t{f};
  // Computed in 64 bits so that a huge block size cannot wrap past this test. A block of 480 with
  // a frame of 557 needs 480 + 1114 = 1594 samples.
  if (ringSamples > int64_t{ostrel::RingBufferX::kMaxSize}) {
    log_printf(OSTREL_LOG_ERROR, "max block size invalid");
    return KIVOCoreStatus_ExecutorNotCreated;
  }
  d.sampleRate = parameter->sampleRate;
  d.maxBlockSize = parameter->maxBlockSize;
  d.executorChannels = parameter->numChannels == 2 && d.maxChannels == 2 ? 2 : 1;
  const int32_t e = d.executorChannels;
  // All entries start as null, so that the cleanup below and the destructor can tell which ones
  // were really created.
  d.executors.assign(e, nullptr);
  d.engines.assign(e, nullptr);
  d.modelRate = model.rate;
  d.modelFrameSize = model.frame;
  log_printf(OSTREL_LOG_ERROR, "create Executor num: %d", e);

  bool failed = false;
  for (int32_t i = 0; i < e; ++i) {
    if (KIVOEngineCreateFromBuffer(&d.engines[i], parameter->modelBuffer,
                                   static_cast<uint64_t>(parameter->modelBufferSize), model.name,
                                   kNetworkType) != 0) {
      log_printf(OSTREL_LOG_ERROR, "Failed to load tcn_noise's model.");
      failed = true;
    }
    if (KIVOExecutorCreate(d.engines[i], &d.executors[i], model.name) != 0) {
      log_printf(OSTREL_LOG_ERROR, "Failed to load tcn_noise's model.");
      failed = true;
      break;
    }
    const int32_t status = KIVOExecutorStart(d.executors[i]);
    if (status != 0) {
      log_printf(OSTREL_LOG_ERROR, "[%s] failed to start KIVOExecutor, ret = %d", name_, status);
      failed = true;
      break;
    }
    const int32_t shift = modelFrameShift(d.executors[i]);
    // runModel passes this frame length as its sample count and rejects an output of any other
    // length, so a mismatch is caught here rather than on each block.
    if (shift != model.frame) {
      log_printf(OSTREL_LOG_ERROR, "[%s] model frame_shift %d does not match the frame of %d samples",
                 name_, shift, model.frame);
      failed = true;
      break;
    }
  }
  if (failed) {
    for (KIVOExecutor& executor : d.executors) {
      if (executor == nullptr) continue;
      const int32_t status = KIVOExecutorFree(executor);
      if (status != 0) {
        log_printf(OSTREL_LOG_ERROR, "[%s] failed to free KIVOExecutor, ret = %d", name_, status);
      }
      executor = nullptr;
    }
    // Emptying the vector puts the object back to "not created", the state in which setConfig and
    // setParameter still accept a type. The engines stay behind for Impl's destructor to free.
    d.executors.clear();
    return KIVOCoreStatus_ExecutorNotCreated;
  }

  d.inputFrameSize = f;
  d.frameSize = f;
  const size_t m = static_cast<size_t>(model.frame);
  const size_t block = static_cast<size_t>(d.maxBlockSize);
  // One zero-filled buffer per channel. For previousInputFrame the zeros matter: they are the dry
  // signal mixed into the very first frame.
  auto sized = [e](size_t n) { return std::vector<std::vector<float>>(e, std::vector<float>(n)); };
  d.inputResamplers.clear();
  d.outputResamplers.clear();
  for (int32_t i = 0; i < e; ++i) {
    // Each resampler keeps state between frames, so every channel has its own pair. They are built
    // even when the rates agree, in which case frameLoop passes them by.
    d.inputResamplers.push_back(std::make_unique<webrtcimported::PushSincResampler>(f, m));
    d.outputResamplers.push_back(std::make_unique<webrtcimported::PushSincResampler>(m, f));
  }
  d.deinterleavedInput = sized(block);
  d.deinterleavedOutput = sized(block);
  d.modelRateInput = sized(m);
  d.inputRateOutput = sized(f);
  d.inputFrame = sized(f);
  d.modelOutput = sized(m);
  d.previousInputFrame = sized(f);
  d.inputRings.assign(e, ostrel::RingBufferX(static_cast<int>(ringSamples)));
  d.outputRings.assign(e, ostrel::RingBufferX(static_cast<int>(ringSamples)));
  const std::vector<float> silence(f, 0.0f);
  // One frame of silence up front lets every block be answered in full although the model runs
  // only on whole frames. With a frame of 512 and blocks of 480, the first call completes no frame
  // and reads 480 of the 512 zeros; the second adds 512 to the 32 left, reads 480 and leaves 64.
  // The price is a delay of one frame.
  for (ostrel::RingBufferX& ring : d.outputRings) ring.write({silence.data(), silence.size()});
  return 0;
}

// Runs one frame synchronously: set input, forward, check the shape, fetch the output. Each step
// depends on the one before, so the first failure is logged and ends the call with -1.
int32_t DenoiseV2Executor::Impl::runModel(KIVOExecutor executor, const float* input,
                                          float* output, int32_t count) {
  int32_t status = KIVOExecutorSetInput(executor, input, count, 0, 0);
  if (status != 0) {
    log_printf(OSTREL_LOG_ERROR, "[%s] failed to set input to KIVOEngine, ret = %d", name, status);
    return -1;
  }
  status = KIVOExecutorForward(executor);
  if (status != 0) {
    log_printf(OSTREL_LOG_ERROR, "[%s] failed to do inference in KIVOEngine, ret = %d", name,
               status);
    return -1;
  }
  int32_t dims[8] = {};
  int32_t numDims = 0;
  status = KIVOGetOutputShape(executor, 0, dims, &numDims);
  if (status != 0) {
    log_printf(OSTREL_LOG_ERROR, "[%s] failed to get output[0]'s shape, ret = %d", name, status);
    return -1;
  }
  // The shape is checked before the samples are fetched, because output has room for exactly count
  // floats. A shape of 1 x 512 multiplies to 512 and passes for a count of 512. The product is
  // kept in 64 bits.
  int64_t total = 1;
  for (int32_t i = 0; i < std::min<int32_t>(numDims, 8); ++i) total *= dims[i];
  // Without dimensions the product would stay at its initial 1, so that case is tested separately.
  if (numDims <= 0 || total != count) {
    log_printf(OSTREL_LOG_ERROR, "[%s] kivo_engine total_len != num_samples", name);
    return -1;
  }
  status = KIVOGetOutput(executor, 0, output, count);
  if (status != 0) {
    log_printf(OSTREL_LOG_ERROR, "[%s] failed to get output[0] from KIVOEngine, ret = %d", name,
               status);
    return -1;
  }
  return 0;
}

// Queues the block, runs the model on each complete frame and takes n samples from the output
// ring. A block may complete no frame or several: with a frame of 512, a block of 1024 runs the
// model twice. Samples short of a frame wait in the input ring for the next call. On false, output
// has not been written, and process fills it with silence.
bool DenoiseV2Executor::Impl::frameLoop(int c, const float* input, float* output, uint32_t n,
                                        float mix) {
  ostrel::RingBufferX& in = inputRings[c];
  ostrel::RingBufferX& out = outputRings[c];
  in.write({input, n});
  // With equal rates create made the host frame as long as the model frame, so the frame can go to
  // the model directly.
  const bool resampled = sampleRate != modelRate;
  const uint32_t f = static_cast<uint32_t>(inputFrameSize);
  std::vector<float>& frame = inputFrame[c];
  std::vector<float>& previous = previousInputFrame[c];
  while (in.size() >= f) {
    in.read({frame.data(), f});
    // The library's rule for samples that are not finite or beyond 96 dB
    // over full scale: silence, before the model or the dry part sees them.
    kivocore::makeSamplesFinite({frame.data(), f});
    const float* modelInput = frame.data();
    if (resampled) {
      inputResamplers[c]->Resample({frame.data(), f},
                                   {modelRateInput[c].data(), modelRateInput[c].size()});
      modelInput = modelRateInput[c].data();
    }
    const int32_t result = runModel(executors[c], modelInput, modelOutput[c].data(), modelFrameSize);
    if (result != 0) {
      log_printf(OSTREL_LOG_ERROR, "KivoCoreEngineExecutor process audio error: %d", result);
      return false;
    }
    float* denoised = modelOutput[c].data();
    if (resampled) {
      outputResamplers[c]->Resample({modelOutput[c].data(), modelOutput[c].size()},
                                    {inputRateOutput[c].data(), f});
      denoised = inputRateOutput[c].data();
    }
    // The dry part is the previous input frame, not the current one. With mix 0.25, a denoised
    // sample of 0.4 and a previous one of 0.8 give 0.1 + 0.6 = 0.7. Together with the silence in
    // the output ring, the dry signal comes out two frames late.
    for (uint32_t i = 0; i < f; ++i) denoised[i] = denoised[i] * mix + previous[i] * (1.0f - mix);
    out.write({denoised, f});
    // Has to follow the mix, which still needs the older frame.
    std::copy_n(frame.data(), f, previous.data());
  }
  // While every frame succeeds, the ring holds more than n samples here: the initial frame covers
  // whatever still waits in the input ring. A frame lost to a failed model step can leave it short
  // later; the block is then silence and the queued samples stay for the next call.
  if (out.size() < n) {
    std::fill_n(output, n, 0.0f);
  } else {
    out.read({output, n});
  }
  return true;
}

// Every check runs before a sample is read or a ring is moved, so a refused block leaves the
// output and the stream state as they were. The order of the checks decides which line is logged
// when several things are wrong.
int32_t DenoiseV2Executor::process(audioBlock* input, audioBlock* output) {
  Impl& d = *impl_;
  auto refuse = [](const char* line) {
    log_printf(OSTREL_LOG_ERROR, "%s", line);
    return KIVOCoreStatus_InvalidArgument;
  };
  if (!isValidBlock(input, KIVOCoreDataType_AudioBuffer)) {
    return refuse("KivoCoreEngineExecutor process audio inBlock invalid");
  }
  if (!isValidBlock(output, KIVOCoreDataType_AudioBuffer)) {
    return refuse("KivoCoreEngineExecutor process audio outBlock invalid");
  }
  auto* in = static_cast<audioBuffer*>(input->data);
  auto* out = static_cast<audioBuffer*>(output->data);
  if (!isValidBuffer(in) || !isValidBuffer(out)) {
    return refuse("KivoCoreEngineExecutor process audio in/out data invalid");
  }
  const uint32_t block = static_cast<uint32_t>(d.maxBlockSize);
  if (in->numSamples > block || out->numSamples > block) {
    return refuse("input number of samples lager than max block size");
  }
  if (in->numChannels != out->numChannels) {
    return refuse("KivoCoreEngineExecutor process audio in/out channels not equal");
  }
  if (in->numSamples != out->numSamples) {
    return refuse("KivoCoreEngineExecutor process audio in/out samples not equal");
  }
  // The text reads the wrong way round; hosts match it as it stands.
  if (in->numChannels > static_cast<uint32_t>(d.executorChannels)) {
    return refuse("input channels less than creation channels");
  }
  if (!hasChannelData(*in, in->numChannels) || !hasChannelData(*out, out->numChannels)) {
    return refuse("KivoCoreEngineExecutor process audio in/out data invalid");
  }
  // Rate and mode are each read once, so a change from another thread cannot split a block or make
  // two channels differ.
  const float rate = d.rate.load();
  const int32_t mode = d.mode.load();
  const uint32_t n = in->numSamples;
  bool ok = true;
  if (in->numChannels == 1) {
    // A mono block is accepted by a two-channel executor too and uses the state of channel 0 only.
    ok = d.frameLoop(0, in->data[0], out->data[0], n, rate);
  } else if (mode == 1) {
    // Input and output layouts are handled independently, so one may be planar and the other
    // interleaved. An interleaved buffer has no second pointer to read, hence the null until the
    // scratch buffers take over.
    const float* sources[2] = {in->data[0], in->interleaved != 0 ? nullptr : in->data[1]};
    if (in->interleaved != 0) {
      for (uint32_t k = 0; k < n; ++k) {
        d.deinterleavedInput[0][k] = in->data[0][2 * k];
        d.deinterleavedInput[1][k] = in->data[0][2 * k + 1];
      }
      sources[0] = d.deinterleavedInput[0].data();
      sources[1] = d.deinterleavedInput[1].data();
    }
    float* targets[2] = {out->data[0], out->interleaved != 0 ? nullptr : out->data[1]};
    if (out->interleaved != 0) {
      targets[0] = d.deinterleavedOutput[0].data();
      targets[1] = d.deinterleavedOutput[1].data();
    }
    // Two channels get here only if create made two executors, since a block with more channels
    // than executors was refused above.
    ok = d.frameLoop(0, sources[0], targets[0], n, rate) &&
         d.frameLoop(1, sources[1], targets[1], n, rate);
    if (ok && out->interleaved != 0) {
      for (uint32_t k = 0; k < n; ++k) {
        out->data[0][2 * k] = targets[0][k];
        out->data[0][2 * k + 1] = targets[1][k];
      }
    }
  } else {
    // The scratch of channel 0 serves as the mix buffer; it is large enough because n is at most
    // maxBlockSize.
    float* mixed = d.deinterleavedInput[0].data();
    for (uint32_t k = 0; k < n; ++k) {
      // Each channel's bad samples are silenced before the mix, so that the
      // other channel's sample survives.
      const float left =
          kivocore::finiteSample(in->interleaved != 0 ? in->data[0][2 * k] : in->data[0][k]);
      const float right =
          kivocore::finiteSample(in->interleaved != 0 ? in->data[0][2 * k + 1] : in->data[1][k]);
      // Halved before the sum: two finite halves never overflow.
      mixed[k] = 0.5f * left + 0.5f * right;
    }
    float* result = d.deinterleavedOutput[0].data();
    // Only channel 0's rings, resamplers and model advance in this mode; those of channel 1 keep
    // the state of the last block run with mode 1.
    ok = d.frameLoop(0, mixed, result, n, rate);
    if (ok) {
      if (out->interleaved != 0) {
        for (uint32_t k = 0; k < n; ++k) out->data[0][2 * k] = out->data[0][2 * k + 1] = result[k];
      } else {
        std::copy_n(result, n, out->data[0]);
        std::copy_n(result, n, out->data[1]);
      }
    }
  }
  if (!ok) {
    // The host must never read what an earlier call left in its output.
    zeroBuffer(*out);
    return KIVOCoreStatus_ModelStepFailed;
  }
  return 0;
}

// Applies type, rate and mode in that order, each only if present. There is no rollback: a value
// stored before a later one fails to parse stays in force. Parse and conversion errors arrive as
// exceptions and become KIVOCoreStatus_InvalidArgument.
int32_t DenoiseV2Executor::setConfig(const std::string& text) {
  Impl& d = *impl_;
  try {
    const YAML::Node root = YAML::Load(text);
    const YAML::Node nameNode = root["name"];
    if (nameNode.IsDefined()) {
      const std::string name = nameNode.as<std::string>();
      if (name != "denoise_v2" && name != "tcn_denoise") {
        log_printf(OSTREL_LOG_ERROR, "SetPrarmeter error: unsupported name %s", name.c_str());
        return -1;
      }
    }
    const YAML::Node config = root["config"];
    // A text without a config map is accepted and changes nothing.
    if (!config.IsDefined() || !config.IsMap()) return 0;
    if (config["denoisetype"].IsDefined()) {
      const float value = config["denoisetype"].as<float>();
      if (!d.executors.empty()) {
        log_printf(OSTREL_LOG_ERROR, "SetPrarmeter error: can not change denoise type after created!");
        // Returns before rate and mode are looked at, so a text that names a type after creation
        // changes neither of them.
        return KIVOCoreStatus_Unsupported;
      }
      // The finite and magnitude tests keep the cast to int32_t within its range. Halves round
      // away from zero: 1.5 becomes 2, which is type 4.
      const int32_t type =
          std::isfinite(value) && std::fabs(value) < 1e6f ? typeOfConfigValue(static_cast<int32_t>(std::round(value))) : -1;
      // An unknown type is logged and the earlier one kept, but the rest of the text is still
      // applied.
      if (type < 0) {
        log_printf(OSTREL_LOG_ERROR, "SetPrarmeter error: unsupported denoise type %f", value);
      } else {
        d.denoiseType.store(type);
      }
    }
    if (config["denoiserate"].IsDefined()) {
      d.rate.store(clampRate(config["denoiserate"].as<float>()));
    }
    if (config["denoisemode"].IsDefined()) {
      d.mode.store(std::clamp(config["denoisemode"].as<int32_t>(), 0, 1));
    }
    return 0;
  } catch (const std::exception&) {
    log_printf(OSTREL_LOG_ERROR, "SetPrarmeter error: parse error!");
    return KIVOCoreStatus_InvalidArgument;
  }
}

int32_t DenoiseV2Executor::setParameter(const std::string& name, float value) {
  Impl& d = *impl_;
  if (name == "denoiserate") {
    d.rate.store(clampRate(value));
    return 0;
  }
  if (name == "denoisemode") {
    // Anything above FLT_EPSILON selects mode 1, so 0.5 does as well; zero, negative values and
    // NaN select the downmix.
    d.mode.store(value > FLT_EPSILON ? 1 : 0);
    return 0;
  }
  if (name == "denoisetype") {
    if (!d.executors.empty()) {
      log_printf(OSTREL_LOG_ERROR, "SetPrarmeter error: can not change denoise type after created!");
    } else {
      const int32_t rounded = std::isfinite(value) && std::fabs(value) < 1e6f
                                  ? static_cast<int32_t>(std::round(value))
                                  : -1;
      // Narrower than setConfig: only 0 to 3 are taken, which lead to types 2 to 5. The values 4
      // and 5 are logged as unsupported here.
      if (rounded >= 0 && rounded < 4) {
        d.denoiseType.store(typeOfConfigValue(rounded));
      } else {
        log_printf(OSTREL_LOG_ERROR, "SetPrarmeter error: unsupported denoise type %f", value);
      }
    }
  }
  return KIVOCoreStatus_Unsupported;
}

// Zero until create has succeeded. Counted at the host's rate, for example 557 for a 44100 Hz
// model under a 48000 Hz host.
int32_t DenoiseV2Executor::getFrameSize() const { return impl_->frameSize; }

// ---- The dispatch's functions ----

int32_t createDenoiseExecutor(DenoiseV2Executor** out,
                              const executorContextCreateParameter* parameter, int32_t type) {
  // The result is cleared before anything can fail, so on every later error the caller finds null
  // rather than an old pointer.
  if (out == nullptr) return KIVOCoreStatus_InvalidArgument;
  *out = nullptr;
  DenoiseV2Executor* executor = new (std::nothrow) DenoiseV2Executor();
  if (executor == nullptr) return KIVOCoreStatus_ExecutorNotCreated;
  int32_t status = KIVOCoreStatus_ExecutorNotCreated;
  // Sizing the buffers in create can throw, for example std::bad_alloc. The status set above then
  // stands, and the cleanup below runs as for an ordinary refusal.
  try {
    status = executor->create(parameter, type);
  } catch (const std::exception&) {
    log_printf(OSTREL_LOG_ERROR, "create param invalid");
  }
  if (status != 0) {
    // Deleting the object also frees the engines and executors that a half-finished create left in
    // Impl.
    delete executor;
    return status;
  }
  *out = executor;
  return 0;
}

// Null is allowed, as delete ignores it. The pointer must not be used by any other call
// afterwards.
void destroyDenoiseExecutor(DenoiseV2Executor* executor) { delete executor; }

int32_t denoiseExecutorProcess(DenoiseV2Executor* executor, audioBlock* input, audioBlock* output) {
  // A null executor is answered as "not created", the same status a refused creation gives.
  if (executor == nullptr) return KIVOCoreStatus_ExecutorNotCreated;
  return executor->process(input, output);
}

int32_t denoiseExecutorSetConfig(DenoiseV2Executor* executor, const std::string& config) {
  if (executor == nullptr) return KIVOCoreStatus_ExecutorNotCreated;
  return executor->setConfig(config);
}

int32_t denoiseExecutorSetParameter(DenoiseV2Executor* executor, const std::string& name,
                                    float value) {
  if (executor == nullptr) return KIVOCoreStatus_ExecutorNotCreated;
  return executor->setParameter(name, value);
}

}  // namespace capi
}  // namespace kivocore
