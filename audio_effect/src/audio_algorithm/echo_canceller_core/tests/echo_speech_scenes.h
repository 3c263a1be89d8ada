// Speech through synthetic rooms for the echo canceller's tests: espeak-ng
// speech resampled with sox, room impulse responses (a direct path and an
// exponentially decaying noise tail, a modal tail, or an image-source shoebox
// room of a chosen decay) applied with sox's fir effect, white
// capture noise, and a runner that feeds full-band signals through
// EchoCanceller3 in 10 ms frames (band-split at 32 and 48 kHz).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/block_processor.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_remover_impl.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_buffer.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_controller.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/tde_delay_estimator.h"
#include "audio_effect/src/dsplib/split_filter/splitting_filter.h"
#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"

namespace webrtcimported {
namespace echo_scenes {

constexpr char kFarEndText[] =
    "The quick brown fox jumps over the lazy dog. A journey of a thousand miles begins with a "
    "single step. She sells sea shells by the sea shore, and the shells she sells are surely sea "
    "shells. Peter Piper picked a peck of pickled peppers. How much wood would a woodchuck chuck "
    "if a woodchuck could chuck wood? All that glitters is not gold, and not all who wander are "
    "lost.";

constexpr char kNearEndText[] =
    "Seven silver swans swam silently seaward. Every morning the baker opens his shop at six and "
    "sells warm bread to the neighbours. Rain falls softly on the old tin roof.";

// Texts of other takes, whose vowels and pauses fall elsewhere.
constexpr char kCommitteeText[] =
    "Yesterday the committee met to discuss the budget for next year, and after a long debate "
    "they agreed to spend more on schools and roads. Nobody expected the vote to be so close. "
    "The mayor thanked everyone for their patience and promised a detailed report by Friday.";

constexpr char kPlatformText[] =
    "On Tuesday the train to the coast was late again, so we waited on the cold platform and "
    "watched the gulls fight over a paper bag. When it finally came, every seat was taken, and "
    "we stood all the way, holding our coffee and talking about the holiday we had planned.";

constexpr char kMuseumText[] =
    "The museum opens at nine, and the guided tour of the old ships starts at ten. Visitors may "
    "climb down into the engine room, where the brass gauges still shine, but children must "
    "hold an adult's hand on the narrow iron stairs.";

constexpr char kBreadText[] =
    "To bake a good loaf you need flour, water, salt and time. Mix them slowly, let the dough "
    "rest for an hour, fold it twice, and then leave it overnight in a cool place. In the "
    "morning the oven must be very hot before the bread goes in.";

inline bool ToolsAvailable() {
  return kivo_test::EspeakAvailable() && std::system("command -v sox >/dev/null 2>&1") == 0;
}

inline void WriteRaw(const std::string& path, const std::vector<float>& x) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * 4));
}

inline std::vector<float> ReadRaw(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const std::streamsize bytes = file.tellg();
  std::vector<float> x(bytes > 0 ? static_cast<size_t>(bytes) / 4 : 0);
  file.seekg(0);
  file.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * 4));
  return x;
}

inline bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// text spoken with espeak_args at rate Hz, repeated up to seconds, peaking
// at peak in the 16-bit range; empty when the tools fail.
inline std::vector<float> Speech(int rate, double seconds, const char* text = kFarEndText,
                                 const char* espeak_args = "-s 170", float peak = 16384.f,
                                 const char* name = "speech") {
  const kivo_test::SpokenWav spoken =
      kivo_test::Speak(text, std::string(name) + ".wav", espeak_args);
  if (spoken.status != 0 || !spoken.readable) return {};
  const std::string resampled = kivo_test::ScratchFile(std::string(name) + ".raw");
  if (!Run("sox '" + spoken.path + "' -t f32 -r " + std::to_string(rate) + " -c 1 '" + resampled +
           "'")) {
    return {};
  }
  const std::vector<float> once = ReadRaw(resampled);
  if (once.empty()) return {};
  std::vector<float> speech(static_cast<size_t>(seconds * rate));
  float max_abs = 0.f;
  for (float v : once) max_abs = std::max(max_abs, std::abs(v));
  for (size_t n = 0; n < speech.size(); ++n) speech[n] = once[n % once.size()] * peak / max_abs;
  return speech;
}

