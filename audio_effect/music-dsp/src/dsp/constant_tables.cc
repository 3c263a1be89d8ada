/*
 * Holds the fixed data of the DSP code: low-pass filter designs, a reverb network's delays and
 * matrix, note and sine tables, and default envelopes. Much of it is built by functions when the
 * program starts. Objects within this source are initialized in order of definition, so a table
 * must stand above those built from it. Initializers in other sources have no such order guarantee
 * and should not read these tables.
 */
#include "music_dsp/dsp/constant_tables.h"

#include <cmath>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

// Rows of b0 b1 b2 a0 a1 a2 per section.
using SectionTable = std::vector<std::array<float, 6>>;

// Splits each row into numerator and denominator. The overall gain is kept apart from the
// sections, so a filter run from the sections alone would be wrongly scaled.
EllipticLowPassDesign makeDesign(const SectionTable& sections, float gain, int order, float edge,
                                 float ripple, float attenuation) {
  EllipticLowPassDesign design;
  for (const auto& s : sections) {
    design.numerators.push_back({s[0], s[1], s[2]});
    design.denominators.push_back({s[3], s[4], s[5]});
  }
  design.gain = gain;
  design.order = order;
  design.passbandEdge = edge;
  design.passbandRippleDb = ripple;
  design.stopbandAttenuationDb = attenuation;
  return design;
}

// True gives 1, 0, 1, 0 and so on; false gives the complement, so the two patterns together cover
// each line once.
std::vector<float> alternating(bool evenLines) {
  std::vector<float> gains(kReverbLines);
  for (int i = 0; i < kReverbLines; ++i) gains[i] = ((i % 2 == 0) == evenLines) ? 1.0f : 0.0f;
  return gains;
}

}  // namespace

// Six second-order sections make order 12. Ripple is stored as a positive dB figure and
// attenuation as a negative one.
const EllipticLowPassDesign antiAliasingDesignX8 = makeDesign(
    {{1, -0.330912083f, 1, 1, -1.69698846f, 0.729077101f},
     {1, -1.62029135f, 1, 1, -1.74976599f, 0.82614392f},
     {1, -1.78146029f, 1, 1, -1.79894614f, 0.916528821f},
     {1, -1.82269442f, 1, 1, -1.82563078f, 0.965382338f},
     {1, -1.83601987f, 0.99999994f, 1, -1.83777368f, 0.987031043f},
     {1, -1.8402189f, 1, 1, -1.84396827f, 0.996716917f}},
    0.00141069933f, 12, 0.125f, 0.1f, -60.0f);

// The first row has zero b2 and a2, so it is a first-order section; with five second-order ones
// the order is 1 + 10 = 11.
const EllipticLowPassDesign antiAliasingDesignX16 = makeDesign(
    {{1, 1, 0, 1, -0.943061113f, 0},
     {1, -1.73850834f, 1, 1, -1.8975215f, 0.906768501f},
     {1, -1.90924454f, 1, 1, -1.91999435f, 0.941099167f},
     {1, -1.94102645f, 1, 1, -1.93785298f, 0.968803048f},
     {1, -1.95082188f, 1, 1, -1.95117772f, 0.987362444f},
     {1, -1.95400023f, 1, 1, -1.95700622f, 0.995660841f}},
    7.59065806e-05f, 11, 0.0625f, 0.25f, -80.0f);

// Order 9: the sixth, identity section is never run.
const EllipticLowPassDesign antiAliasingDesignX32 = makeDesign(
    {{1, 1, 0, 1, -0.976301432f, 0},
     {1, -1.93966377f, 1, 1, -1.95871806f, 0.960783362f},
     {1, -1.97938335f, 1, 1, -1.97129941f, 0.976271331f},
     {1, -1.98634362f, 1, 1, -1.98157394f, 0.988708258f},
     {1, -1.98821151f, 1, 1, -1.98855937f, 0.996754527f},
     {1, 0, 0, 1, 0, 0}},
    3.56025121e-05f, 9, 0.02875f, 0.5f, -80.0f);

// Twelve different primes, so no two lengths share a factor: loops of 2027 and 2153 first line up
// again after 4364131 steps. The count must match the rows and columns of the matrix below.
const std::vector<int> reverbDelayLengths = {2027, 2153, 2293, 2437, 2593, 2767,
                                             2939, 3121, 3329, 3541, 3769, 4013};

