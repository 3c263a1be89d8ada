// Builds live node trees from graph description JSON: processor nodes
// through the processor factory, containers through the graph builder,
// nested to any depth the JSON reader accepts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "music_dsp/file/i_resource_loader.h"
#include "music_dsp/graph/i_node.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

namespace NodeFactory {

// One node from a parsed description, recursively for containers. Every
// key the reader needs is required: a missing one is the JSON library's
// out_of_range error, a value of the wrong type its type error. A newer
// major version, an unknown node_type, port_type or port_direction throw
// std::runtime_error; the builder's and the processor factory's errors pass
// through.
std::shared_ptr<INode> buildNode(const nlohmann::json& description,
                                 std::shared_ptr<File::IResourceLoader> resourceLoader);

// The description as it reads after the version check and the value
// conversion that every description passes; `operation` starts the newer
// version message.
nlohmann::json migrateDescription(const nlohmann::json& description, const std::string& operation);

}  // namespace NodeFactory

// Text that is not JSON, or nests deeper than the JSON reader allows, throws
// the JSON library's parse error.
std::shared_ptr<INode> buildGraphFromJson(const std::vector<std::uint8_t>& json,
                                          std::vector<std::string> searchPaths);
std::shared_ptr<INode> buildNodeFromJsonText(const std::vector<std::uint8_t>& json,
                                             std::shared_ptr<File::IResourceLoader> resourceLoader);
// A text that is not JSON throws std::runtime_error "Unable to build node
// from file. Malformed JSON: " and the text.
std::shared_ptr<INode> buildNodeFromJsonFile(const std::string& path,
                                             std::shared_ptr<File::IResourceLoader> resourceLoader);
std::shared_ptr<INode> buildNodeFromJsonFile(const std::string& path,
                                             std::vector<std::string> searchPaths);
std::shared_ptr<INode> buildNodeFromJsonResource(
    const std::string& uri, std::shared_ptr<File::IResourceLoader> resourceLoader);
std::shared_ptr<INode> buildNodeFromJsonResource(const std::string& uri,
                                                 std::vector<std::string> searchPaths);

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