// Direct path of gain 0.5 at delay_ms, then from 1 ms after it a noise tail
// decaying by 60 dB in t60 seconds, holding a tenth of the direct path's
// energy (a direct-to-reverberant ratio of 10 dB).
inline std::vector<float> RoomImpulseResponse(int rate, double delay_ms, unsigned seed,
                                              double t60 = 0.3) {
  constexpr double kDirectGain = 0.5;
  constexpr double kDirectToReverberant = 10.0;
  const size_t direct = static_cast<size_t>(std::lround(delay_ms * rate / 1000.0));
  const size_t tail_start = direct + static_cast<size_t>(rate / 1000);
  const size_t tail_length = static_cast<size_t>(t60 * rate);
  std::vector<float> decay(tail_length);
  double decay_energy = 0.0;
  for (size_t n = 0; n < tail_length; ++n) {
    const double d = std::pow(10.0, -3.0 * static_cast<double>(n) / rate / t60);
    decay[n] = static_cast<float>(d);
    decay_energy += d * d;
  }
  const float tail_gain = static_cast<float>(
      std::sqrt(kDirectGain * kDirectGain / kDirectToReverberant / decay_energy));
  std::vector<float> h(tail_start + tail_length, 0.f);
  h[direct] = static_cast<float>(kDirectGain);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.f, tail_gain);
  for (size_t n = 0; n < tail_length; ++n) h[tail_start + n] = noise(rng) * decay[n];
  return h;
}

// A room of long modal decay, as a reverberator's impulse response has it:
// a direct path of gain 0.5 at delay_ms, then from 1 ms after it the sum of
// rate / 20 damped resonances at random frequencies and phases. Each mode
// decays by 60 dB in t60 seconds scaled by frequency, 1.25 t60 at 250 Hz and
// below down to 0.5 t60 at 8 kHz and above (the low bands ring longest).
// The tail holds half of the direct path's energy (3 dB
// direct-to-reverberant).
inline std::vector<float> ModalRoomImpulseResponse(int rate, double delay_ms, unsigned seed,
                                                   double t60) {
  constexpr double kDirectGain = 0.5;
  constexpr double kDirectToReverberant = 2.0;
  constexpr double kPi = 3.14159265358979323846;
  const size_t direct = static_cast<size_t>(std::lround(delay_ms * rate / 1000.0));
  const size_t tail_start = direct + static_cast<size_t>(rate / 1000);
  const size_t tail_length = static_cast<size_t>(1.25 * t60 * rate);
  std::vector<double> tail(tail_length, 0.0);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int modes = rate / 20;
  for (int m = 0; m < modes; ++m) {
    const double f = 40.0 + unit(rng) * (0.45 * rate - 40.0);
    const double octaves = std::clamp(std::log2(f / 250.0), 0.0, 5.0);
    const double mode_t60 = t60 * (1.25 - 0.15 * octaves);
    // Per-sample amplitude factor for 60 dB in mode_t60, and the resonance
    // as a two-pole recursion started at a random phase.
    const double r = std::pow(10.0, -3.0 / (mode_t60 * rate));
    const double w = 2.0 * kPi * f / rate;
    const double phase = 2.0 * kPi * unit(rng);
    double y1 = std::sin(phase), y2 = std::sin(phase - w) / r;
    const double c = 2.0 * r * std::cos(w), r2 = r * r;
    for (size_t n = 0; n < tail_length; ++n) {
      const double y = n == 0 ? y1 : c * y1 - r2 * y2;
      if (n > 0) {
        y2 = y1;
        y1 = y;
      }
      tail[n] += y;
    }
  }
  double energy = 0.0;
  for (double v : tail) energy += v * v;
  const double gain = std::sqrt(kDirectGain * kDirectGain / kDirectToReverberant / energy);
  std::vector<float> h(tail_start + tail_length, 0.f);
  h[direct] = static_cast<float>(kDirectGain);
  for (size_t n = 0; n < tail_length; ++n) h[tail_start + n] = static_cast<float>(gain * tail[n]);
  return h;
}

// x (in the 16-bit range) through the FIR h with sox. sox's fir removes (taps - 1) / 2 samples of
// delay, so h is preceded by taps - 1 zeros to keep its own delay.
inline std::vector<float> ApplyRoom(const std::vector<float>& x, const std::vector<float>& h,
                                    int rate) {
  const std::string in = kivo_test::ScratchFile("dry.raw");
  const std::string out = kivo_test::ScratchFile("wet.raw");
  const std::string coefficients = kivo_test::ScratchFile("room.txt");
  // sox's float samples are full scale at 1: the 16-bit range goes in scaled
  // down, or sox would clip it.
  std::vector<float> scaled(x.size());
  for (size_t n = 0; n < x.size(); ++n) scaled[n] = x[n] / 32768.f;
  WriteRaw(in, scaled);
  {
    std::ofstream file(coefficients);
    for (size_t i = 0; i + 1 < h.size(); ++i) file << "0\n";
    for (float v : h) file << v << "\n";
  }
  const std::string raw = "-t f32 -r " + std::to_string(rate) + " -c 1 ";
  if (!Run("sox " + raw + "'" + in + "' " + raw + "'" + out + "' fir '" + coefficients + "'")) {
    return {};
  }
  std::vector<float> y = ReadRaw(out);
  for (float& v : y) v *= 32768.f;
  return y;
}