// The squares of the first row sum to about 1, and its product with the second row is about 0, as
// in an orthogonal matrix, which mixes signals without adding or losing energy. Changing a single
// entry breaks that balance and can make the feedback grow or fade.
const std::vector<std::vector<float>> reverbFeedbackMatrix = {
    {0.7959f, 0.44428f, 0.36474f, -0.17339f, 0.02298f, 0.06723f, -0.02365f, -0.00845f, 0.00349f,
     0.01112f, 0.01572f, 0.0019f},
    {-0.58623f, 0.42943f, 0.66234f, -0.16235f, 0.01215f, 0.07925f, -0.00831f, -0.00222f, 0.01631f,
     0.00514f, 0.0072f, 0.00565f},
    {0.05538f, -0.59778f, 0.24006f, -0.73695f, -0.11187f, 0.14889f, 0.04173f, 0.03136f, 0.03676f,
     -0.00707f, -0.00329f, -0.00681f},
    {0.12088f, -0.48925f, 0.53901f, 0.5162f, 0.42308f, 0.03397f, -0.06975f, -0.03042f, -0.05236f,
     0.00522f, 0.01737f, -0.00264f},
    {-0.05835f, 0.11429f, -0.25912f, -0.12158f, 0.52616f, 0.76387f, -0.19132f, -0.04661f,
     -0.02597f, 0.02601f, 0.03364f, 0.00269f},
    {0.0391f, -0.08285f, 0.11192f, 0.33865f, -0.70054f, 0.60568f, 0.07339f, -0.02683f, 0.01189f,
     0.01769f, 0.01455f, 0.00389f},
    {0.01004f, 0.03378f, -0.01362f, 0.03622f, 0.19796f, 0.11436f, 0.9082f, 0.25907f, 0.22112f,
     -0.02263f, -0.04917f, -0.03498f},
    {0.00701f, -0.01216f, 0.00668f, 0.05423f, -0.01561f, -0.00578f, -0.33358f, 0.55594f, 0.74241f,
     0.15695f, 0.00278f, -0.01934f},
    {-0.00115f, -0.01428f, -0.00667f, -0.00688f, 0.02438f, -0.03562f, 0.09876f, -0.73012f,
     0.49671f, 0.45426f, -0.02277f, 0.03766f},
    {-0.00691f, -0.00487f, -0.00591f, -0.01505f, -0.00797f, -0.01916f, 0.05543f, 0.27761f,
     -0.34239f, 0.79321f, 0.26076f, 0.32356f},
    {0.00035f, -0.00725f, -0.00681f, 0.00164f, 0.00656f, -0.0107f, 0.03026f, -0.08664f, 0.17401f,
     -0.37162f, 0.53407f, 0.73329f},
    {0.00842f, -0.00041f, 0.00955f, 0.00476f, 0.00844f, 0.02584f, -0.03041f, 0.03597f, -0.0225f,
     0.00129f, -0.80117f, 0.59538f}};

// Reads the two reverb tables above, so it must stay below them.
const ReverbNetworkSettings defaultReverbNetworkSettings = {
    alternating(true),  alternating(false),  alternating(true),
    alternating(false), reverbDelayLengths, reverbFeedbackMatrix};

const std::array<double, 128> midiNoteFrequencyTable = [] {
  std::array<double, 128> table{};
  // Note 69 gives 440 Hz and note 81 gives 880. Dividing by 12.0 keeps the fraction that an
  // integer division would drop.
  for (int n = 0; n < 128; ++n) table[n] = 440.0 * std::pow(2.0, (n - 69) / 12.0);
  return table;
}();

const std::array<double, 128> sineTable128 = [] {
  std::array<double, 128> table{};
  // Exactly 1/128, so the table spans one cycle without repeating its start: entry 32 is the peak,
  // and index 128 would be entry 0 again.
  const double step = static_cast<double>(0.0078125f);
  // Pi at float precision, widened to double. A more precise pi would change the entries slightly;
  // entry 64 is therefore about -8.7e-8 rather than nearly exact zero.
  const double pi = static_cast<double>(3.1415927410125732f);
  for (int i = 0; i < 128; ++i) table[i] = std::sin(i * step * 2.0 * pi);
  return table;
}();

const float sqrtTwoPi = std::sqrt(6.2831855f);

// These values are matched to members by position, so reordering the members of the settings type
// changes their meaning.
const SamplerEnvelopeSettings defaultSamplerAmpEnvelope = {
    {0.0f, 600.0f, 1.0f, 0.0f, 50.0f},
    ExponentialSmoothedValue<float, 0>(1.0f), 0.0f, 0.31536f, 0.75f, 0.75f};

const SubSynthEnvelopeSettings defaultSubSynthAmpEnvelope = {
    0.0f, 0.0f, ExponentialSmoothedValue<float, 0>(1.0f), 0.0f,
    ExponentialSmoothedValue<float, 0>(1.0f), 0.0f, 0.31536f, 0.75f, 0.75f};

// Unlike the amp default, the second smoothed value starts at 0 and the last three numbers are 0.
const SubSynthEnvelopeSettings defaultSubSynthModEnvelope = {
    0.0f, 0.0f, ExponentialSmoothedValue<float, 0>(1.0f), 0.0f,
    ExponentialSmoothedValue<float, 0>(0.0f), 0.0f, 0.0f, 0.0f, 0.0f};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
