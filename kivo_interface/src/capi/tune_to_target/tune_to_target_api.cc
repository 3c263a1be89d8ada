// The exported tune-to-target functions: a context holds the target melody
// of one MIDI file; each process call corrects one whole recording towards
// it. No exception leaves them.
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_effect/src/utils/print_log/print_log.h"
#include "kivo_interface/src/capi/record_checks.h"
#include "kivo_interface/src/capi/tune_to_target/tune_to_target_run.h"
#include "kivocore/kivo_core.h"
#include "music_dsp/file/midi_file.h"
#include "music_dsp/instruments/pitch/pitch_detector_config.h"

// Filled once by create and only read by process, so nothing carries over from one recording to
// the next and the same context can serve many. The caller owns it until
// KIVOCoreTuneToTargetDestroy.
struct KIVOCoreTuneToTargetContext {
  double sampleRate = 0.0;
  float timeShift = 0.0f;
  float lag = 30.0f;  // hops of 256 samples
  Quillmar::MusicDSP::File::MidiFile::MidiFileData target;
};

namespace {

namespace MidiFile = Quillmar::MusicDSP::File::MidiFile;
using kivocore::capi::TuneToTarget::tuneToTargetRun;

constexpr float kDefaultLag = 30.0f;
constexpr float kMaxContextLag = 100.0f;
constexpr double kDefaultTempo = 120.0;

// Callers may pass a null status when they don't want the code.
void setStatus(int32_t* status, int32_t value) {
  if (status != nullptr) *status = value;
}

// One channel of a host buffer, planar or interleaved, as samples the
// analysis can take: a sample that is not finite or beyond 65536 counts as 0.
std::vector<float> readChannel(const audioBuffer& buffer, uint32_t channel, uint32_t count) {
  // The count must not exceed the buffer's numSamples, since the loop reads that far without a
  // check of its own.
  std::vector<float> samples(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Interleaved audio sits in data[0], frame after frame: frame 3 of channel 1 in a stereo
    // buffer is data[0][7]. Widening i first keeps the product from wrapping at 32 bits.
    const float x = buffer.interleaved != 0
                        ? buffer.data[0][static_cast<std::size_t>(i) * buffer.numChannels + channel]
                        : buffer.data[channel][i];
    samples[i] = std::isfinite(x) && std::fabs(x) <= 65536.0f ? x : 0.0f;
  }
  return samples;
}

// Unlike readChannel this leaves every value as it is, because samples the run doesn't reach go
// back to the host through writeChannel and must come out unchanged.
std::vector<float> copyChannel(const audioBuffer& buffer, uint32_t channel) {
  std::vector<float> samples(buffer.numSamples);
  for (uint32_t i = 0; i < buffer.numSamples; ++i) {
    samples[i] = buffer.interleaved != 0
                     ? buffer.data[0][static_cast<std::size_t>(i) * buffer.numChannels + channel]
                     : buffer.data[channel][i];
  }
  return samples;
}

void writeChannel(audioBuffer& buffer, uint32_t channel, const std::vector<float>& samples) {
  // The shorter of the two lengths bounds the loop, so neither the vector nor the host's memory is
  // overrun.
  const std::size_t n = std::min<std::size_t>(samples.size(), buffer.numSamples);
  for (std::size_t i = 0; i < n; ++i) {
    if (buffer.interleaved != 0) {
      buffer.data[0][i * buffer.numChannels + channel] = samples[i];
    } else {
      buffer.data[channel][i] = samples[i];
    }
  }
}

// Checks from the outside in: the block and its type first, and only then the buffer its data
// points to. A null result means the block can't be used.
const audioBuffer* audioOf(const KIVOCoreBlock* block) {
  if (!kivocore::capi::isValidBlock(block, KIVOCoreDataType_AudioBuffer)) return nullptr;
  const auto* buffer = static_cast<const audioBuffer*>(block->data);
  if (!kivocore::capi::isValidBuffer(buffer) ||
      !kivocore::capi::hasChannelData(*buffer, buffer->numChannels)) {
    return nullptr;
  }
  return buffer;
}

// The six rates the pitch detector takes.
bool isAllowedRate(int rate) {
  // Must come before the cast below, which would turn -1 into a huge unsigned rate.
  if (rate <= 0) return false;
  try {
    // The check reports a refused rate by throwing, which becomes a plain false here. An exception
    // that isn't a logic_error goes on to the exported function.
    Quillmar::MusicDSP::Pitch::checkPitchDetectorSampleRate(static_cast<uint64_t>(rate));
    return true;
  } catch (const std::logic_error&) {
    return false;
  }
}

KIVOCoreTuneToTargetContext* create(int32_t* status, double sampleRate, const char* midiPath,
                                    float timeShift, float lag) {
  const char* shownPath = midiPath != nullptr ? midiPath : "(null)";
  MidiFile::MidiFileData target;
  try {
    // A null path takes the same way out as a file that fails to load, so both give one status.
    if (midiPath == nullptr) throw std::invalid_argument("no path");
    target = MidiFile::loadMidiFromFile(midiPath);
  } catch (const std::exception&) {
    log_printf(OSTREL_LOG_ERROR, "cannot open midi file: %s", shownPath);
    setStatus(status, KIVOCoreStatus_MidiFileUnreadable);
    return nullptr;
  }
  // process takes tracks.front(), so a context must never exist without a track.
  if (target.tracks.empty()) {
    log_printf(OSTREL_LOG_ERROR, "midi file has no tracks: %s", shownPath);
    setStatus(status, KIVOCoreStatus_MidiFileUnreadable);
    return nullptr;
  }

  // The integer part, for rates that have one.
  const int rate = sampleRate >= 0.0 && sampleRate < 2147483648.0 ? static_cast<int>(sampleRate) : -1;
  // A rate that is NaN, negative or too large for an int arrives as -1 and fails here. 44100.5 is
  // tested as 44100, yet the context keeps the fraction.
  if (!isAllowedRate(rate)) {
    log_printf(OSTREL_LOG_ERROR, "%d is not supported", rate);
    setStatus(status, KIVOCoreStatus_SampleRateUnsupported);
    return nullptr;
  }
  if (!std::isfinite(timeShift)) {
    log_printf(OSTREL_LOG_ERROR, "time shift %f is not a number of seconds", timeShift);
    setStatus(status, KIVOCoreStatus_InvalidArgument);
    return nullptr;
  }

  // Allocated only after every check has passed, so the early returns have nothing to free.
  auto* context = new KIVOCoreTuneToTargetContext;
  context->sampleRate = sampleRate;
  context->timeShift = timeShift;
  // A lag out of range falls back to the default and is not clamped: 150 becomes 30, not 100.
  context->lag = lag >= 0.0f && lag <= kMaxContextLag ? lag : kDefaultLag;  // NaN too
  context->target = std::move(target);
  log_printf(OSTREL_LOG_INFO, "ttt shift %lf, lag %lf", static_cast<double>(context->timeShift),
             static_cast<double>(context->lag));
  setStatus(status, KIVOCoreStatus_Success);
  return context;
}

int32_t process(const KIVOCoreTuneToTargetContext& context, KIVOCoreBlock* inputBlock,
                KIVOCoreBlock* outputBlock) {
  const audioBuffer* input = audioOf(inputBlock);
  const audioBuffer* outputView = audioOf(outputBlock);
  if (input == nullptr || outputView == nullptr) return KIVOCoreStatus_BlockInvalid;
  audioBuffer& output = *static_cast<audioBuffer*>(outputBlock->data);
  // The output may be longer than the input but not shorter. Channel counts are not compared, so
  // mono in and stereo out is accepted.
  if (output.numSamples < input->numSamples) return KIVOCoreStatus_OutputBlockTooSmall;

  // The source is the input's mono mix (for two channels) or its channel 0,
  // over the input's length; the destination is output channel 0, whose
  // samples the run does not reach keep what they held.
  std::vector<float> source = readChannel(*input, 0, input->numSamples);
  // Source and destination are both copies, so nothing is written to the host's buffers until the
  // run is over, even when both blocks share one buffer.
  std::vector<float> destination = copyChannel(output, 0);
  if (input->numChannels == 2) {
    const std::vector<float> right = readChannel(*input, 1, input->numSamples);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = (source[i] + right[i]) / 2.0f;
    // With two channels the destination starts out as the mix; the copy fits because the output
    // was found to be at least as long as the input.
    std::copy(source.begin(), source.end(), destination.begin());
  }

  const auto& tempo = context.target.info.tempo;
  // A file with no tempo, or one that is zero, negative or not finite, is read at 120 beats per
  // minute.
  const double bpm = tempo && std::isfinite(*tempo) && *tempo > 0.0 ? *tempo : kDefaultTempo;
  // Only the first track serves as the melody, and the cast drops a fraction of the lag, so 30.7
  // runs as 30.
  const int result =
      tuneToTargetRun(source, destination, context.target.tracks.front(), context.sampleRate, bpm,
                      static_cast<int32_t>(context.lag), context.timeShift, std::string(),
                      std::string(), std::string(), false, 0);
  // Written before the result is looked at, so a run that returns -1 still leaves its samples in
  // channel 0, while channel 1 stays untouched.
  writeChannel(output, 0, destination);
  if (result == -1) {
    log_printf(OSTREL_LOG_ERROR, "there is no enough output buffer to hold output samples");
    return KIVOCoreStatus_OutputBlockTooSmall;
  }
  // Channel 1 of a stereo output repeats channel 0. With more than two channels, those after the
  // first keep what they held.
  if (output.numChannels == 2) writeChannel(output, 1, destination);
  return KIVOCoreStatus_Success;
}

}  // namespace