// Echo plus white noise level_db below the echo's level.
inline std::vector<float> AddNoise(std::vector<float> echo, unsigned seed, double level_db = 30.0) {
  double energy = 0.0;
  for (float v : echo) energy += static_cast<double>(v) * v;
  const float rms = static_cast<float>(std::sqrt(energy / std::max<size_t>(echo.size(), 1)));
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.f,
                                        rms * static_cast<float>(std::pow(10.0, -level_db / 20.0)));
  for (float& v : echo) v += noise(rng);
  return echo;
}

// x through a second-order Butterworth low-pass (high_pass false) or
// high-pass at corner_hz, as a plain biquad.
inline std::vector<float> Butterworth(std::vector<float> x, int rate, double corner_hz,
                                      bool high_pass) {
  constexpr double kPi = 3.14159265358979323846;
  const double w = 2.0 * kPi * corner_hz / rate;
  const double c = std::cos(w);
  const double alpha = std::sin(w) / std::sqrt(2.0);
  const double a0 = 1.0 + alpha;
  const double b0 = (high_pass ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
  const double b1 = (high_pass ? -(1.0 + c) : (1.0 - c)) / a0;
  const double a1 = -2.0 * c / a0;
  const double a2 = (1.0 - alpha) / a0;
  double z1 = 0.0, z2 = 0.0;
  for (float& v : x) {
    const double y = b0 * v + z1;
    z1 = b1 * v - a1 * y + z2;
    z2 = b0 * v - a2 * y;
    v = static_cast<float>(y);
  }
  return x;
}

// The part of x between lo_hz and hi_hz: two sections of each edge (a
// fourth-order slope), an edge at 0 or at the Nyquist frequency left out.
inline std::vector<float> BandOf(std::vector<float> x, int rate, double lo_hz, double hi_hz) {
  for (int section = 0; section < 2; ++section) {
    if (lo_hz > 0.0) x = Butterworth(std::move(x), rate, lo_hz, true);
    if (hi_hz < rate / 2.0) x = Butterworth(std::move(x), rate, hi_hz, false);
  }
  return x;
}

// A shoebox room by the image-source method: the loudspeaker at `source` and
// the microphone at `mic` (metres) in a room of `size` metres whose six walls
// reflect by one factor. Every image up to t60 seconds of path is a
// Hann-windowed sinc of 16 taps at its fractional delay, of amplitude
// factor^reflections / distance; delay_ms of system delay comes before the
// direct path. The factor is tuned so that the T20 of the response
// (Schroeder integration) is t60: from Sabine's estimate, twice scaled by the
// measured decay on an energy-only response. high_pass puts the 100 Hz
// high-pass a room-response generator usually applies after it (without it
// the room keeps its bass). The response's energy is 0.25 (a gain of one
// half); the high-pass is applied after that scaling.
struct Point3 {
  double x, y, z;
};

// The shoebox rooms the room tests use, in metres.
constexpr Point3 kSmallRoom{4.0, 3.5, 2.7};
constexpr Point3 kMediumRoom{6.2, 4.9, 3.0};
constexpr Point3 kLargeRoom{9.5, 7.1, 3.6};

// Where the room tests put the loudspeaker and the microphone: the
// loudspeaker off the room's middle on every axis, the microphone
// distance_m from it along (0.8, 0.5, 0.33), off every axis too, so that no
// two walls give images at one distance.
struct Placement {
  Point3 source, mic;
};

inline Placement LoudspeakerAndMicrophone(const Point3& size, double distance_m) {
  const Point3 source{0.37 * size.x, 0.41 * size.y, 0.45 * size.z};
  const double k = distance_m / std::sqrt(0.8 * 0.8 + 0.5 * 0.5 + 0.33 * 0.33);
  return {source, {source.x + 0.8 * k, source.y + 0.5 * k, source.z + 0.33 * k}};
}

// Where the voiced far-end tests put them: the loudspeaker off the room's
// middle, the microphone 1 m from it along (-0.7, 0.6, 0.25).
inline Placement MetreFromOffMiddle(const Point3& size) {
  const Point3 source{0.55 * size.x, 0.36 * size.y, 0.4 * size.z};
  const double k = 1.0 / std::sqrt(0.7 * 0.7 + 0.6 * 0.6 + 0.25 * 0.25);
  return {source, {source.x - 0.7 * k, source.y + 0.6 * k, source.z + 0.25 * k}};
}

inline double SchroederT20(const std::vector<float>& h, int rate);

namespace image_source_detail {

// Calls visit(distance, reflections) for every image within max_distance.
template <typename Visit>
void ForEachImage(const Point3& size, const Point3& s, const Point3& m, double max_distance,
                  Visit&& visit) {
  const int nx = static_cast<int>(max_distance / (2.0 * size.x)) + 1;
  const int ny = static_cast<int>(max_distance / (2.0 * size.y)) + 1;
  const int nz = static_cast<int>(max_distance / (2.0 * size.z)) + 1;
  for (int i = -nx; i <= nx; ++i) {
    for (int pi = 0; pi < 2; ++pi) {
      const double dx = 2.0 * i * size.x + (pi ? -s.x : s.x) - m.x;
      for (int j = -ny; j <= ny; ++j) {
        for (int pj = 0; pj < 2; ++pj) {
          const double dy = 2.0 * j * size.y + (pj ? -s.y : s.y) - m.y;
          const double dxy2 = dx * dx + dy * dy;
          if (dxy2 > max_distance * max_distance) continue;
          for (int k = -nz; k <= nz; ++k) {
            for (int pk = 0; pk < 2; ++pk) {
              const double dz = 2.0 * k * size.z + (pk ? -s.z : s.z) - m.z;
              const double d = std::sqrt(dxy2 + dz * dz);
              if (d > max_distance) continue;
              const int reflections =
                  std::abs(2 * i - pi) + std::abs(2 * j - pj) + std::abs(2 * k - pk);
              visit(d, reflections);
            }
          }
        }
      }
    }
  }
}

}  // namespace image_source_detail

inline std::vector<float> ImageSourceRoom(int rate, const Point3& size, const Point3& source,
                                          const Point3& mic, double t60, bool high_pass = true,
                                          double delay_ms = 40.0) {
  constexpr double kSpeedOfSound = 343.0;
  constexpr double kPi = 3.14159265358979323846;
  constexpr int kHalfTaps = 8;
  const double max_distance = kSpeedOfSound * t60;
  const size_t length = static_cast<size_t>(t60 * rate) + 2 * kHalfTaps + 1;
  const double volume = size.x * size.y * size.z;
  const double surface = 2.0 * (size.x * size.y + size.y * size.z + size.x * size.z);
  const double absorption = std::min(0.161 * volume / (surface * t60), 0.99);
  double log_factor = 0.5 * std::log(1.0 - absorption);
  std::vector<double> powers(64);
  auto fill_powers = [&] {
    for (size_t r = 0; r < powers.size(); ++r) powers[r] = std::exp(log_factor * r);
  };
  auto power_of = [&](int reflections) {
    return static_cast<size_t>(reflections) < powers.size() ? powers[reflections]
                                                            : std::exp(log_factor * reflections);
  };
  for (int pass = 0; pass < 2; ++pass) {
    fill_powers();
    std::vector<float> energy(length, 0.f);
    image_source_detail::ForEachImage(size, source, mic, max_distance, [&](double d, int r) {
      const double a = power_of(r) / d;
      energy[static_cast<size_t>(d / kSpeedOfSound * rate)] += static_cast<float>(a * a);
    });
    for (float& e : energy) e = std::sqrt(e);
    const double measured = SchroederT20(energy, rate);
    if (measured > 0.0) log_factor *= measured / t60;
  }
  fill_powers();
  const size_t offset = static_cast<size_t>(std::lround(delay_ms * rate / 1000.0)) + kHalfTaps;
  std::vector<double> h(offset + length, 0.0);
  image_source_detail::ForEachImage(size, source, mic, max_distance, [&](double d, int r) {
    const double a = power_of(r) / d;
    const double t = d / kSpeedOfSound * rate;
    const long whole = static_cast<long>(std::floor(t));
    const double fraction = t - static_cast<double>(whole);
    // Tap n lies x = n - fraction from the image: sin(pi x) alternates in
    // sign from tap to tap, and the window's cosine follows a recursion.
    const double sin_first = std::sin(kPi * (-kHalfTaps + 1 - fraction));
    const double step = kPi / (kHalfTaps + 1);
    const double two_cos_step = 2.0 * std::cos(step);
    double cos_now = std::cos(step * (-kHalfTaps + 1 - fraction));
    double cos_before = std::cos(step * (-kHalfTaps - fraction));
    for (int n = -kHalfTaps + 1; n <= kHalfTaps; ++n) {
      const double x = static_cast<double>(n) - fraction;
      const double sin_x = (n + kHalfTaps - 1) % 2 == 0 ? sin_first : -sin_first;
      const double sinc = std::fabs(x) < 1e-9 ? 1.0 : sin_x / (kPi * x);
      h[offset + static_cast<size_t>(whole + n)] += a * sinc * (0.5 + 0.5 * cos_now);
      const double cos_next = two_cos_step * cos_now - cos_before;
      cos_before = cos_now;
      cos_now = cos_next;
    }
  });
  std::vector<float> out(h.size());
  double energy = 0.0;
  for (double v : h) energy += v * v;
  const double gain = std::sqrt(0.25 / energy);
  for (size_t n = 0; n < h.size(); ++n) out[n] = static_cast<float>(gain * h[n]);
  if (high_pass) out = Butterworth(std::move(out), rate, 100.0, true);
  return out;
}

// The T20 of the impulse response h in seconds: the Schroeder backward
// integral's fall from -5 to -25 dB, times three; -1 when it never falls so
// far.
inline double SchroederT20(const std::vector<float>& h, int rate) {
  std::vector<double> edc(h.size() + 1, 0.0);
  for (size_t n = h.size(); n-- > 0;) edc[n] = edc[n + 1] + static_cast<double>(h[n]) * h[n];
  if (edc[0] <= 0.0) return -1.0;
  double t5 = -1.0, t25 = -1.0;
  for (size_t n = 0; n < h.size(); ++n) {
    const double db = 10.0 * std::log10(edc[n] / edc[0] + 1e-300);
    if (t5 < 0.0 && db <= -5.0) t5 = static_cast<double>(n) / rate;
    if (db <= -25.0) {
      t25 = static_cast<double>(n) / rate;
      break;
    }
  }
  return t5 >= 0.0 && t25 > t5 ? 3.0 * (t25 - t5) : -1.0;
}

// Noise as a fan makes it: white noise through a low-pass at 250 Hz (most of
// its energy below 500 Hz) over a white floor 30 dB down.
inline std::vector<float> FanNoise(size_t n, int rate, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> white(0.f, 1.f);
  std::vector<float> w(n);
  for (float& v : w) v = white(rng);
  std::vector<float> fan = Butterworth(w, rate, 250.0, false);
  for (size_t i = 0; i < n; ++i) fan[i] += 0.03f * w[i];
  return fan;
}

// echo plus noise scaled to level_db below the echo's level.
inline std::vector<float> AddScaledNoise(std::vector<float> echo, const std::vector<float>& noise,
                                         double level_db) {
  double echo_energy = 0.0, noise_energy = 0.0;
  for (float v : echo) echo_energy += static_cast<double>(v) * v;
  for (float v : noise) noise_energy += static_cast<double>(v) * v;
  const double gain =
      std::sqrt(echo_energy / (noise_energy + 1e-30) * std::pow(10.0, -level_db / 10.0));
  for (size_t i = 0; i < echo.size() && i < noise.size(); ++i) {
    echo[i] += static_cast<float>(gain * noise[i]);
  }
  return echo;
}

// What the canceller gave for a scene: the full-band output, and delay_ms
// and erle_db after every 10 ms frame.
struct CancellerRun {
  std::vector<float> output;
  std::vector<int> delays;
  std::vector<double> erle_db;
  // Per 10 ms frame whether the echo remover found a near end talking; only
  // filled when asked for.
  std::vector<bool> double_talk;
};

// With with_double_talk the canceller is built from its parts, so that the
// echo remover's verdict can be read after every frame.
inline CancellerRun RunCanceller(int rate, const std::vector<float>& render,
                                 const std::vector<float>& capture,
                                 const EchoCanceller3Config& config = EchoCanceller3Config(),
                                 bool with_double_talk = false) {
  EchoRemoverImpl* remover = nullptr;
  std::unique_ptr<EchoCanceller3> built;
  if (with_double_talk) {
    const size_t bands = NumBandsForRate(rate);
    remover = new EchoRemoverImpl(config, rate);
    built = std::make_unique<EchoCanceller3>(
        config, rate, false,
        BlockProcessor::Create(config, rate, RenderDelayBuffer::Create(config, bands),
                               RenderDelayController::Create(config, rate),
                               std::unique_ptr<EchoRemover>(remover),
                               std::make_unique<TdeDelayEstimator>()));
  } else {
    built = std::make_unique<EchoCanceller3>(config, rate, false);
  }
  EchoCanceller3& canceller = *built;
  const size_t full_frame = static_cast<size_t>(rate / 100);
  const size_t num_bands = NumBandsForRate(rate);
  const size_t frame_length = full_frame / num_bands;
  std::unique_ptr<SplittingFilter> render_split, capture_split;
  if (num_bands > 1) {
    render_split = std::make_unique<SplittingFilter>(num_bands, full_frame, 1, true);
    capture_split = std::make_unique<SplittingFilter>(num_bands, full_frame, 1, true);
  }
  std::vector<std::vector<float>> render_frame(num_bands, std::vector<float>(frame_length));
  std::vector<std::vector<float>> capture_frame = render_frame;
  std::vector<kivocore::span<float>> render_views, capture_views;
  std::vector<kivocore::span<const float>> output_views;
  for (size_t b = 0; b < num_bands; ++b) {
    render_views.emplace_back(render_frame[b]);
    capture_views.emplace_back(capture_frame[b]);
    output_views.emplace_back(capture_frame[b]);
  }
  CancellerRun run;
  const size_t length = std::min(render.size(), capture.size()) / full_frame * full_frame;
  run.output.assign(length, 0.f);
  for (size_t start = 0; start < length; start += full_frame) {
    const kivocore::span<const float> r(render.data() + start, full_frame);
    const kivocore::span<const float> c(capture.data() + start, full_frame);
    const kivocore::span<float> out(run.output.data() + start, full_frame);
    if (num_bands > 1) {
      render_split->split(r, render_views);
      capture_split->split(c, capture_views);
    } else {
      std::copy(r.begin(), r.end(), render_frame[0].begin());
      std::copy(c.begin(), c.end(), capture_frame[0].begin());
    }
    canceller.AnalyzeRender(render_frame);
    canceller.AnalyzeCapture(capture_frame);
    canceller.ProcessCapture(&capture_frame, false);
    if (num_bands > 1) {
      capture_split->merge(output_views, out);
    } else {
      std::copy(capture_frame[0].begin(), capture_frame[0].end(), out.begin());
    }
    const EchoMetrics metrics = canceller.GetMetrics();
    run.delays.push_back(metrics.delay_ms);
    run.erle_db.push_back(metrics.erle_db);
    if (remover != nullptr) run.double_talk.push_back(remover->DoubleTalk());
  }
  return run;
}

inline double Energy(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t n = from; n < std::min(to, x.size()); ++n) sum += static_cast<double>(x[n]) * x[n];
  return sum;
}

