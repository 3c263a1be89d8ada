/*
 * Fits an interleaved stereo piece to a target length, either by repeating loops or by cutting out
 * an excerpt. Init, or the long constructor, checks the settings and builds the analysis object,
 * and Forward refuses to run until one of them has succeeded. Forward trims silence, mixes the
 * rest to mono for the loop search, and then renders from the trimmed stereo samples, so both must
 * describe the same stretch of audio. The search leaves its beats and loop groups in the caller's
 * context, which the later steps read. With the context's stamp flag set, the answer is a JSON
 * text instead of two audio channels.
 */
#include "kivo_engine/src/models/music/retarget/retarget_model.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include "kivo_engine/src/common/audio_helpers.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/time_profiler.h"
#include "kivo_engine/src/models/music/retarget/retarget_beat_tracker.h"
#include "kivo_engine/src/models/settings_bounds.h"
#include "kivo_engine/src/models/tf/beat_tracking_model_tf.h"

namespace kivo {
namespace {

// The name under which the engine hands the model its beat tracker.
constexpr const char* kBeatTrackerName = "beat_tracking_model";
// The JSON answer counts seconds and samples at this rate whatever the
// model's own rate is (the model is made for 44.1 kHz audio).
constexpr int kJsonRate = 44100;
// Silence trimming: frames of 2048 samples every 512, 60 dB below the
// loudest frame.
constexpr int kTrimFrame = 2048;
constexpr int kTrimHop = 512;
constexpr float kTrimTopDb = 60.0f;

// NaN fails both comparisons and so is refused along with zero and negative lengths.
bool ValidTarget(float secs) { return secs > 0.0f && secs <= kRetargetMaxTargetSecs; }

// Why settings could never run, or empty when they can.
std::string SettingsFault(const RetargetAnalysisSettings& a, const RetargetSettings& r) {
  // The checks form one chain, so the text names just the first fault found, and an empty stream
  // at the end means that every check passed.
  std::ostringstream fault;
  if (a.sample_rate < 1000 || a.sample_rate > 384000) {
    fault << "Invalid sample_rate: " << a.sample_rate << ".";
  } else if (a.frame_shift < 1 || a.fft_len < 1 || a.window_len < 1 || a.mel_dim < 1 ||
             a.mfcc_dim < 1) {
    fault << "Invalid analysis frames: fft_len " << a.fft_len << ", frame_shift " << a.frame_shift
          << ", window_len " << a.window_len << ", mel_dim " << a.mel_dim << ", mfcc_dim "
          << a.mfcc_dim << ".";
  } else if (!RetargetBeatTracker::CanAnalyse(a)) {
    // Tested after the plain range checks, so CanAnalyse sees only positive frame sizes and a rate
    // from 1000 to 384000.
    fault << "The analysis cannot run at sample_rate " << a.sample_rate << " with frame_shift "
          << a.frame_shift << ".";
  } else if (!ValidTarget(r.target_secs)) {
    fault << "Invalid target_secs: " << r.target_secs << ".";
  } else if (!std::isfinite(r.rep_degrade_ratio)) {
    fault << "Invalid rep_degrade_ratio: " << r.rep_degrade_ratio << ".";
  } else if (r.remain_sec_bound < 0 || r.exceed_sec_bound < 0 ||
             r.remain_sec_bound > kRetargetMaxTargetSecs ||
             r.exceed_sec_bound > kRetargetMaxTargetSecs) {
    fault << "Invalid remain_sec_bound " << r.remain_sec_bound << " or exceed_sec_bound "
          << r.exceed_sec_bound << ".";
  }
  return fault.str();
}

// The caller owns the returned array until it is attached to a parent object, whose deletion then
// frees it. The order of the loops is kept.
cJSON* LoopArray(const std::vector<RetargetLoop>& loops) {
  cJSON* array = cJSON_CreateArray();
  for (const RetargetLoop& loop : loops) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddNumberToObject(item, "time", loop.time);
    cJSON_AddNumberToObject(item, "lag", loop.lag);
    cJSON_AddNumberToObject(item, "loop_in_sec", loop.loop_in_sec);
    cJSON_AddNumberToObject(item, "start", loop.start);
    cJSON_AddNumberToObject(item, "conf", loop.conf);
    cJSON_AddItemToArray(array, item);
  }
  return array;
}

// Ownership passes to the caller as in LoopArray. cJSON prints a number that is not finite as
// null, so the list keeps its length.
cJSON* NumberArray(const std::vector<float>& values) {
  cJSON* array = cJSON_CreateArray();
  for (float v : values) cJSON_AddItemToArray(array, cJSON_CreateNumber(v));
  return array;
}

// A beat time's sample at the JSON rate, truncated (saturated to the int
// range; 0 for a time that is not a number).
int JsonSample(float secs) {
  // For example, 0.5 s gives sample 22050. The limits are tested before the cast because
  // converting an out-of-range float to int is undefined, and NaN comes first because it would
  // slip through both comparisons. The upper test uses 2^31 since a float cannot hold the largest
  // int exactly.
  const float at = secs * static_cast<float>(kJsonRate);
  if (std::isnan(at)) return 0;
  if (at >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (at <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(at);
}

void AppendChannel(const std::vector<float>& channel, std::vector<Tensor>* outputs) {
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(channel.size())}), 0,
                        channel.data());
}

}  // namespace

