// The object behind an engine handle: the models one host works with, kept
// by task type. It reads a resource XML that lists model containers, or one
// container as bytes, turns each into a model pack, builds the model its
// XML names through the registry, wires in what it relies on and
// initialises it. Its own parameters carry the list of loaded task types.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/common/param_parser.h"
#include "kivo_engine/src/engine/model_registry.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo {

// Status codes of the engine.
constexpr int kEngineTaskNotLoaded = 310;
constexpr int kEngineNoResource = 311;
constexpr int kEngineXmlError = 312;
constexpr int kEngineUnknownAction = 313;
constexpr int kEngineUnknownContainer = 314;
constexpr int kEngineNoModelCreator = 315;
constexpr int kEngineReliedModelMissing = 450;
constexpr int kEngineNullBuffer = 460;

// The argument of Engine::AlterModel; "get" fills `model`.
struct ModelRequest {
  std::string action;  // "add", "delete" or "get"
  std::string task_type;
  std::string model_path;
  std::shared_ptr<BasicModel> model;
};

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loads the models of the resource XML at `path` whose task types the
  // filter names ("all", or a comma-separated list). A model that fails to
  // load costs a WARNING and the loop goes on; the call then answers the
  // first such failure's status, or 310 when a task type of the filter never
  // reached the engine. The models that loaded stay either way.
  int CreateFromResource(const std::string& path, const std::string& task_types);
  int LoadModelNode(pugi::xml_node node, const std::string& task_type);
  // One container: the model is kept under `task_type`, or under its model
  // XML's task_type when that is empty.
  int CreateFromBuffer(const void* data, uint64_t size, const std::string& task_type,
                       int network_type);
  // The same for a model string already taken out of its container (an
  // empty one is the container that was not recognised: 314).
  int CreateFromModelString(std::string model, const std::string& task_type);
  // Builds, wires, initialises and keeps the model of a model pack; the
  // model is kept even when its Init fails, and Init's status is returned.
  int CreateModel(std::shared_ptr<const std::string> model_text, const std::string& task_type);
  int LoadSubmodels(const SubmodelPack& pack, const std::string& task_type);

  std::shared_ptr<BasicModel> GetModel(const std::string& task_type);
  // Under the engine's mutex.
  int AlterModel(ModelRequest* request);
  ParamParser* GetParamParser() const { return params_.get(); }
  int UpdateTaskTypeList();

  // Adds or replaces one creator on this engine alone.
  void RegisterModel(const std::string& name, ModelCreator creator) {
    model_creators_[name] = std::move(creator);
  }
  bool HasModelCreator(const std::string& name) const { return model_creators_.count(name) != 0; }
  const std::map<std::string, std::shared_ptr<BasicModel>>& models() const { return models_; }
  const std::map<std::string, std::shared_ptr<BasicSubmodel>>& submodels() const {
    return submodels_;
  }
  const std::string& resource_dir() const { return resource_dir_; }

 private:
  void RegisterModels();

  // The model strings, kept by task type while their model is: packs read
  // them in place. Declared first so that they go after the models.
  std::map<std::string, std::shared_ptr<const std::string>> model_texts_;
  std::map<std::string, std::shared_ptr<BasicModel>> models_;
  std::map<std::string, std::shared_ptr<BasicSubmodel>> submodels_;
  std::string resource_dir_;
  std::map<std::string, ModelCreator> model_creators_;
  std::map<std::string, SubmodelCreator> submodel_creators_;
  pugi::xml_document doc_;
  std::shared_ptr<ParamParser> params_;
  std::mutex mutex_;
};

}  // namespace kivo