// Echo reduction in dB of out against the capture y over [from, to).
inline double ReductionDb(const std::vector<float>& y, const std::vector<float>& out, size_t from,
                          size_t to) {
  return 10.0 * std::log10((Energy(y, from, to) + 1.0) / (Energy(out, from, to) + 1.0));
}

// Seconds from `from` to the start of the first 0.5 s window (in steps of
// 0.1 s) whose reduction exceeds db; -1 when none does.
inline double SecondsToReach(const std::vector<float>& y, const std::vector<float>& out, int rate,
                             double db, size_t from = 0) {
  const size_t window = static_cast<size_t>(rate / 2);
  const size_t step = static_cast<size_t>(rate / 10);
  for (size_t start = from; start + window <= std::min(y.size(), out.size()); start += step) {
    if (ReductionDb(y, out, start, start + window) > db) {
      return static_cast<double>(start - from) / rate;
    }
  }
  return -1.0;
}

// The correlation of out with the clean signal over [from, to), at the lag
// (0 to max_lag samples of out behind clean) found on the first probe_share
// of the span (0.25 s of 3 s by default), in steps of 8 samples and then
// sample by sample; the lag is given back in *lag.
inline double LaggedCorrelation(const std::vector<float>& clean, const std::vector<float>& out,
                                size_t from, size_t to, size_t max_lag, size_t* lag = nullptr,
                                double probe_share = 1.0 / 12) {
  auto correlation = [&](size_t l, size_t a, size_t b) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t n = a; n < b && n + l < out.size(); ++n) {
      xy += static_cast<double>(clean[n]) * out[n + l];
      xx += static_cast<double>(clean[n]) * clean[n];
      yy += static_cast<double>(out[n + l]) * out[n + l];
    }
    return xy / std::sqrt(xx * yy + 1e-9);
  };
  const size_t probe_end =
      std::min(to, from + static_cast<size_t>(static_cast<double>(to - from) * probe_share));
  size_t best = 0;
  double best_c = -2.0;
  auto search = [&](size_t first, size_t last, size_t step) {
    for (size_t l = first; l <= last; l += step) {
      const double c = correlation(l, from, probe_end);
      if (c > best_c) {
        best_c = c;
        best = l;
      }
    }
  };
  search(0, max_lag, 8);
  search(best > 8 ? best - 8 : 0, best + 8, 1);
  if (lag) *lag = best;
  return correlation(best, from, to);
}

