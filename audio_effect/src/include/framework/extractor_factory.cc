// The extractor types, one line each: adding an extractor is giving its line
// a builder.
#include "audio_effect/src/include/framework/extractor_factory.h"

#include "audio_effect/src/audio_algorithm/analysis_common/analysis_rate_converter.h"
#include "audio_effect/src/audio_algorithm/beat_tracking/beat_tracking.h"
#include "audio_effect/src/audio_algorithm/beat_tracking/beat_tracking_offline.h"
#include "audio_effect/src/audio_algorithm/f0_detection/f0_detector_x.h"
#include "audio_effect/src/audio_algorithm/loudness_extractor/loudness_extractor.h"
#include "audio_effect/src/audio_algorithm/nnvad/nnvad.h"
#include "audio_effect/src/audio_algorithm/onset_detection/onset_detector_x.h"
#include "audio_effect/src/audio_algorithm/volume_detection/volume_detector_x.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace {

using Builder = std::unique_ptr<ostrel::Extractor> (*)(int64_t sampleRate, int64_t channels);

// The detectors analyse at 16 kHz and convert other rates on the way in; a
// rate the converter cannot take would leave them unable to report anything.
// They read the first channel, so a stream without channels is refused too.
template <typename Detector>
std::unique_ptr<ostrel::Extractor> buildDetector(int64_t sampleRate, int64_t channels) {
  if (!AnalysisRateConverter::acceptsRate(sampleRate)) {
    log_printf(OSTREL_LOG_ERROR, "[Extractor]: sample rate %lld is not supported",
               static_cast<long long>(sampleRate));
    return nullptr;
  }
  if (channels < 1) {
    log_printf(OSTREL_LOG_ERROR, "[Extractor]: channel count %lld is not supported",
               static_cast<long long>(channels));
    return nullptr;
  }
  return std::make_unique<Detector>(sampleRate);
}

// The meter refuses formats it cannot measure (logged by the extractor); an
// extractor without one could never process a block.
std::unique_ptr<ostrel::Extractor> buildLoudness(int64_t sampleRate, int64_t channels) {
  auto extractor = std::make_unique<ostrel::LoudnessExtractor>(sampleRate, channels);
  if (!extractor->hasMeter()) return nullptr;
  return extractor;
}

// The F0 detector analyses at the input rate, which the pitch tracker must
// take (16, 22.05, 24, 32, 44.1 or 48 kHz); at another rate it has no core.
std::unique_ptr<ostrel::Extractor> buildF0(int64_t sampleRate, int64_t channels) {
  if (channels < 1) {
    log_printf(OSTREL_LOG_ERROR, "[Extractor]: channel count %lld is not supported",
               static_cast<long long>(channels));
    return nullptr;
  }
  auto extractor = std::make_unique<ostrel::F0DetectorX>(sampleRate);
  if (!extractor->hasCore()) {
    log_printf(OSTREL_LOG_ERROR, "[Extractor]: sample rate %lld is not supported by f0_detection",
               static_cast<long long>(sampleRate));
    return nullptr;
  }
  return extractor;
}

bool hasChannel(int64_t channels) {
  if (channels >= 1) return true;
  log_printf(OSTREL_LOG_ERROR, "[Extractor]: channel count %lld is not supported",
             static_cast<long long>(channels));
  return false;
}

// The model-backed extractors read the first channel. The voice-activity
// model hears 16 kHz, converted from any rate that carries speech; the beat
// models take the host's audio as it is, so they are made only for the
// rates that carry music (below 8 kHz no beat survives, and above 192 kHz a
// feature window no longer spans a beat's onset).
std::unique_ptr<ostrel::Extractor> buildNNVAD(int64_t sampleRate, int64_t channels) {
  if (sampleRate < ostrel::NNVAD::kMinSampleRate || sampleRate > ostrel::NNVAD::kMaxSampleRate) {
    log_printf(OSTREL_LOG_ERROR, "[Extractor]: sample rate %lld is not supported by nnvad",
               static_cast<long long>(sampleRate));
    return nullptr;
  }
  if (!hasChannel(channels)) return nullptr;
  return std::make_unique<ostrel::NNVAD>(sampleRate);
}