// The fallback loop outranks the other two flags, which are then ignored. Otherwise the two
// combine: synthetic beats with fewer bars give kRetargetBackupSyntheticFewer, real beats with
// fewer bars give kRetargetBackupFewerBars.
RetargetBackupType BackupTypeOf(bool fallback_loop, bool synthetic_beats, bool fewer_bars) {
  if (fallback_loop) return kRetargetBackupFallbackLoop;
  if (synthetic_beats) return fewer_bars ? kRetargetBackupSyntheticFewer : kRetargetBackupSynthetic;
  return fewer_bars ? kRetargetBackupFewerBars : kRetargetBackupNone;
}

// Leaves analysis_ null, so Forward answers kMusicNullPredict until Init succeeds.
RetargetModel::RetargetModel() = default;

// Builds its own beat tracker from a model path, where Init takes one from the relied models. A
// constructor returns no status, so bad settings are logged and leave analysis_ null, which the
// caller notices when Forward answers kMusicNullPredict.
RetargetModel::RetargetModel(const std::string& beat_model_path, int chunk_size,
                             const std::string& input_node_name,
                             const std::string& output_node_name, int sample_rate, int fft_len,
                             int frame_shift, int window_len, int window_type, int pad_type,
                             int mel_dim, int mfcc_dim, float target_secs, float rep_degrade_ratio,
                             int remain_sec_bound, int exceed_sec_bound) {
  // Filled by position, so this list must follow the field order of RetargetSettings.
  settings_ = {sample_rate, target_secs, rep_degrade_ratio, remain_sec_bound, exceed_sec_bound};
  RetargetAnalysisSettings analysis;
  analysis.fft_len = fft_len;
  analysis.frame_shift = frame_shift;
  analysis.window_len = window_len;
  analysis.sample_rate = sample_rate;
  analysis.mel_dim = mel_dim;
  analysis.mfcc_dim = mfcc_dim;
  analysis.window_type = window_type;
  analysis.pad_type = pad_type;
  const std::string fault = SettingsFault(analysis, settings_);
  if (!fault.empty()) {
    KIVO_LOG(kLogError) << fault << "\n";
    return;
  }
  auto tracker = std::make_shared<BeatTrackingModelTf>(beat_model_path, chunk_size, input_node_name,
                                                       output_node_name, 2, 1, false, 55, 215);
  analysis_ = std::make_unique<RetargetBeatTracker>(std::move(tracker), analysis);
}

RetargetModel::~RetargetModel() = default;

int RetargetModel::Init(const SubmodelPack& pack) {
  // Dropped first, so that an Init which fails further down leaves a model that refuses to run
  // rather than one still using its earlier analysis.
  analysis_.reset();
  int status = 0;
  // Without a parameter parser the XML did not parse (logged there).
  if (!InitBase(pack, &status)) return status != 0 ? status : kModelXmlFailed;
  const ParamParser& p = *params_;
  RetargetAnalysisSettings analysis;
  // The second arguments repeat the defaults of RetargetAnalysisSettings; change both together.
  analysis.sample_rate = p.GetInt("sample_rate", 44100);
  analysis.frame_shift = p.GetInt("frame_shift", 512);
  analysis.fft_len = p.GetInt("fft_len", 2048);
  analysis.window_len = p.GetInt("window_len", 2048);
  analysis.window_type = p.GetInt("window_type", 1);
  analysis.pad_type = p.GetInt("pad_type", 1);
  analysis.mel_dim = p.GetInt("mel_dim", 128);
  analysis.mfcc_dim = p.GetInt("mfcc_dim", 13);
  RetargetSettings settings;
  settings.sample_rate = analysis.sample_rate;
  settings.target_secs = p.GetFloat("target_secs", 60.0f);
  settings.rep_degrade_ratio = p.GetFloat("rep_degrade_ratio", 0.95f);
  settings.remain_sec_bound = p.GetInt("remain_sec_bound", 3);
  settings.exceed_sec_bound = p.GetInt("exceed_sec_bound", 0);
  // Stored before the checks below. If one fails, analysis_ is still null and Forward returns
  // before it reads these values.
  settings_ = settings;

  // Checked before the analysis is built from the settings to try them.
  const int bounds = SettingsBounds("RetargetModel")
                         .Frame(analysis.fft_len, analysis.window_len, analysis.frame_shift,
                                analysis.mel_dim)
                         .AtMost("mfcc_dim", analysis.mfcc_dim, model_bounds::kMaxBands)
                         .Status();
  if (bounds != 0) return bounds;
  const std::string fault = SettingsFault(analysis, settings);
  if (!fault.empty()) {
    KIVO_LOG(kLogError) << fault << "\n";
    return kMusicBadRequest;
  }
  const auto relied = relied_models_.find(kBeatTrackerName);
  // A name that is absent and a name listed with a null model are treated alike.
  if (relied == relied_models_.end() || relied->second == nullptr) {
    KIVO_LOG(kLogError) << "No relied model \"" << kBeatTrackerName
                        << "\": list it in relied_models.\n";
    return kRetargetNoBeatTracker;
  }
  analysis_ = std::make_unique<RetargetBeatTracker>(relied->second, analysis);
  analysis_->SetPeakThreshold(RetargetBeatTracker::kDefaultPeakThreshold);
  return 0;
}

int RetargetModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                           BaseContext* context) {
  // The checks from here to the reading of the audio return without touching *outputs, which is
  // cleared only after the analysis.
  if (analysis_ == nullptr) {
    KIVO_LOG(kLogError) << "Null predict handle.\n";
    return kMusicNullPredict;
  }
  if (inputs.empty()) {
    KIVO_LOG(kLogError) << EmptyInputMessage() << "\n";
    return kMusicNoInput;
  }
  auto* ctx = dynamic_cast<RetargetContext*>(context);
  // The cast gives null both for a null context and for one of another type, so this one test
  // covers the two cases.
  if (ctx == nullptr || outputs == nullptr) {
    KIVO_LOG(kLogError) << "The retarget model needs a RetargetContext.\n";
    return kMusicNoContext;
  }
  // A context's target replaces the model's for this and later calls.
  const float target = ctx->target_secs != -1.0f ? ctx->target_secs : settings_.target_secs;
  // Only exactly -1 in the context means "use the model's target". A context value of 0 or -2 is
  // taken as a request and refused here.
  if (!ValidTarget(target)) {
    KIVO_LOG(kLogError) << "Invalid target_secs: " << target << ", required in (0, "
                        << kRetargetMaxTargetSecs << "].\n";
    return kMusicBadRequest;
  }
  if (ctx->num_retries > kRetargetMaxRetries) {
    KIVO_LOG(kLogError) << "Invalid num_retries: " << ctx->num_retries << ", at most "
                        << kRetargetMaxRetries << ".\n";
    return kMusicBadRequest;
  }
  // Written after the target and retry checks, so a call refused by them leaves the model's target
  // as it was.
  settings_.target_secs = target;
  const int attempts = std::max(ctx->num_retries, 0);

  const float* samples = nullptr;
  int w = 0;
  if (!AudioOf(inputs[0], &samples, &w)) return kMusicBadRequest;
  // Read as 32-bit floats, never past the tensor's bytes.
  w = static_cast<int>(std::min<int64_t>(w, inputs[0].ByteCount() / 4));

  float* trimmed_raw = nullptr;
  int f = 0;
  TrimSilence(samples, w, &trimmed_raw, &f, false, kTrimFrame, kTrimHop, kTrimTopDb);
  // Takes ownership of the array handed back by TrimSilence, so every return below frees it.
  const std::unique_ptr<float[]> trimmed(trimmed_raw);
  // f counts the floats of both channels together. An odd last one is dropped: f = 7 gives 3
  // frames.
  const int64_t n_mono = f / 2;
  // (The analysis silences samples that are not finite.)
  std::vector<float> mono(static_cast<size_t>(n_mono));
  for (int64_t k = 0; k < n_mono; ++k) {
    // The mean of left and right stays within their range: 0.8 and -0.2 give 0.3.
    mono[static_cast<size_t>(k)] = (trimmed[2 * k] + trimmed[2 * k + 1]) * 0.5f;
  }

  TimeProfiler profiler;
  // Must run before StampJson and ChooseExcerptStart, which read the beats, loops and loop groups
  // it writes into ctx. The mono buffer is given up here; rendering uses the stereo samples in
  // trimmed.
  const RetargetAnalysis analysis = analysis_->Analyse(std::move(mono), ctx, attempts);
  profiler.AddAnchor("before loop time cost");
  {
    std::ostringstream durations;
    profiler.PrintDurations(durations);
    KIVO_LOG(kLogInfo) << durations.str();
  }
  outputs->clear();

  if (ctx->stamp) {
    // The element count is that of the untrimmed input, whereas the analysis saw only the trimmed
    // audio.
    const std::string text = StampJson(
        inputs[0].ElementCount(), analysis.loops,
        BackupTypeOf(analysis.fallback_loop, analysis.synthetic_beats, analysis.fewer_bars), *ctx);
    if (text.empty()) {
      KIVO_LOG(kLogError) << "Failed to print the retarget analysis.\n";
      return -1;
    }
    outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(text.size())}), 4,
                          text.data());
    return 0;
  }

  // Compares interleaved sample counts, hence the factor 2. At 44100 Hz a 60 s target is 5292000
  // floats: a trimmed piece of 50 s (4410000) is lengthened, one of 90 s (7938000) is shortened.
  // Equal lengths take the lengthening path.
  const bool longer = settings_.target_secs * static_cast<float>(settings_.sample_rate) * 2.0f >=
                      static_cast<float>(f);
  // Each path needs its own result of the search: repeating works from the selected loops, the
  // excerpt from the context's loop groups.
  if (longer ? analysis.loops.empty() : ctx->loop_groups.empty()) {
    KIVO_LOG(kLogWarning) << "Retarget failed!\n";
    // The piece as it came, split into its channels.
    const int64_t frames = w / 2;
    // Uses samples and w, not the trimmed audio, so the silence is still there. The caller gets
    // both channels even though the status is kRetargetFailed.
    RetargetAudio raw;
    raw.left.resize(static_cast<size_t>(frames));
    raw.right.resize(static_cast<size_t>(frames));
    for (int64_t k = 0; k < frames; ++k) {
      raw.left[static_cast<size_t>(k)] = samples[2 * k];
      raw.right[static_cast<size_t>(k)] = samples[2 * k + 1];
    }
    AppendChannel(raw.left, outputs);
    AppendChannel(raw.right, outputs);
    return kRetargetFailed;
  }

  RetargetAudio audio;
  if (longer) {
    KIVO_LOG(kLogDebug) << "hello retarget longer\n";
    // The plan is made in frames (n_mono), while the renderer is given the interleaved length f.
    const RepeatPlan plan = PlanRepeats(analysis.loops, n_mono);
    audio = RenderRepeats(plan, trimmed.get(), f, *ctx);
  } else {
    KIVO_LOG(kLogDebug) << "hello retarget shorter\n";
    // A negative start is raised to 0, the beginning of the trimmed piece.
    const int start = std::max(ChooseExcerptStart(ctx->loop_groups, *ctx), 0);
    audio = RenderExcerpt(start, trimmed.get(), f, *ctx);
  }
  // Left goes before right, in the same order as on the failure path.
  AppendChannel(audio.left, outputs);
  AppendChannel(audio.right, outputs);
  return 0;
}