// Frames whose render level is within 40 dB of the render's loudest frame.
inline std::vector<bool> FarActiveFrames(const std::vector<float>& render, int rate) {
  const size_t frame = static_cast<size_t>(rate / 100);
  std::vector<double> energy(render.size() / frame);
  double loudest = 0.0;
  for (size_t f = 0; f < energy.size(); ++f) {
    energy[f] = Energy(render, f * frame, (f + 1) * frame);
    loudest = std::max(loudest, energy[f]);
  }
  std::vector<bool> active(energy.size());
  for (size_t f = 0; f < energy.size(); ++f) active[f] = energy[f] > loudest * 1e-4;
  return active;
}

// ERLE in dB over the far-active frames of [from_s, to_s).
inline double FarActiveErleDb(const std::vector<float>& render, const std::vector<float>& capture,
                              const std::vector<float>& out, int rate, double from_s, double to_s) {
  const size_t frame = static_cast<size_t>(rate / 100);
  const size_t latency = static_cast<size_t>(rate / 250);
  const std::vector<bool> active = FarActiveFrames(render, rate);
  double in = 0.0, left = 0.0;
  const size_t first = static_cast<size_t>(from_s * 100);
  const size_t last = std::min(active.size(), static_cast<size_t>(to_s * 100));
  for (size_t f = first; f < last; ++f) {
    if (!active[f] || (f + 1) * frame + latency > out.size()) continue;
    in += Energy(capture, f * frame, (f + 1) * frame);
    left += Energy(out, f * frame + latency, (f + 1) * frame + latency);
  }
  return 10.0 * std::log10((in + 1.0) / (left + 1.0));
}

