// Produces a control signal in [0, 1] from a gate, one sample per call:
// attack, decay, sustain, an optional hold after the gate closes (the
// release delay), release and idle, each moving stage linear or curved.
#pragma once

#include <cstdint>
#include <functional>

namespace Quillmar {
namespace MusicDSP {

struct EnvelopeGeneratorSettings {
  float attackMs = 0.0f;
  float decayMs = 0.0f;
  float sustainLevel = 1.0f;
  float releaseDelayMs = 0.0f;
  float releaseMs = 0.0f;
  // 0 linear, 1 exponential.
  std::int32_t curve = 0;
  float attackCurvature = 0.0f;
  float decayCurvature = 0.0f;
  float releaseCurvature = 0.0f;
};

namespace DSP {

template <typename T>
struct EnvelopeParameters {
  T attack = 0;
  T decay = 0;
  T sustain = 1;
  T releaseDelay = 0;
  T release = 0;
};

class EnvelopeGenerator {
 public:
  enum Stage : std::int32_t {
    kAttack = 0,
    kDecay = 1,
    kSustain = 2,
    kReleaseDelay = 3,
    kRelease = 4,
    kIdle = 5
  };

  struct State {
    // Per-sample steps of the linear stages and multipliers of the curved
    // ones (attack, decay and release slots used).
    EnvelopeParameters<float> increments;
    EnvelopeParameters<float> coefficients;
    std::int32_t stage = kIdle;
    float value = 0.0f;
    std::int32_t counter = 0;
  };

  explicit EnvelopeGenerator(const EnvelopeGeneratorSettings& settings);

  // Throws std::runtime_error "Sample rate must be > 0" for hz <= 0 (and
  // NaN), changing nothing. Must be set before the first setGate.
  void setSampleRate(double hz);
  // Each setter works only when the value changed (a NaN always counts as a
  // change); times below 0 become 0, levels and curvatures are clamped into
  // [0, 1].
  void setAttackMs(float ms);
  void setDecayMs(float ms);
  void setReleaseDelayMs(float ms);
  void setReleaseMs(float ms);
  void setSustainLevel(float level);
  void setAttackCurvature(float curvature);
  void setDecayCurvature(float curvature);
  void setReleaseCurvature(float curvature);
  // Attack, decay, sustain, release delay, release, then the curvatures.
  void setFromParameters(const EnvelopeParameters<float>& ms, float attackCurvature,
                         float decayCurvature, float releaseCurvature);

  // Idle, value 0.
  void reset();
  // Advances one sample with the gate (on at 0.5 and above) and returns the
  // value the previous step reached.
  float setGate(float gate);
  // Whether every further setGate with this gate returns the same value and
  // changes nothing (sustaining at the sustain level, or idle at 0), and
  // that value; callers may then skip the steps.
  bool isSteady(float gate, float* value) const;

  float getValue() const { return state.value; }
  std::int32_t getStage() const { return state.stage; }
  double getSampleRate() const { return sampleRate; }
  float getAttackMs() const { return milliseconds.attack; }
  float getDecayMs() const { return milliseconds.decay; }
  float getReleaseDelayMs() const { return milliseconds.releaseDelay; }
  float getReleaseMs() const { return milliseconds.release; }
  float getSustainLevel() const { return samples.sustain; }
  std::int32_t getCurve() const { return curve; }
  float getAttackCurvature() const { return attackCurvature; }
  float getDecayCurvature() const { return decayCurvature; }
  float getReleaseCurvature() const { return releaseCurvature; }

 private:
  using StageFunction = std::function<float(State&, const EnvelopeParameters<float>&, float)>;

  float toSamples(float ms) const;
  void setTime(float& storedMs, float& count, float ms);
  void setCurvature(float& stored, float& ratio, float curvature);
  void recomputeSampleCounts();
  void startRelease();
  void startAttack();

  State state;
  // The times as whole numbers of samples, and the sustain level.
  EnvelopeParameters<float> samples;
  // The times as set, in milliseconds.
  EnvelopeParameters<float> milliseconds;
  double sampleRate = -1.0;
  std::int32_t curve = 0;
  float attackRatio = 100.0f;
  float decayRatio = 100.0f;
  float releaseRatio = 100.0f;
  float attackCurvature = -1.0f;
  float decayCurvature = -1.0f;
  float releaseCurvature = -1.0f;
  StageFunction stageFunctions[6];
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
