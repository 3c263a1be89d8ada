/*
 * Turns JSON descriptions into nodes. The entry points for text, files and resources all end in
 * NodeFactory::buildNode, which migrates the description and chooses a builder by its node_type.
 * Containers call buildNode again for each inner node, so nesting can go to any depth, and the
 * same resource loader is passed all the way down to the processors. Malformed input, a missing
 * field or an unknown name is reported by an exception, not replaced by a default.
 */
#include "music_dsp/graph/node_factory.h"

#include <stdexcept>
#include <utility>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/core/state_migration_registry.h"
#include "music_dsp/core/state_transforms.h"
#include "music_dsp/core/version.h"
#include "music_dsp/file/file_readers.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/graph/graph_builder.h"
#include "music_dsp/graph/processor_node.h"
#include "music_dsp/processors/i_processor.h"
#include "music_dsp/processors/parameters.h"
#include "music_dsp/processors/processor_factory.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace {

using Loader = std::shared_ptr<File::IResourceLoader>;

// A container's port tables are sized by the largest exposed index, so an
// index from a description is bounded before it reaches the builder.
constexpr std::int32_t kMaxExposedPortIndex = 1023;

// Must throw for unknown text: GraphBuilder::withConnection returns quietly for a type it does not
// handle, so a bad value would otherwise lose the connection.
PortType readPortType(const nlohmann::json& object) {
  const std::string type = object.at("port_type").get<std::string>();
  if (type == "audio") return PortType::Audio;
  if (type == "midi") return PortType::Midi;
  if (type == "parameter_change") return PortType::ParameterChange;
  throw std::runtime_error("NodeFactory::build: unknown port_type");
}

PortDirection readPortDirection(const nlohmann::json& object) {
  const std::string direction = object.at("port_direction").get<std::string>();
  if (direction == "input") return PortDirection::Input;
  if (direction == "output") return PortDirection::Output;
  throw std::runtime_error("NodeFactory::build: unknown port_direction");
}

std::vector<std::uint8_t> toBytes(const std::string& text) { return {text.begin(), text.end()}; }

std::shared_ptr<INode> buildProcessorNode(const nlohmann::json& description, const Loader& loader) {
  // The processor factory takes its state as bytes, so the embedded object is turned back into
  // text.
  const std::string state = dumpJson(description.at("processor_state"));
  const std::string name = description.at("processor_name").get<std::string>();
  auto processor = Processors::ProcessorFactory::build(name, toBytes(state), loader);
  // A typo in a name or a choice text reads as before, but not in silence.
  const nlohmann::json& processorState = description.at("processor_state");
  // The warning is skipped when the state has no parameters object to compare; the processor is
  // built either way.
  if (processorState.is_object() && processorState.contains("parameters")) {
    Processors::warnAboutUnknownSettings(name, processor->getParameters(),
                                         processorState.at("parameters"));
  }
  const auto& ports = description.at("ports");
  const auto outputs = ports.at("output_audio_channels").get<ProcessorNode::PortLayout>();
  const auto inputs = ports.at("input_audio_channels").get<ProcessorNode::PortLayout>();
  auto node = std::make_shared<ProcessorNode>(std::move(processor), inputs, outputs);
  // A processor node may be the outermost node, with no GraphBuilder to name it, so the id is set
  // here as well.
  node->setId(description.at("node_id").get<std::string>());
  return node;
}

// Follows the order GraphBuilder needs: all nodes first, since connections and ports look their
// nodes up by id. Reading each list as array_t makes a value that is not an array throw; plain
// iteration would also accept an object.
std::shared_ptr<INode> buildContainer(const nlohmann::json& description, const Loader& loader) {
  GraphBuilder builder;
  for (const auto& element : description.at("nodes").get_ref<const nlohmann::json::array_t&>()) {
    // Each element is migrated on its own, so each must carry its own version field.
    auto node = NodeFactory::buildNode(element, loader);
    builder.insertNode(element.at("node_id").get<std::string>(), std::move(node));
  }
  for (const auto& c : description.at("connections").get_ref<const nlohmann::json::array_t&>()) {
    const auto upstreamPort = c.at("upstream_port_index").get<std::int32_t>();
    const auto upstreamId = c.at("upstream_node_id").get<std::string>();
    const auto downstreamPort = c.at("downstream_port_index").get<std::int32_t>();
    const auto downstreamId = c.at("downstream_node_id").get<std::string>();
    // withConnection takes the downstream end first, the reverse of how a connection is usually
    // read. Swapped pairs would still compile and would turn the connection around.
    builder.withConnection(readPortType(c), {downstreamId, downstreamPort},
                           {upstreamId, upstreamPort});
  }
  for (const auto& p : description.at("ports").get_ref<const nlohmann::json::array_t&>()) {
    const auto internalPort = p.at("internal_node_port_index").get<std::int32_t>();
    const auto internalId = p.at("internal_node_id").get<std::string>();
    const auto index = p.at("port_index").get<std::int32_t>();
    // Only the upper bound is tested here, as withPort rejects negative values. Index 1023 passes
    // and gives a table of 1024 entries; 1024 throws.
    if (index > kMaxExposedPortIndex) {
      throw std::out_of_range("NodeFactory::build: port_index " + std::to_string(index) +
                              " is above " + std::to_string(kMaxExposedPortIndex));
    }
    const PortType type = readPortType(p);
    builder.withPort(readPortDirection(p), type, index, {internalId, internalPort});
  }
  return builder.build();
}

