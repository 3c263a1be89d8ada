// Writes docs/processors.md: every processor a graph can name, with each
// parameter's index, name, type, unit, range, default, scaling and choice
// texts, read from the parameter lists the processors build for
// themselves. CI runs it and compares the result with the checked-in file.
//
//   processor_docs <output.md>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kivo_interface/src/capi/ae_compressor.h"
#include "music_dsp/processors/parameter.h"
#include "music_dsp/processors/processor_factory.h"

namespace {

namespace Processors = Quillmar::MusicDSP::Processors;
using Processors::Parameter;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

bool near(double a, double b, double range) { return std::fabs(a - b) <= 1e-4 * range + 1e-9; }

// The curve named from where it puts the normalised values 0.25 and 0.5.
std::string scalingOf(const Parameter& p) {
  const double min = p.getMin();
  const double max = p.getMax();
  const double range = std::fabs(max - min);
  if (range == 0.0) return "none";
  const double quarter = p.normalisedToPlain(0.25f);
  const double half = p.normalisedToPlain(0.5f);
  if (near(half, min + 0.5 * (max - min), range) &&
      near(quarter, min + 0.25 * (max - min), range)) {
    return "linear";
  }
  if (min * max > 0.0 && near(half, min * std::sqrt(max / min), range) &&
      near(quarter, min * std::pow(max / min, 0.25), range)) {
    return "logarithmic";
  }
  const double fraction = (half - min) / (max - min);
  if (fraction > 0.0 && fraction < 1.0) {
    const double power = std::log(fraction) / std::log(0.5);
    if (near(quarter, min + (max - min) * std::pow(0.25, power), range)) {
      return "power " + number(std::round(power * 1000.0) / 1000.0);
    }
  }
  return "custom";
}

const char* typeName(Parameter::Type type) {
  switch (type) {
    case Parameter::Type::Float:
      return "float";
    case Parameter::Type::Int:
      return "int";
    case Parameter::Type::Bool:
      return "bool";
    case Parameter::Type::Choice:
      return "choice";
  }
  return "?";
}

std::string choiceText(const Parameter& p, int choice) {
  return p.normalisedValueToText(p.plainToNormalised(static_cast<float>(choice)));
}

// One table row: | index | name | type | unit | range | default | scaling |.
std::string row(const Parameter& p) {
  std::ostringstream line;
  line << "| " << p.getIndex() << " | " << p.getName() << " | " << typeName(p.getType()) << " | "
       << p.getUnit() << " | ";
  switch (p.getType()) {
    case Parameter::Type::Float:
      line << number(p.getMin()) << " to " << number(p.getMax()) << " | "
           << number(p.getDefaultValue()) << " | " << scalingOf(p);
      break;
    case Parameter::Type::Int:
      line << Parameter::plainToInt(p.getMin()) << " to " << Parameter::plainToInt(p.getMax())
           << " | " << Parameter::plainToInt(p.getDefaultValue()) << " | linear";
      break;
    case Parameter::Type::Bool:
      line << "false, true | " << (p.getDefaultValue() >= 0.5f ? "true" : "false") << " | ";
      break;
    case Parameter::Type::Choice: {
      const int count = Parameter::plainToInt(p.getMax()) + 1;
      for (int i = 0; i < count; ++i)
        line << (i == 0 ? "" : ", ") << "\"" << choiceText(p, i) << "\"";
      line << " | \"" << choiceText(p, Parameter::plainToInt(p.getDefaultValue())) << "\" | ";
      break;
    }
  }
  line << " |";
  return line.str();
}

std::shared_ptr<Processors::IProcessor> build(const std::string& name) {
  if (name == "AECompressor") return std::make_shared<AECompressor>();
  return Processors::ProcessorFactory::build(name, std::vector<std::string>{});
}

// What a processor's parameter table does not say, one line of text each.
struct Note {
  const char* processor;
  const char* text;
};
const Note kNotes[] = {
    {"Echo",
     "\"Tap 1 Delay Time\" and \"Tap 2 Delay Time\" are fractions, not seconds: with\n"
     "\"Sync\" off the tap's delay is the value times 5 s (0.001 gives 5 ms, 1 gives\n"
     "5 s) at every sample rate; with \"Sync\" on, the value times 16 picks one of 16\n"
     "note values at the host's tempo (a delay longer than 5 s is held at 5 s).\n"},
    {"Limiter",
     "A sample-peak limiter: it keeps every output sample at \"Ceiling dB\" or below\n"
     "(to within 0.05 dB), but the signal between samples may peak above it (its true\n"
     "peak can be a few dB over the ceiling on loud, bright material); for a true-peak\n"
     "limit, set the ceiling lower.\n"},
    {"PitchCorrection",
     "Its processor state needs \"num_input_channels\" (an integer from 1 to 32) beside\n"
     "\"parameters\"; a state without it is refused.\n"
     "\n"
     "Its analysis frame (2048 samples), hop (256) and latency (5120 samples) are fixed\n"
     "in samples, so at lower rates it waits longer and a step of the sung pitch takes\n"
     "longer to land (within 5 cents of the new note, after the output's delay), and a\n"
     "vibrato is flattened less (at 16 kHz, Retune Speed 1 still leaves about 12 cents\n"
     "of a +-40 cent vibrato, 3 at 44.1 kHz). Measured:\n"
     "\n"
     "| rate | latency | a step lands at Retune Speed 0 / 1 |\n"
     "|---|---|---|\n"
     "| 16 kHz | 320 ms | 118 / 82 ms |\n"
     "| 22.05 kHz | 232 ms | 80 / 57 ms |\n"
     "| 32 kHz | 160 ms | 60 / 43 ms |\n"
     "| 44.1 kHz | 116 ms | 51 / 36 ms |\n"
     "| 48 kHz | 107 ms | 41 / 29 ms |\n"},
};

void writeProcessor(std::ostream& out, const std::string& name) {
  out << "\n## " << name << "\n\n";
  for (const Note& note : kNotes) {
    if (name == note.processor) out << note.text << "\n";
  }
  std::shared_ptr<Processors::IProcessor> processor;
  try {
    processor = build(name);
  } catch (const std::exception& e) {
    out << "Not built without settings: " << e.what() << "\n";
    return;
  }
  if (processor == nullptr || processor->getParameters().empty()) {
    out << "No parameters.\n";
    return;
  }
  out << "| index | name | type | unit | range (choice texts) | default | scaling |\n"
      << "|---|---|---|---|---|---|---|\n";
  for (const Parameter& parameter : processor->getParameters()) out << row(parameter) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: processor_docs <output.md>\n";
    return 2;
  }
  std::ostringstream out;
  out << "# Processor parameters\n\n"
         "Generated by `processor_docs` (kivo_interface/tools) from the parameter\n"
         "lists the processors build; do not edit by hand. `scripts/test.sh`\n"
         "regenerates it and fails when it differs.\n\n"
         "Every processor that a graph description's `processor_name` can name, and\n"
         "\"AECompressor\", which only identify 113 builds. Parameter changes (properties\n"
         "1004 and 1005) address a parameter by its index; processor states and\n"
         "property 1001 by its name. A normalised value 0 to 1 maps onto the range\n"
         "through the scaling: linear, logarithmic (equal ratios per step) or power p\n"
         "(min + (max - min) x normalised^p). Bool and choice parameters take their\n"
         "texts in a processor state: `true`/`false`, and one of the choice texts.\n";
  std::vector<std::string> names = Processors::ProcessorFactory::names();
  names.emplace_back("AECompressor");
  for (const std::string& name : names) writeProcessor(out, name);
  std::ofstream file(argv[1], std::ios::binary);
  file << out.str();
  if (!file) {
    std::cerr << "processor_docs: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
