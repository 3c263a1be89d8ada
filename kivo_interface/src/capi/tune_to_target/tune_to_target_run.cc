#include "kivo_interface/src/capi/tune_to_target/tune_to_target_run.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "audio_effect/src/utils/print_log/print_log.h"
#include "music_dsp/core/block.h"
#include "music_dsp/instruments/pitch/pitch_detection_context.h"
#include "music_dsp/instruments/pitch/pitch_tracker_state.h"
#include "music_dsp/processors/pitch_correction_processor.h"

namespace kivocore {
namespace capi {
namespace TuneToTarget {
namespace {

namespace Core = Quillmar::MusicDSP::Core;
namespace Pitch = Quillmar::MusicDSP::Pitch;
using Quillmar::MusicDSP::Processors::PitchCorrectionProcessor;

// The note detector decides 30 frames late; the tracker reports 5 frames
// late; the decision is taken one frame after its frame, and the whole
// analysis is read 6 frames earlier than the tracker's report.
constexpr int32_t kDecisionLag = 30;
constexpr int kTrackerAdvance = 5;
constexpr int kDecisionAdvance = kTrackerAdvance + kDecisionLag - 6;
constexpr float kOnsetRatio = 1.0f / 0.7f;
constexpr float kMinNoteSeconds = 0.02f;
constexpr std::size_t kShortRunBlocks = 200;
// The corrector's "Mode" parameter at 0.33 selects its MIDI mode.
constexpr float kMidiModeValue = 0.33f;

// The level of x[0, n) under a Hann window. A plain mean square over a few
// periods of a low voice rises and falls by more than a tenth with where
// the window cuts its periods, which read as onsets every few frames inside
// a held note; the window's tapered edges keep that ripple to a few
// percent.
float levelOf(const float* x, const std::vector<float>& hann) {
  double sum = 0.0, weights = 0.0;
  for (std::size_t i = 0; i < hann.size(); ++i) {
    sum += static_cast<double>(hann[i]) * x[i] * x[i];
    weights += hann[i];
  }
  return static_cast<float>(std::sqrt(sum / weights));
}

}  // namespace

std::size_t analysisFrameCount(std::size_t inputCount) {
  return inputCount < static_cast<std::size_t>(kFrameSize)
             ? 0
             : (inputCount - kFrameSize) / kHop + 1;
}

Pitch::PitchDetectorConfig trackerConfig(int32_t sampleRate, float minRms) {
  Pitch::PitchDetectorConfig config;
  config.transitionFloor = 1e-7f;
  config.minUnvoicedScore = 1e-7f;
  config.maxPitchStep = 0.5f;
  config.voicingSwitchProbability = 0.01f;
  config.voicedPrior = 0.5f;
  config.unvoicedSpread = 200.0f;
  config.sampleRate = sampleRate;
  config.historyFrames = kTrackerAdvance;
  config.frameSize = kFrameSize;
  config.hopSize = kHop;
  config.fallbackMode = 0;
  config.minRms = minRms;
  return config;
}

std::vector<NoteEvent> analyseSungNotes(kivocore::span<const float> input, double sampleRate) {
  return analyseSungNotes(input, sampleRate, {});
}

std::vector<NoteEvent> analyseSungNotes(kivocore::span<const float> input, double sampleRate,
                                        const std::vector<NoteEvent>& targetNotes) {
  if (input.size() < static_cast<std::size_t>(kFrameSize)) return {};
  // Every frame that starts inside the recording, silence filling it past
  // the end; the tracker and the decision report late, so the analysis runs
  // on over silence until each of those frames has its report. A note sung
  // to the end of the take is then found to its end.
  const std::size_t frames = (input.size() + kHop - 1) / kHop;
  const std::size_t analysed = frames + kDecisionAdvance;
  std::vector<float> padded((analysed - 1) * kHop + kFrameSize, 0.0f);
  std::copy(input.begin(), input.end(), padded.begin());
  const kivocore::span<const float> audio(padded);

  const auto rate = static_cast<int32_t>(sampleRate);
  const float hopSeconds = static_cast<float>(kHop / sampleRate);
  const float minFrames = static_cast<float>(sampleRate / kHop) * kMinNoteSeconds;

  auto tracker = Pitch::makePitchTrackerState(trackerConfig(rate, 0.0f));
  Pitch::PitchDetectionContext detection;
  Pitch::PitchDetectorConfig detectorConfig = trackerConfig(rate, 0.05f);
  Pitch::initPitchDetection(detection, kFrameSize, kOnsetRatio, rate, kDecisionLag,
                            Pitch::NoteDecisionConfig{}, detectorConfig);

  log_printf(OSTREL_LOG_ERROR, "-----> Running pitch and note detection...");
  std::vector<float> trackerPitch(analysed);
  std::vector<float> decisionPitch(analysed);
  std::vector<float> rms(analysed);
  std::vector<float> hann(kFrameSize / 2);
  for (std::size_t i = 0; i < hann.size(); ++i) {
    hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * (static_cast<double>(i) + 0.5) /
                                                      static_cast<double>(hann.size())));
  }
  for (std::size_t i = 0; i < analysed; ++i) {
    const std::size_t at = static_cast<std::size_t>(kHop) * i;
    trackerPitch[i] = tracker->pushSamples(audio.subspan(at, kHop));
    decisionPitch[i] = Pitch::detectPitchOfFrame(detection, audio.subspan(at, kFrameSize));
    rms[i] = levelOf(audio.data() + at, hann);
  }
  std::vector<float> rising(analysed, 0.0f);
  for (std::size_t i = 0; i + 2 < analysed; ++i) {
    rising[i] = rms[i] < 0.9f * rms[i + 2] ? 1.0f : 0.0f;
  }