std::string RetargetModel::StampJson(int64_t input_count, const std::vector<RetargetLoop>& selected,
                                     RetargetBackupType backup,
                                     const RetargetContext& context) const {
  cJSON* root = cJSON_CreateObject();
  if (root == nullptr) return std::string();
  // The count covers both channels, so 8820000 elements give 100 seconds.
  cJSON_AddNumberToObject(root, "original_sec",
                          static_cast<double>(input_count) / 2.0 / static_cast<double>(kJsonRate));
  cJSON_AddNumberToObject(root, "fs", kJsonRate);
  cJSON_AddItemToObject(root, "yfull", cJSON_CreateArray());
  cJSON_AddItemToObject(root, "beat_times", NumberArray(context.beat_times));
  cJSON* samples = cJSON_CreateArray();
  // Entry k of beat_samples belongs to entry k of beat_times, so every beat adds one number, even
  // where JsonSample saturates.
  for (float t : context.beat_times)
    cJSON_AddItemToArray(samples, cJSON_CreateNumber(JsonSample(t)));
  cJSON_AddItemToObject(root, "beat_samples", samples);
  cJSON_AddItemToObject(root, "downbeat_times", NumberArray(context.downbeat_times));
  cJSON_AddItemToObject(root, "all_loops_clean", LoopArray(selected));
  cJSON_AddItemToObject(root, "all_loops", LoopArray(context.all_loops));
  // A lone fallback loop also makes this true; backup_type tells that case apart.
  cJSON_AddBoolToObject(root, "retargetable", !selected.empty());
  cJSON_AddNumberToObject(root, "backup_type", static_cast<int>(backup));
  char* printed = cJSON_Print(root);
  // cJSON_Print returns null on failure, and building a string from null is undefined, so that
  // case becomes the empty text that Forward reports as an error. The text is copied before the
  // buffer is freed.
  std::string text = printed != nullptr ? std::string(printed) : std::string();
  cJSON_free(printed);
  // Frees the attached arrays and items along with root.
  cJSON_Delete(root);
  return text;
}

}  // namespace kivo