// ERLE of every whole second from `from_s`, as "s:dB" pairs for the log
// and as values.
inline std::vector<double> ErlePerSecond(const std::vector<float>& render,
                                         const std::vector<float>& capture,
                                         const std::vector<float>& out, int rate, int from_s,
                                         std::string* line) {
  std::vector<double> curve;
  const int seconds = static_cast<int>(std::min(capture.size(), out.size()) / rate);
  for (int s = from_s; s < seconds; ++s) {
    curve.push_back(FarActiveErleDb(render, capture, out, rate, s, s + 1));
    char item[32];
    std::snprintf(item, sizeof(item), " %d:%.0f", s, curve.back());
    *line += item;
  }
  return curve;
}

// The render resampled by 1 + drift (a clock running fast or slow), by
// linear interpolation: the echo of the drifted render reaches the capture
// while the canceller is given the nominal one.
inline std::vector<float> Drifted(const std::vector<float>& x, double drift) {
  std::vector<float> y(x.size(), 0.f);
  for (size_t n = 0; n < y.size(); ++n) {
    const double t = static_cast<double>(n) * (1.0 + drift);
    const size_t i = static_cast<size_t>(t);
    if (i + 1 >= x.size()) break;
    const float a = static_cast<float>(t - static_cast<double>(i));
    y[n] = (1.f - a) * x[i] + a * x[i + 1];
  }
  return y;
}