bool isBeatRate(int64_t sampleRate, const char* name) {
  if (sampleRate >= ostrel::BeatTracking::kMinSampleRate &&
      sampleRate <= ostrel::BeatTracking::kMaxSampleRate) {
    return true;
  }
  log_printf(OSTREL_LOG_ERROR, "[Extractor]: sample rate %lld is not supported by %s (%lld to %lld Hz)",
             static_cast<long long>(sampleRate), name,
             static_cast<long long>(ostrel::BeatTracking::kMinSampleRate),
             static_cast<long long>(ostrel::BeatTracking::kMaxSampleRate));
  return false;
}

std::unique_ptr<ostrel::Extractor> buildBeatTracking(int64_t sampleRate, int64_t channels) {
  if (!isBeatRate(sampleRate, "beat_tracking") || !hasChannel(channels)) return nullptr;
  return std::make_unique<ostrel::BeatTracking>(sampleRate, channels, 1);
}

std::unique_ptr<ostrel::Extractor> buildBeatTrackingOffline(int64_t sampleRate, int64_t channels) {
  if (!isBeatRate(sampleRate, "beat_tracking_offline") || !hasChannel(channels)) return nullptr;
  return std::make_unique<ostrel::BeatTrackingOffline>();
}

struct ExtractorType {
  int32_t type;
  const char* name;
  bool byName;    // also created by createExtractorByName
  Builder build;  // null: no extractor of this type is built
};

constexpr ExtractorType kExtractorTypes[] = {
    // type, name, by name, builder
    {0, "f0_detection", true, buildF0},
    {1, "onset_detection", true, buildDetector<ostrel::OnsetDetectorX>},
    {2, "spectrum_display", true, nullptr},
    {3, "volume_detection", true, buildDetector<ostrel::VolumeDetectorX>},
    {4, "extractor", false, nullptr},
    {5, "voice_activity_detection", false, nullptr},
    {6, "beat_tracking", true, buildBeatTracking},
    {7, "beat_tracking_offline", true, buildBeatTrackingOffline},
    {8, "music2vibes_video_model", false, nullptr},
    {9, "music2vibes_match_model", false, nullptr},
    {10, "nnvad", false, buildNNVAD},
    {11, "loudness", false, buildLoudness},
    {12, "kws_chn_hanzi", false, nullptr},
    {13, "kws_eng", false, nullptr},
    {14, "kws_chn_pinyin", false, nullptr},
    {15, "aed", false, nullptr},
};

}  // namespace

std::unique_ptr<ostrel::Extractor> ExtractorFactory::createExtractor(int32_t type,
                                                                     int64_t sampleRate,
                                                                     int64_t channels) {
  for (const ExtractorType& entry : kExtractorTypes) {
    if (entry.type != type) continue;
    if (entry.build == nullptr) {
      log_printf(OSTREL_LOG_ERROR, "[Extractor]: extractor type %d (%s) is not built",
                 static_cast<int>(type), entry.name);
      return nullptr;
    }
    return entry.build(sampleRate, channels);
  }
  log_printf(OSTREL_LOG_ERROR, "[Extractor]: no extractor type %d", static_cast<int>(type));
  return nullptr;
}

std::unique_ptr<ostrel::Extractor> ExtractorFactory::createExtractorByName(const std::string& name,
                                                                           int64_t a, int64_t b) {
  for (const ExtractorType& entry : kExtractorTypes) {
    if (entry.byName && name == entry.name) return createExtractor(entry.type, a, b);
  }
  return nullptr;
}

const std::unordered_map<std::string, int32_t>& ExtractorFactory::featureTypeTable() {
  static const std::unordered_map<std::string, int32_t> table = {
      {"volume", 1},
      {"f0", 2},
      {"spectrum", 3},
      {"event-detection", 4},
      {"beat-tracking", 5},
      {"beat-tracking-offline-overall", 6},
      {"music2vibes-video-model", 7},
      {"music2vibes-match-model", 8},
      {"global-loudness", 9},
      {"global-peak", 10},
      {"voice-activity-detection", 11},
      {"voice-activity-detection-overall", 12},
      {"nnvad", 13},
      {"nnvad-overall", 14},
      {"onset", 15},
      {"onset-overall", 16},
  };
  return table;
}