  advanceFrames(rising, kTrackerAdvance);
  advanceFrames(trackerPitch, kTrackerAdvance);
  advanceFrames(decisionPitch, kDecisionAdvance);
  for (auto* values : {&rising, &trackerPitch, &decisionPitch}) values->resize(frames);
  // Segmenting sorts the runs' pitches; the split needs them in order.
  const std::vector<float> framePitch = trackerPitch;
  std::vector<NoteEvent> notes = splitAtTargetChanges(
      segmentNotes(trackerPitch, rising, decisionPitch, minFrames, hopSeconds), framePitch,
      hopSeconds, targetNotes);
  // A note still sung in the last frame holds past the end of the take; the
  // frames' times (two hops before each frame) would end it short of it.
  const float lastFrameEnd = static_cast<float>(frames - 2) * hopSeconds;
  if (!notes.empty() && notes.back().end >= lastFrameEnd - 0.5f * hopSeconds) {
    notes.back().end = std::max(notes.back().end,
                                static_cast<float>((input.size() + kHop) / sampleRate));
  }
  return notes;
}

Core::MidiEventBuffer planCorrection(const std::vector<NoteEvent>& sung,
                                     const Core::MidiEventBuffer& target, double sampleRate,
                                     double tempo, int32_t lag, double timeShift,
                                     int32_t targetMode, std::size_t inputCount) {
  std::vector<NoteEvent> targetNotes = targetNotesFromMidi(target, tempo, timeShift);
  const float averageSung = averageNotePitch(sung);
  const float shift = octaveShift(averageSung, averageNotePitch(targetNotes));
  log_printf(OSTREL_LOG_DEBUG, "avg pitch: %f, octave shift: %f\n", averageSung, shift);
  log_printf(OSTREL_LOG_DEBUG, "Target octave shift = %f\n", shift);
  for (NoteEvent& note : targetNotes) note.pitch += shift;

  std::vector<NoteEvent> aligned =
      alignNotesToTarget(sung, targetNotes, makeNoteCost(0.5f, 5.0f, 0.5f),
                         makeNoteDescent(0.5f, 5.0f, 0.5f));
  applyLag(aligned, static_cast<float>(lag * kHop / sampleRate));
  applyTargetMode(aligned, targetMode, static_cast<float>(inputCount / sampleRate));
  return notesToMidiEvents(aligned, sampleRate);
}

void renderCorrection(kivocore::span<const float> input, kivocore::span<float> output,
                      const Core::MidiEventBuffer& events, double sampleRate, int32_t lag,
                      std::size_t blocks) {
  const auto rate = static_cast<int32_t>(sampleRate);
  PitchCorrectionProcessor corrector(lag, 2, kFrameSize, kHop, trackerConfig(rate, 0.0f));
  corrector.prepare({sampleRate, kHop});

  // Output sample k is written from the corrector's output delay samples
  // later; silence after the recording flushes its last samples out.
  const int64_t delay = corrector.getEngine().delaySamples();
  log_printf(OSTREL_LOG_INFO, "-----> transport_delay: %d", static_cast<int>(delay));
  const std::size_t length = std::min(input.size(), static_cast<std::size_t>(kHop) * blocks);
  const auto written = static_cast<int64_t>(std::min(length, output.size()));
  const auto runs = static_cast<std::size_t>((written + delay + kHop - 1) / kHop);

  Core::Block in(Core::AudioBuffer(2, kHop), Core::MidiEventBuffer(kHop),
                 Core::ParameterChanges(10));
  Core::Block out(2, kHop);
  in.parameter_changes.addParameterChange({PitchCorrectionProcessor::kRetuneSpeed, 0.0, 0.0f});
  in.parameter_changes.addParameterChange({PitchCorrectionProcessor::kMode, 0.0, kMidiModeValue});

  std::size_t next = 0;  // the first event not yet handed to a block
  for (std::size_t j = 0; j < runs; ++j) {
    const double blockStart = static_cast<double>(kHop * j);
    const double blockEnd = blockStart + kHop;
    in.midi.clear();
    // Events before the block (only those before the first) never sound.
    while (next < events.size() && events.at(next).time < blockStart) ++next;
    while (next < events.size() && events.at(next).time < blockEnd) {
      Core::MidiEvent event = events.at(next++);
      // The corrector works `delay` samples behind its input: a note held
      // at the end of the take stays held while the flush carries its last
      // samples out.
      if (event.type == 0x80 && event.time >= static_cast<double>(length)) continue;
      event.time -= blockStart;
      in.midi.addEvent(event);
    }
    const std::size_t from = std::min(length, kHop * j);
    const std::size_t take = std::min(length - from, static_cast<std::size_t>(kHop));
    for (int c = 0; c < 2; ++c) {
      float* to = in.audio.getWritePointer(c, 0);
      std::copy_n(input.data() + from, take, to);
      std::fill(to + take, to + kHop, 0.0f);
    }
    corrector.process(in, out);
    if (j == 0) in.parameter_changes.clear();

    const float* left = out.audio.getReadPointer(0, 0);
    for (int pos = 0; pos < kHop; ++pos) {
      const int64_t k = static_cast<int64_t>(kHop * j) + pos - delay;
      if (k >= 0 && k < written) output[static_cast<std::size_t>(k)] = kOutputGain * left[pos];
    }
  }
}

int tuneToTargetRun(kivocore::span<const float> input, kivocore::span<float> output,
                    const Core::MidiEventBuffer& target, double sampleRate, double tempo,
                    int32_t lag, double timeShift, const std::string&, const std::string&,
                    const std::string&, bool shortRun, int32_t targetMode) {
  if (input.size() < static_cast<std::size_t>(kFrameSize)) return 0;
  const std::size_t frames = analysisFrameCount(input.size());
  if (output.size() < static_cast<std::size_t>(kHop) * frames) {
    log_printf(OSTREL_LOG_ERROR, "output_buffer_length less then total samples");
    return -1;
  }
  if (lag < 0 || lag > kMaxLag) {
    log_printf(OSTREL_LOG_ERROR, "tune to target: lag %d is outside 0 .. %d", lag, kMaxLag);
    return -1;
  }
  if (!(tempo > 0.0) || !std::isfinite(tempo) || !std::isfinite(timeShift)) {
    log_printf(OSTREL_LOG_ERROR, "tune to target: tempo %f or time shift %f cannot be used",
               tempo, timeShift);
    return -1;
  }
  if (!(sampleRate >= 1.0 && sampleRate < 2147483648.0)) {
    log_printf(OSTREL_LOG_ERROR, "tune to target: sample rate %f cannot be used", sampleRate);
    return -1;
  }
  try {
    const std::vector<NoteEvent> sung =
        analyseSungNotes(input, sampleRate, targetNotesFromMidi(target, tempo, timeShift));
    const Core::MidiEventBuffer events =
        planCorrection(sung, target, sampleRate, tempo, lag, timeShift, targetMode, input.size());
    const std::size_t blocks = (input.size() + kHop - 1) / kHop;
    renderCorrection(input, output, events, sampleRate, lag,
                     shortRun ? std::min(kShortRunBlocks, blocks) : blocks);
  } catch (const std::exception& e) {
    log_printf(OSTREL_LOG_ERROR, "tune to target failed: %s", e.what());
    return -1;
  }
  return 0;
}

std::vector<float> tuneToTargetRunToVector(kivocore::span<const float> input,
                                           const Core::MidiEventBuffer& target, double sampleRate,
                                           double tempo, int32_t lag, double timeShift,
                                           const std::string& text0, const std::string& text1,
                                           const std::string& text2, bool shortRun,
                                           int32_t targetMode) {
  std::vector<float> output(analysisFrameCount(input.size()) == 0 ? 0 : input.size(), 0.0f);
  if (tuneToTargetRun(input, output, target, sampleRate, tempo, lag, timeShift, text0, text1,
                      text2, shortRun, targetMode) != 0) {
    return {};
  }
  return output;
}

}  // namespace TuneToTarget
}  // namespace capi
}  // namespace kivocore
