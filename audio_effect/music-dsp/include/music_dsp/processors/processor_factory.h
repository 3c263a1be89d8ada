// Makes processors by their registry name: plain, from a saved state, or
// from build settings for processors that need values at construction. The
// one place that maps names to processor classes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/file/i_resource_loader.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

// The names whose build-settings path has steps of its own.
bool processorNeedsBuildSettings(const std::string& name);

namespace ProcessorFactory {

// Every name the plain build forms accept, in registry order.
std::vector<std::string> names();

// An unregistered name throws std::invalid_argument "ProcessorFactory::build:
// no processor exists with name `<name>`". The search-folder forms make a
// local file loader over the folders.
std::shared_ptr<IProcessor> build(std::string name,
                                  std::shared_ptr<File::IResourceLoader> resourceLoader);
std::shared_ptr<IProcessor> build(std::string name, std::vector<std::string> searchPaths);

// By name, then given the state; a state the processor refuses throws
// std::invalid_argument naming the processor.
std::shared_ptr<IProcessor> build(std::string name, std::vector<std::uint8_t> state,
                                  std::shared_ptr<File::IResourceLoader> resourceLoader);
std::shared_ptr<IProcessor> build(std::string name, std::vector<std::uint8_t> state,
                                  std::vector<std::string> searchPaths);

// Build settings: a JSON object text ("" counts as {}), whose "parameters"
// object is applied after construction. Some names yield an empty pointer.
// Parse and type errors are the JSON library's.
std::shared_ptr<IProcessor> build(std::string name, std::string settings,
                                  std::shared_ptr<File::IResourceLoader> resourceLoader);
std::shared_ptr<IProcessor> build(std::string name, std::string settings,
                                  std::vector<std::string> searchPaths);

}  // namespace ProcessorFactory
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
