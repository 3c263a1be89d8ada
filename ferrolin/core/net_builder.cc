/*
 * Turns the description into layers, reading text and weights side by side: an optional storage
 * line, the counts line, the input lines, then one line per layer. Each layer is found by type,
 * parsed, bound to the weights at the current position, set up and recorded in the graph. The
 * position moves by the bytes each bind reports, so the lines must stand in the order of the
 * records. BuildStep sees that a failing step is reported with its layer and line. At the end the
 * weights must be used up exactly, apart from an optional check value.
 */
#include "ferrolin/core/net_builder.h"

#include <cstring>
#include <string>

#include "ferrolin/core/diag.h"
#include "ferrolin/core/layer_factory.h"
#include "ferrolin/core/text_cursor.h"
#include "ferrolin/layers/data_layer.h"
#include "ferrolin/layers/data_v2_layer.h"

namespace ferrolin {
namespace {

// The storage line's encoding; false when the line is the counts line.
bool StorageMode(const std::string& line, std::int32_t* mode) {
  if (line.empty() || line[0] < 'A' || line[0] > 'F') return false;
  // "F16" selects kNetModeF16 and "F" alone kNetModeF. "C" or "D" without the 16 is still a
  // storage line, but leaves *mode as the caller set it.
  const bool sixteen = line.size() >= 3 && line[1] == '1' && line[2] == '6';
  switch (line[0]) {
    case 'A': *mode = kNetModeFixedPoint; break;
    case 'B': *mode = kNetModePacked12; break;
    case 'C':
    case 'D':
      if (sixteen) *mode = kNetModeHalf;
      break;
    case 'E': *mode = kNetModeHalf; break;
    default: *mode = sixteen ? kNetModeF16 : kNetModeF; break;
  }
  return true;
}

// A description line without its line end, for quoting it in a message.
std::string WithoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// A layer that read weights: what a message about the records names.
struct WeightReader {
  std::string name;
  std::string type;
  // 0 means that no layer has read weights yet, as description lines count from 1.
  std::int32_t line = 0;
};

// The weights must end where the last record (and the check value) ends:
// bytes after it are records no line reads, whether a layer declares fewer
// weights than were exported (a recurrent layer run in one direction) or
// the records were written as 64-bit floats. False after one line naming
// the layer the surplus follows.
bool NoSurplus(std::int64_t held, std::int64_t read, bool check_value,
               const WeightReader& first, const WeightReader& last) {
  // Only too many bytes fail here; a buffer too short for the check value passes and is refused by
  // BuildNet.
  const std::int64_t expected = read + (check_value ? 4 : 0);
  if (held <= expected) return true;
  const auto n = [](std::int64_t v) { return static_cast<long long>(v); };
  if (last.line == 0) {
    Diag(kDiagError,
         "the weights hold %lld bytes, but no layer of the network description reads weights",
         n(held));
    return false;
  }
  const std::string head = "the weights hold " + std::to_string(held) + " bytes, the layers read " +
                           std::to_string(read) + (check_value ? " and the 4-byte check value" : "");
  // A 64-bit float takes twice the room of a 32-bit one, so a surplus equal to what was read hints
  // at that. With 400 bytes read and a check value, 804 bytes held give a surplus of 400 and this
  // message; 800 held give the other.
  if (held - expected == read) {
    Diag(kDiagError,
         "%s: as many bytes again follow the last record, read by layer %s (%s, line %d of the "
         "network description); records written as 64-bit floats (each value must be a 32-bit "
         "float, from the first record on, read by layer %s (%s, line %d)), or a layer whose line "
         "declares fewer weights than were written",
         head.c_str(), last.name.c_str(), last.type.c_str(), last.line, first.name.c_str(),
         first.type.c_str(), first.line);
  } else {
    Diag(kDiagError,
         "%s: %lld bytes follow the last record, read by layer %s (%s, line %d of the network "
         "description); a record no line reads, or a layer whose line declares fewer weights "
         "than were written",
         head.c_str(), n(held - expected), last.name.c_str(), last.type.c_str(), last.line);
  }
  return false;
}

// Needs the entry for index in bottoms, which BuildNet appends before it parses the line. When two
// layers write the same top, the later one becomes its producer.
void Record(NetGraph* graph, std::int32_t index, const LayerNames& names) {
  for (const std::string& top : names.tops) graph->producer_of[top] = index;
  std::vector<std::string>& list = graph->bottoms[static_cast<size_t>(index)];
  list.insert(list.end(), names.bottoms.begin(), names.bottoms.end());
}

}  // namespace

std::string DescriptionLine(std::int32_t line) {
  if (line <= 0) return std::string();
  return " (line " + std::to_string(line) + " of the network description)";
}

BuildStep::BuildStep(std::string type, std::string name, std::int32_t line)
    : type_(std::move(type)), name_(std::move(name)), line_(line), said_(DiagMessagesSaid()) {
  // Drops a note left by earlier work, which would otherwise be blamed on this layer.
  TakeFailureNote();
  outer_suffix_ = SetDiagSuffix(DescriptionLine(line_));
}

BuildStep::~BuildStep() { SetDiagSuffix(std::move(outer_suffix_)); }

bool BuildStep::Ok(Status status, const char* what) {
  const bool ok = status == kOk;
  std::string note = TakeFailureNote();
  // Speaks only if the step failed without a message of its own, so a failure is not reported
  // twice. Without a note either, the text becomes, for instance, "setup failed with status 3".
  if (!ok && DiagMessagesSaid() == said_) {
    if (note.empty()) note = std::string(what) + " failed with status " + std::to_string(status);
    // The message below names the line itself, so the suffix is lifted while it is printed.
    const std::string suffix = SetDiagSuffix(std::string());
    if (line_ > 0) {
      Diag(kDiagError, "Layer %s (%s, line %d of the network description): %s", name_.c_str(),
           type_.c_str(), line_, note.c_str());
    } else {
      Diag(kDiagError, "Layer %s (%s): %s", name_.c_str(), type_.c_str(), note.c_str());
    }
    SetDiagSuffix(suffix);
  }
  // Counts afresh for the next step of the same line: a message from a step that succeeded must
  // not silence a later failure.
  said_ = DiagMessagesSaid();
  return ok;
}

bool BuildNet(NetGraph* graph, const std::string& description, WeightView weights,
              std::vector<std::shared_ptr<Layer>>* layers, const StoreHolder& store,
              const std::vector<std::string>& init_names) {
  TextCursor text(description);
  std::int32_t line_number = 1;
  std::string line = text.ReadLine();
  // Starts from the store's present mode, since StorageMode may accept a line without choosing
  // one.
  std::int32_t mode = store->NetMode();
  if (StorageMode(line, &mode)) {
    store->SetNetMode(mode);
    line = text.ReadLine();
    ++line_number;
  }
  TextCursor counts(line);
  const std::int32_t input_count = counts.ReadInt();
  const std::int32_t layer_count = counts.ReadInt();
  const std::int32_t check = counts.ReadInt();
  if (input_count <= 0 || layer_count <= 0) {
    Diag(kDiagError, "config error!!! %s", line.c_str());
    return false;
  }
  // Summed in 64 bits, as two large 32-bit counts could overflow.
  const std::int64_t total = static_cast<std::int64_t>(input_count) + layer_count;
  // The lists grow line by line: a count far beyond the lines the text holds
  // then fails at the first missing line instead of reserving room for it.
  layers->clear();
  graph->layer_types.clear();
  graph->layer_lines.clear();
  graph->bottoms.clear();
  graph->init_names = init_names;
  graph->index_of.clear();
  graph->producer_of.clear();
  graph->input_count = static_cast<std::uint32_t>(input_count);
  std::int64_t id = -1;

  for (std::int32_t i = 0; i < input_count; ++i) {
    line = text.ReadLine();
    ++line_number;
    if (line.empty()) {
      // The text ended before its inputs: a count far beyond the lines.
      Diag(kDiagError, "config error!!! input line %d missing%s", i,
           DescriptionLine(line_number).c_str());
      return false;
    }
    TextCursor words(line);
    const std::string first = words.ReadWord();
    const bool v2 = first == "DataV2";
    const std::string input_type = v2 ? "DataV2" : "Data";
    const std::string input_name = v2 ? words.ReadWord() : first;
    BuildStep step(input_type, input_name, line_number);
    std::shared_ptr<DataLayer> input;
    if (v2) {
      const std::string& name = input_name;
      graph->layer_names.push_back(name);
      graph->index_of[name] = i;
      input = std::make_shared<DataV2Layer>();
    } else {
      // A single plain input is entered as "data" further down, whatever its line calls it; only
      // one of several keeps its first word as its name.
      if (input_count > 1) {
        graph->layer_names.push_back(first);
        graph->index_of[first] = i;
      }
      input = std::make_shared<DataLayer>();
    }
    layers->push_back(input);
    graph->layer_types.push_back(input_type);
    graph->layer_lines.push_back(line_number);
    graph->bottoms.emplace_back();
    input->ParseParam(line);
    if (!step.Ok(input->Setup(store), "setup")) return false;
    if (first != "DataV2" && input_count == 1) {
      graph->producer_of["data"] = 0;
      graph->layer_names.push_back("data");
    }
    input->SetId(++id);
  }

  std::int64_t position = 0;
  std::int64_t offset = 0;
  WeightReader first_reader, last_reader;
  for (std::int64_t j = input_count; j < total; ++j) {
    const auto index = static_cast<std::int32_t>(j);
    line = text.ReadLine();
    ++line_number;
    TextCursor words(line);
    const std::string type = words.ReadWord();
    const std::string name = words.ReadWord();
    graph->layer_names.push_back(name);
    // For a repeated name the later layer replaces the earlier one in this index.
    graph->index_of[name] = index;
    std::int64_t consumed = 0;
    const LayerEntry* entry = FindLayerEntry(type);
    if (entry == nullptr || entry->create == nullptr) {
      Diag(kDiagError, "Layer not implemented %s%s", WithoutLineEnd(line).c_str(),
           DescriptionLine(line_number).c_str());
      return false;
    }
    std::shared_ptr<Layer> layer = entry->create();
    layers->push_back(layer);
    graph->layer_types.push_back(type);
    graph->layer_lines.push_back(line_number);
    graph->bottoms.emplace_back();
    BuildStep step(type, name, line_number);
    if (!step.Ok(entry->parse(*layer, line, store), "reading the line")) return false;
    // A parsed line may call for a different layer. It must take the place of the first in the
    // list, and its entry must be used from here on, because bind and names belong to the layer
    // they are given.
    if (entry->replace != nullptr) {
      Status status = kOk;
      LayerReplacement replacement = entry->replace(*layer, line, store, &status);
      if (!step.Ok(status, "reading the line")) return false;
      if (replacement.layer != nullptr && replacement.entry != nullptr) {
        layer = replacement.layer;
        layers->back() = layer;
        entry = replacement.entry;
      }
    }
    // The view runs to the end of the weights because the layer's share is known only once bind
    // has set consumed. The check after it keeps position within the buffer for the next subspan.
    const BindArgs args{store, weights.subspan(static_cast<size_t>(position)), &consumed};
    if (!step.Ok(entry->bind(*layer, args), "binding and reading the weights")) return false;
    // Compared with the bytes left: of 1000 bytes with position at 900, a layer may take 100 but
    // not 101.
    if (consumed < 0 || consumed > static_cast<std::int64_t>(weights.size()) - position) {
      Diag(kDiagError, "%s reads past the end of the weights", name.c_str());
      return false;
    }
    // Layers without weights are passed over, so a surplus message names the layer whose record
    // really came last.
    if (consumed > 0) {
      last_reader = {name, type, line_number};
      if (first_reader.line == 0) first_reader = last_reader;
    }
    if (!step.Ok(layer->Setup(store), "setup")) return false;
    Record(graph, index, entry->names(*layer));
    position += consumed;
    layer->SetId(++id);
    // The offset is where this layer's own bytes begin, so it is set before consumed is added:
    // layers reading 400 and 100 bytes get 0 and 400.
    layer->SetWeightOffset(static_cast<std::int32_t>(offset));
    offset += consumed;
  }

  graph->weight_bytes = static_cast<std::uint32_t>(position);
  graph->layers = *layers;
  // Comes before the check value is compared: with surplus bytes, the four at position would
  // likely belong to a record, and only the vaguer mismatch would be reported.
  if (!NoSurplus(static_cast<std::int64_t>(weights.size()), position, check != 0, first_reader,
                 last_reader)) {
    return false;
  }
  if (check != 0) {
    std::int32_t stored = 0;
    const bool inside = static_cast<std::int64_t>(weights.size()) - position >= 4;
    // Copied rather than read through a pointer, since position need not be a multiple of 4.
    if (inside) std::memcpy(&stored, weights.data() + position, sizeof(stored));
    if (!inside || stored != check) {
      Diag(kDiagError, "weight not match net !!!");
      return false;
    }
  }
  return true;
}

}  // namespace ferrolin
