/*
 * Watches changes of some parameters and emits changes of others, with each value mapped through
 * an interpolating curve. The table links an input parameter index to a list of transforms, each
 * with an output index and a curve, and process writes one output change for every pairing of an
 * incoming point with a transform. readTable and writeTable convert the table from and to JSON.
 * The readers throw on malformed data, and setState catches this and replaces the table only after
 * the whole state has been read.
 */
#include "music_dsp/processors/parameter_change_transform_processor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/core/state_migration_registry.h"
#include "music_dsp/core/state_transforms.h"
#include "music_dsp/core/version.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using Table = ParameterChangeTransformProcessor::TransformTable;

// The elements of a list, or of an object in ascending key order; any other
// value is not a list.
std::vector<const nlohmann::json*> listElements(const nlohmann::json& list, const char* what) {
  if (!list.is_array() && !list.is_object()) {
    throw std::invalid_argument(std::string("ParameterChangeTransform: ") + what +
                                " is not a list");
  }
  // The pointers refer into the given JSON value, so they are valid only while it lives and is not
  // modified.
  std::vector<const nlohmann::json*> elements;
  // Object keys are compared as text, so the elements of "1", "2" and "10" come out in the order
  // "1", "10", "2".
  for (const auto& element : list) elements.push_back(&element);
  return elements;
}

std::int32_t readIndex(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = object.at(key);
  if (!value.is_number()) {
    throw std::invalid_argument(std::string("ParameterChangeTransform: ") + key +
                                " is not a number");
  }
  const double index = value.get<double>();
  // The number is read as a double, so 3.0 is accepted as 3 and 3.5 is refused. Both limits are
  // exact in a double, and the negated test also refuses NaN. Negative indices pass.
  if (!(index >= std::numeric_limits<std::int32_t>::min() &&
        index <= std::numeric_limits<std::int32_t>::max() && std::floor(index) == index)) {
    throw std::invalid_argument(std::string("ParameterChangeTransform: ") + key +
                                " is not a 32-bit integer");
  }
  return static_cast<std::int32_t>(index);
}

DSP::LinearlyInterpolatingMap readCurve(const nlohmann::json& curve) {
  DSP::LinearlyInterpolatingMap::Points points;
  for (const nlohmann::json* point : listElements(curve, "transform_curve")) {
    // Elements after the first two are ignored, so [0, 1, 9] reads as the point (0, 1).
    if (!point->is_array() || point->size() < 2 || !(*point)[0].is_number() ||
        !(*point)[1].is_number()) {
      throw std::invalid_argument("ParameterChangeTransform: a point is not an [x, y] pair");
    }
    // The first point of an x counts.
    points.emplace((*point)[0].get<double>(), (*point)[1].get<double>());
  }
  return DSP::LinearlyInterpolatingMap(std::move(points));
}

Table readTable(const nlohmann::json& transforms) {
  Table table;
  // A null stands for a state without a "transforms" key, which gives an empty table.
  if (transforms.is_null()) return table;
  for (const nlohmann::json* entry : listElements(transforms, "transforms")) {
    if (!entry->is_object()) {
      throw std::invalid_argument("ParameterChangeTransform: an entry is not an object");
    }
    const std::int32_t input = readIndex(*entry, "input_parameter_index");
    std::vector<ParameterChangeTransformProcessor::Transform> list;
    // The key "transforms" occurs at two levels: the outer list has one entry per input parameter,
    // and this inner one has that input's outputs.
    for (const nlohmann::json* transform : listElements(entry->at("transforms"), "transforms")) {
      if (!transform->is_object()) {
        throw std::invalid_argument("ParameterChangeTransform: a transform is not an object");
      }
      list.push_back({readIndex(*transform, "output_parameter_index"),
                      readCurve(transform->at("transform_curve"))});
    }
    // A repeated input index: the first entry counts.
    table.emplace(input, std::move(list));
  }
  return table;
}

nlohmann::json writeTable(const Table& table) {
  // An empty table is written as an empty object instead of an empty array. listElements accepts
  // both, so it reads back as empty.
  if (table.empty()) return nlohmann::json::object();
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& [input, transforms] : table) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& transform : transforms) {
      nlohmann::json curve = nlohmann::json::array();
      // Two numbers in braces become a JSON array, the [x, y] form that readCurve expects.
      for (const auto& [x, y] : transform.transformCurve.getPoints()) curve.push_back({x, y});
      list.push_back({{"output_parameter_index", transform.outputParameterIndex},
                      {"transform_curve", std::move(curve)}});
    }
    entries.push_back({{"input_parameter_index", input}, {"transforms", std::move(list)}});
  }
  return entries;
}

}  // namespace

void ParameterChangeTransformProcessor::process(const Core::Block& input, Core::Block& output) {
  output.audio.clear();
  for (const Core::ParameterValueQueue& queue : input.parameter_changes) {
    const auto watched = table.find(queue.parameter_index);
    // A parameter that is not in the table produces no output, and the incoming changes themselves
    // are not copied across.
    if (watched == table.end()) continue;
    for (const Core::ParameterValueQueue::Point& point : queue.points) {
      for (const Transform& transform : watched->second) {
        const double value = transform.transformCurve.evaluate(static_cast<double>(point.value));
        // The new change keeps the time of the point it came from. If parameter 3 drives 5 and 7,
        // two points for 3 give four changes. The curve's result is not clamped here.
        output.parameter_changes.addParameterChange(
            {transform.outputParameterIndex, point.time, static_cast<float>(value)});
      }
    }
  }
}

// Finds one more than the highest parameter index in use, counting the processor's own parameters
// and both sides of the table. With no parameters of its own and a table from 3 to 7, the answer
// is 8.
std::int32_t ParameterChangeTransformProcessor::getParameterIndexLimit() {
  std::int64_t limit = static_cast<std::int64_t>(parameters.size());
  for (const auto& [input, transforms] : table) {
    // The sum is made in 64 bits because adding 1 to the largest 32-bit index would overflow; the
    // return below caps the result.
    limit = std::max<std::int64_t>(limit, static_cast<std::int64_t>(input) + 1);
    for (const Transform& transform : transforms) {
      limit = std::max<std::int64_t>(limit,
                                     static_cast<std::int64_t>(transform.outputParameterIndex) + 1);
    }
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(limit, INT32_MAX));
}

std::vector<std::uint8_t> ParameterChangeTransformProcessor::getState() {
  const nlohmann::json state = {{"transforms", writeTable(table)},
                                {"version", Version::getVersionString()}};
  const std::string text = dumpJson(state);
  return {text.begin(), text.end()};
}

bool ParameterChangeTransformProcessor::setState(std::vector<std::uint8_t> state) {
  try {
    const nlohmann::json parsed = parseJson(state);
    StateMigrationRegistry migrations;
    migrations.addMigration("13.0.0", Core::StateTransforms::updateNonParametersFormatToV13());
    // The migrations work on text, so the parsed state is written out, migrated and parsed again.
    const nlohmann::json migrated = parseJsonText(migrations.migrate(dumpJson(parsed)));
    if (!migrated.is_object()) return false;
    // The table is built in a local first, so an exception from a bad entry leaves the current
    // table in use.
    Table read = readTable(migrated.value("transforms", nlohmann::json()));
    table = std::move(read);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
