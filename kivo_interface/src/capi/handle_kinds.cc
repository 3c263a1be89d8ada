#include "kivo_interface/src/capi/handle_record.h"

namespace kivocore {
namespace capi {
namespace {

struct IdentifyRange {
  int32_t first;
  int32_t last;
  HandleKind kind;
};

// Every identify a handle can be created with; the rest answer 100002.
constexpr IdentifyRange kIdentifyRanges[] = {
    {0, 1, HandleKind::GraphContext},         {100, 111, HandleKind::GraphContext},
    {113, 113, HandleKind::GraphContext},     {200, 211, HandleKind::Extractor},
    {300, 305, HandleKind::Effect},           {306, 312, HandleKind::DenoiseExecutor},
    {400, 400, HandleKind::NonRealtimeEffect}, {502, 502, HandleKind::TimeAlignRunner},
    {2000, 2000, HandleKind::GraphContext},
};

struct ProcessorName {
  int32_t identify;
  const char* name;
};

constexpr ProcessorName kProcessorNames[] = {
    {101, "Gain"},     {102, "Compressor"}, {103, "Chorus"},     {104, "Distortion"},
    {105, "Echo"},     {106, "Filter"},     {107, "GainAndPan"}, {108, "Limiter"},
    {109, "Reverb"},   {110, "Vibrato"},    {111, "TimeDomainPitchShifter"},
    {113, "AECompressor"},
};

}  // namespace

HandleKind handleKindOf(int32_t identify) {
  for (const IdentifyRange& range : kIdentifyRanges) {
    if (identify >= range.first && identify <= range.last) return range.kind;
  }
  return HandleKind::None;
}

const char* processorNameForIdentify(int32_t identify) {
  for (const ProcessorName& entry : kProcessorNames) {
    if (entry.identify == identify) return entry.name;
  }
  return nullptr;
}

}  // namespace capi
}  // namespace kivocore