// The file and resource entry points check the text themselves.
std::vector<std::uint8_t> checkedJsonText(const std::string& text) {
  try {
    // The parsed value is dropped; just the failure matters, so that the message can include the
    // text. The bytes are parsed again when the node is built.
    parseJsonText(text);
  } catch (const std::exception&) {
    throw std::runtime_error("Unable to build node from file. Malformed JSON: " + text);
  }
  return toBytes(text);
}

}  // namespace

namespace NodeFactory {

// Brings a description up to the current format before any other field is read. The operation text
// opens the error message, so the user sees which call refused the state.
nlohmann::json migrateDescription(const nlohmann::json& description,
                                  const std::string& operation) {
  const auto version = Version::parse(description.at("version").get<std::string>());
  // Only the major number is compared, so a state from a newer minor version of the same major is
  // accepted. The test comes first because migration steps lead forward from older formats.
  if (version.major > Version::getMajorVersion()) {
    throw std::runtime_error(operation + " state was made with a newer major version (" +
                             std::to_string(version.major) + "." + std::to_string(version.minor) +
                             "." + std::to_string(version.patch) +
                             ") than this build of Music DSP (" + Version::getVersionString() +
                             "). Please update Music DSP in order to build a node from this state.");
  }
  StateMigrationRegistry migrations;
  migrations.addMigration("13.0.0", Core::StateTransforms::updateNonParametersFormatToV13());
  // A step that fails yields no text, which then fails to parse.
  return parseJsonText(migrations.migrate(dumpJson(description)));
}

std::shared_ptr<INode> buildNode(const nlohmann::json& description, Loader resourceLoader) {
  // The type is read from the migrated copy, not from the caller's description, which stays
  // unchanged.
  const auto migrated = migrateDescription(description, "NodeFactory::buildNode:");
  const std::string type = migrated.at("node_type").get<std::string>();
  if (type == "processor_node") return buildProcessorNode(migrated, resourceLoader);
  if (type == "graph_container_node") return buildContainer(migrated, resourceLoader);
  throw std::runtime_error("NodeFactory::build: unknown node_type");
}

}  // namespace NodeFactory

// Accepts any node type despite its name: a processor_node description gives a single
// ProcessorNode.
std::shared_ptr<INode> buildGraphFromJson(const std::vector<std::uint8_t>& json,
                                          std::vector<std::string> searchPaths) {
  return buildNodeFromJsonText(json, File::createSharedLocalFileLoader(std::move(searchPaths)));
}

std::shared_ptr<INode> buildNodeFromJsonText(const std::vector<std::uint8_t>& json,
                                             Loader resourceLoader) {
  return NodeFactory::buildNode(parseJson(json), std::move(resourceLoader));
}

std::shared_ptr<INode> buildNodeFromJsonFile(const std::string& path, Loader resourceLoader) {
  // The file is read and checked before the loader is used. The loader serves resources named
  // inside the description, not the file itself.
  return buildNodeFromJsonText(checkedJsonText(File::readFileToString(path)),
                               std::move(resourceLoader));
}

std::shared_ptr<INode> buildNodeFromJsonFile(const std::string& path,
                                             std::vector<std::string> searchPaths) {
  return buildNodeFromJsonFile(path, File::createSharedLocalFileLoader(std::move(searchPaths)));
}

std::shared_ptr<INode> buildNodeFromJsonResource(const std::string& uri, Loader resourceLoader) {
  // Checked because this function calls the loader itself, to fetch the description.
  if (!resourceLoader) {
    throw std::invalid_argument("buildNodeFromJsonResource: no resource loader for `" + uri + "`");
  }
  const auto resource = resourceLoader->load(uri);
  const auto data = resource->getData();
  // The loader that fetched the description goes on to serve its processors. Moving it in this
  // call is fine, since the other argument uses just data.
  return buildNodeFromJsonText(checkedJsonText(std::string(data.begin(), data.end())),
                               std::move(resourceLoader));
}

std::shared_ptr<INode> buildNodeFromJsonResource(const std::string& uri,
                                                 std::vector<std::string> searchPaths) {
  return buildNodeFromJsonResource(uri, File::createSharedLocalFileLoader(std::move(searchPaths)));
}

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