// Far end speech throughout, through a room (direct path at 40 ms), noise
// 40 dB below the echo; a second voice as near end from nearend_start to the
// end.
struct Scene {
  int rate;
  std::vector<float> render;
  std::vector<float> echo;     // capture without the near end
  std::vector<float> nearend;  // zero before nearend_start
  std::vector<float> capture;
  size_t nearend_start;  // in samples
};

constexpr double kSceneSeconds = 7.0;
constexpr double kNearendStart = 4.5;

// The scene through the room h, seconds long, the near end from
// nearend_start_s.
inline std::optional<Scene> MakeSceneInRoom(int rate, const std::vector<float>& h, double seconds,
                                            double nearend_start_s, double noise_db = 40.0) {
  Scene s;
  s.rate = rate;
  s.render = Speech(rate, seconds);
  if (s.render.empty()) return std::nullopt;
  s.echo = AddNoise(ApplyRoom(s.render, h, rate), 9, noise_db);
  const std::vector<float> voice =
      Speech(rate, seconds - nearend_start_s, kNearEndText, "-v en+f3 -s 150", 8000.f, "nearend");
  if (voice.empty() || s.echo.size() != s.render.size()) return std::nullopt;
  s.nearend.assign(s.render.size(), 0.f);
  s.nearend_start = static_cast<size_t>(nearend_start_s * rate);
  const size_t start = s.nearend_start;
  std::copy(voice.begin(), voice.begin() + std::min(voice.size(), s.nearend.size() - start),
            s.nearend.begin() + start);
  s.capture = s.echo;
  for (size_t n = 0; n < s.capture.size(); ++n) s.capture[n] += s.nearend[n];
  return s;
}