extern "C" {

KIVO_API KIVOCoreTuneToTargetContext* KIVOCoreTuneToTargetCreate(int32_t* status, double sampleRate,
                                                                 const char* midiPath,
                                                                 float timeShift, float lag) {
  try {
    return create(status, sampleRate, midiPath, timeShift, lag);
  } catch (const std::exception& e) {
    log_printf(OSTREL_LOG_ERROR, "KIVOCoreTuneToTargetCreate failed: %s", e.what());
  } catch (...) {
    log_printf(OSTREL_LOG_ERROR, "KIVOCoreTuneToTargetCreate failed");
  }
  // Reached only after an exception, for instance a failed allocation; create sets the status
  // itself on its own returns.
  setStatus(status, KIVOCoreStatus_InvalidArgument);
  return nullptr;
}

KIVO_API int32_t KIVOCoreTuneToTargetProcess(KIVOCoreTuneToTargetContext* context,
                                             KIVOCoreBlock* input, KIVOCoreBlock* output) {
  if (context == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "KIVOCoreTuneToTargetProcess: context is null");
    return KIVOCoreStatus_InvalidArgument;
  }
  try {
    return process(*context, input, output);
  } catch (const std::exception& e) {
    log_printf(OSTREL_LOG_ERROR, "KIVOCoreTuneToTargetProcess failed: %s", e.what());
  } catch (...) {
    log_printf(OSTREL_LOG_ERROR, "KIVOCoreTuneToTargetProcess failed");
  }
  return KIVOCoreStatus_InvalidArgument;
}

KIVO_API int32_t KIVOCoreTuneToTargetDestroy(KIVOCoreTuneToTargetContext* context) {
  if (context == nullptr) return KIVOCoreStatus_InvalidArgument;
  // The pointer is dead after this, so each context may be destroyed only once.
  delete context;
  return KIVOCoreStatus_Success;
}

}  // extern "C"