// The far end alone for before_s, a near end talking over it for talk_s at
// near_over_echo_db over the echo's level in those seconds, then the far end
// alone again for after_s; the near end's stop is in *nearend_end.
inline std::optional<Scene> MakeDoubleTalkScene(int rate, const std::vector<float>& h,
                                                double before_s, double talk_s, double after_s,
                                                double near_over_echo_db, size_t* nearend_end,
                                                double noise_db = 40.0) {
  std::optional<Scene> s =
      MakeSceneInRoom(rate, h, before_s + talk_s + after_s, before_s, noise_db);
  if (!s) return s;
  const size_t end = static_cast<size_t>((before_s + talk_s) * rate);
  std::fill(s->nearend.begin() + end, s->nearend.end(), 0.f);
  const double gain = std::sqrt(Energy(s->echo, s->nearend_start, end) /
                                (Energy(s->nearend, s->nearend_start, end) + 1.0) *
                                std::pow(10.0, near_over_echo_db / 10.0));
  for (size_t n = 0; n < s->capture.size(); ++n) {
    s->nearend[n] = static_cast<float>(gain * s->nearend[n]);
    s->capture[n] = s->echo[n] + s->nearend[n];
  }
  *nearend_end = end;
  return s;
}

// Who talks in a scene: the far end's text and espeak voice, the near end's.
struct Talkers {
  const char* far_text;
  const char* far_voice;
  const char* near_text;
  const char* near_voice;
};

// The far end alone for before_s, then a near end talking over it to the end
// (talk_s) at near_over_echo_db over the echo's level in those seconds,
// through the room h, noise 40 dB under the echo drawn from noise_seed.
inline std::optional<Scene> MakeOverTalkScene(int rate, const std::vector<float>& h,
                                              const Talkers& talkers, double before_s,
                                              double talk_s, double near_over_echo_db,
                                              unsigned noise_seed) {
  Scene s;
  s.rate = rate;
  s.render = Speech(rate, before_s + talk_s, talkers.far_text, talkers.far_voice, 16384.f, "far");
  const std::vector<float> voice =
      Speech(rate, talk_s, talkers.near_text, talkers.near_voice, 8000.f, "near");
  if (s.render.empty() || voice.empty()) return std::nullopt;
  s.echo = AddNoise(ApplyRoom(s.render, h, rate), noise_seed, 40.0);
  if (s.echo.size() != s.render.size()) return std::nullopt;
  s.nearend_start = static_cast<size_t>(before_s * rate);
  const size_t start = s.nearend_start;
  const size_t end = s.render.size();
  s.nearend.assign(s.render.size(), 0.f);
  std::copy(voice.begin(),
            voice.begin() + static_cast<std::ptrdiff_t>(std::min(voice.size(), end - start)),
            s.nearend.begin() + static_cast<std::ptrdiff_t>(start));
  const double gain = std::sqrt(Energy(s.echo, start, end) / (Energy(s.nearend, start, end) + 1.0) *
                                std::pow(10.0, near_over_echo_db / 10.0));
  s.capture = s.echo;
  for (size_t n = 0; n < s.capture.size(); ++n) {
    s.nearend[n] = static_cast<float>(gain * s.nearend[n]);
    s.capture[n] += s.nearend[n];
  }
  return s;
}

// 7 s in a room of a noise tail, the near end from 4.5 s.
inline std::optional<Scene> MakeScene(int rate, double t60) {
  return MakeSceneInRoom(rate, RoomImpulseResponse(rate, 40, 7, t60), kSceneSeconds, kNearendStart);
}

struct Figures {
  double erle_db;        // far end alone, from 2 s to the near end's start
  double convergence_s;  // start of the first 0.5 s window above 10 dB
  // Both talking: the output's level below the clean near end's, and its
  // correlation with it.
  double nearend_loss_db;
  double nearend_correlation;
};

// max_lag_s bounds the output's lag behind the input that the correlation
// searches.
inline Figures Measure(const Scene& s, const std::vector<float>& out, double max_lag_s = 0.025) {
  const size_t two = static_cast<size_t>(2.0 * s.rate);
  const size_t start = s.nearend_start;
  const size_t end = out.size();
  Figures f;
  f.erle_db = ReductionDb(s.capture, out, two, start);
  f.convergence_s = SecondsToReach(s.capture, out, s.rate, 10.0);
  f.nearend_loss_db =
      10.0 * std::log10(Energy(s.nearend, start, end) / (Energy(out, start, end) + 1.0));
  f.nearend_correlation =
      LaggedCorrelation(s.nearend, out, start, end, static_cast<size_t>(max_lag_s * s.rate));
  return f;
}

}  // namespace echo_scenes
}  // namespace webrtcimported
