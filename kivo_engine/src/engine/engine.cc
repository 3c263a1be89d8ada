/*
 * Turns model containers into initialised models kept by task type. CreateFromResource walks a
 * resource XML and hands the wanted entries to LoadModelNode, while CreateFromBuffer and the "add"
 * of AlterModel go through CreateFromModelString. Both paths meet in CreateModel, which picks a
 * creator by the XML's model key, gathers relied models and submodels, runs Init and stores the
 * result. The maps of models, submodels and texts are keyed by task type, alone or as the first
 * part of a joined key. A relied model must be loaded before the model that names it. The task
 * type list in params_ is rebuilt after each change to models_.
 */
#include "kivo_engine/src/engine/engine.h"

#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "kivo_engine/src/common/file_text_helpers.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/model_container.h"
#include "kivo_engine/src/decoder/basic_decoder.h"

namespace kivo {
namespace {

constexpr char kEngineVersion[] = "1.9.0";

// The filter's pieces, cut at every ",": blanks kept, a trailing comma adds
// nothing, two commas in a row add an empty piece.
std::vector<std::string> SplitTaskTypes(const std::string& text) {
  // A piece has to equal a task type exactly to select it: "a, b" gives "a" and " b", and the
  // second does not match a model of type "b".
  std::vector<std::string> pieces;
  std::string piece;
  std::istringstream in(text);
  while (std::getline(in, piece, ',')) pieces.push_back(piece);
  return pieces;
}

// load_buffer copies the text into the document, so the text may be a temporary. The parse result
// is handed out as well because callers log its description.
bool LoadXml(pugi::xml_document* doc, const std::string& text, pugi::xml_parse_result* result) {
  *result = doc->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  return static_cast<bool>(*result);
}

}  // namespace

Engine::Engine() {
  KIVO_LOG(kLogInfo) << "KIVO Engine version: " << kEngineVersion << "\n";
  // params_ has to exist before UpdateTaskTypeList runs, which otherwise returns -1 and sets
  // nothing.
  RegisterModels();
  params_ = std::make_shared<ParamParser>();
  params_->LoadDefault();
  // An engine without models lists no task types rather than none at all.
  UpdateTaskTypeList();
}

Engine::~Engine() = default;

int Engine::CreateFromResource(const std::string& path, const std::string& task_types) {
  if (path.empty()) {
    KIVO_LOG(kLogWarning) << "Construct engine without resource.\n";
    return kEngineNoResource;
  }
  // Only a regular file has a length that says what it holds: a folder or a
  // device would be read as a file of any size.
  struct stat status {};
  // A path that stat cannot read is not refused here: it goes on to load_file, whose result
  // describes the error.
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    KIVO_LOG(kLogError) << "Load resource xml " << path << " error: not a regular file.\n";
    return kEngineXmlError;
  }
  const pugi::xml_parse_result result =
      doc_.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    KIVO_LOG(kLogError) << "Load resource xml " << path << " error: " << result.description()
                        << ".\n";
    return kEngineXmlError;
  }
  const pugi::xml_node service = doc_.child("service");
  if (!service) {
    KIVO_LOG(kLogError) << "Resource xml error: node 'service' doesn't exists.";
    return kEngineXmlError;
  }
  // A bare file name lies in the current folder: its models are named from
  // there, not from a folder of the XML's own name.
  resource_dir_ = path.find('/') == std::string::npos ? std::string() : GetParentDir(path);
  const pugi::xml_node models = service.child("models");
  if (!models) {
    KIVO_LOG(kLogError) << "Resource xml error: node 'service/models' doesn't exists.";
    return kEngineXmlError;
  }
  // Only the exact word "all" turns the filter off. An empty text is a filter that wants nothing,
  // so the models are skipped and the call returns 0.
  const bool filtered = task_types != "all";
  const std::vector<std::string> wanted = filtered ? SplitTaskTypes(task_types)
                                                   : std::vector<std::string>{};
  int first_failure = 0;
  // Entries load in document order, and CreateModel looks for relied models only among those
  // already in models_. A relied model therefore has to stand earlier in the XML, or come from an
  // earlier call, and the filter must not leave it out.
  for (pugi::xml_node node = models.first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_element) continue;
    const std::string task_type = node.attribute("task_type").value();
    if (std::string(node.name()) != "model") {
      KIVO_LOG(kLogError) << "Unknown model_node name << " << node.name() << ".\n";
      // Unlike a model that fails to load, an element with another name ends the call at once.
      // Models loaded before it stay.
      return kEngineXmlError;
    }
    if (filtered && std::find(wanted.begin(), wanted.end(), task_type) == wanted.end()) continue;
    const int status = LoadModelNode(node, task_type);
    if (status != 0) {
      KIVO_LOG(kLogWarning) << "Constructing model " << task_type << " FAILED.\n";
      // Reported once the others are loaded: a model that did not load is
      // not a success.
      if (first_failure == 0) first_failure = status;
    }
  }
  // With "all" the list is empty and nothing is checked. For the filter "a,b", if a was kept but
  // its Init failed and b loaded well, a's status is returned below. If b was never kept, 310 is
  // returned instead, whatever status was noted first.
  for (const std::string& task_type : wanted) {
    if (models_.count(task_type) == 0) {
      KIVO_LOG(kLogError) << "Model " << task_type << " not loaded into engine\n";
      return kEngineTaskNotLoaded;
    }
  }
  return first_failure;
}

int Engine::LoadModelNode(pugi::xml_node node, const std::string& task_type) {
  if (!node) {
    KIVO_LOG(kLogWarning) << "Resource xml error: NULL config node pointer.\n";
    return kEngineXmlError;
  }
  const pugi::xml_node model_path = node.child("model_path");
  if (!model_path) {
    KIVO_LOG(kLogWarning) << "Resource xml error: node 'model_path' doesn't exists.";
    return kEngineXmlError;
  }
  // The two parts are joined as they are, with no slash added. For a bare XML name resource_dir_
  // is empty, so "m.bin" stays "m.bin" and is opened from the current folder.
  const std::string path = resource_dir_ + model_path.text().get();
  // Only the presence of the node counts here. CreateModel reads the decoder type itself from the
  // container's own XML.
  if (!node.child("decoder_type")) {
    KIVO_LOG(kLogWarning) << "Resource xml error: node 'decoder_type' doesn't exists.";
    return kEngineXmlError;
  }
  std::string model;
  const int status = ReadModelFile(path, "", kOldModelDecoderFerrolin, &model);
  if (status != 0) return status;
  if (model.empty()) {
    KIVO_LOG(kLogError) << "Can not recognize the model string.\n";
    return kEngineUnknownContainer;
  }
  return CreateModel(std::make_shared<const std::string>(std::move(model)), task_type);
}

int Engine::CreateFromBuffer(const void* data, uint64_t size, const std::string& task_type,
                             int network_type) {
  if (data == nullptr) {
    KIVO_LOG(kLogError) << "Invalid model buffer\n";
    return kEngineNullBuffer;
  }
  // A size past what a signed 64-bit count holds cannot be a real buffer.
  const int64_t length = size > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(size);
  // A size of 5 is passed on as 5, while 2^63, one more than INT64_MAX, is passed on as -1. The
  // result needs no check here, since CreateFromModelString refuses an empty string.
  return CreateFromModelString(ParseModelString(data, length, task_type, network_type), task_type);
}

int Engine::CreateFromModelString(std::string model, const std::string& task_type) {
  if (model.empty()) {
    KIVO_LOG(kLogError) << "Can not recognize the model string.\n";
    return kEngineUnknownContainer;
  }
  // From here on the characters stay at one address: passing the shared pointer to CreateModel and
  // model_texts_ moves the pointer, not the string that packs read in place.
  auto text = std::make_shared<const std::string>(std::move(model));
  const ModelPack pack(*text);
  pugi::xml_parse_result result;
  if (!LoadXml(&doc_, pack.GetFile("model", "xml"), &result)) {
    KIVO_LOG(kLogError) << "Load resource xml error: " << result.description() << ".\n";
    return kEngineXmlError;
  }
  // A task type given by the caller wins over the XML's. Given "x" and an XML that says "y", the
  // model is kept as "x".
  const std::string kept_as =
      task_type.empty() ? doc_.child("model").attribute("task_type").value() : task_type;
  return CreateModel(std::move(text), kept_as);
}

// Each return before Init leaves models_ as it was, so a model already kept under this task type
// survives a load that fails early. Once Init has run, the new model takes its place whatever the
// status.
int Engine::CreateModel(std::shared_ptr<const std::string> model_text,
                        const std::string& task_type) {
  const ModelPack pack(*model_text);
  pugi::xml_document doc;
  pugi::xml_parse_result result;
  if (!LoadXml(&doc, pack.GetFile("model", "xml"), &result)) {
    KIVO_LOG(kLogError) << "Failed to load xml\n";
    return kEngineXmlError;
  }
  const pugi::xml_node root = doc.child("model");
  const std::string key = root.child("model_param").child("model_key").text().get();
  const auto creator = model_creators_.find(key);
  // RegisterModel stores whatever it is given, so a key can be present with an empty creator, and
  // calling that would throw.
  if (creator == model_creators_.end() || !creator->second) {
    KIVO_LOG(kLogError) << "No model creator for \"" << key << "\"\n";
    return kEngineNoModelCreator;
  }
  // A network description without its weights cannot build: refused here,
  // where the load can still say so, rather than loaded with a network that
  // never runs.
  const SubmodelPack* network = pack.FindSubmodel("model");
  // The refusal needs all four conditions. A model with another decoder type, or with no "model"
  // sub-pack at all, passes, and in the latter case Init gets an empty pack.
  if (std::string(root.child("decoder_type").text().get()) == "ferrolin" && network != nullptr &&
      network->HasFile("config") && !network->HasFile("model")) {
    KIVO_LOG(kLogError) << "Model \"" << task_type
                        << "\": its sub-pack \"model\" holds a network description (\"config\") "
                           "but no weights (\"model\"), so its network cannot be built.\n";
    return kDecoderInitFailed;
  }

  BasicModel::ModelMap relied;
  if (const pugi::xml_node relied_node = root.child("relied_models")) {
    // Names are separated by whitespace, not by commas as in the filter. For "a c" with only a
    // loaded, the load ends with 450 and no model is built.
    std::istringstream pieces(relied_node.text().get());
    std::string piece;
    while (pieces >> piece) {
      const auto found = models_.find(piece);
      if (found == models_.end()) {
        KIVO_LOG(kLogError) << "Failed to find relied model : " << piece << "\n";
        return kEngineReliedModelMissing;
      }
      relied[piece] = found->second;
    }
  }

  BasicModel::SubmodelMap submodels;
  if (const pugi::xml_node list = root.child("submodels")) {
    for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      const std::string type = child.attribute("type").value();
      const SubmodelPack* sub = pack.FindSubmodel(type);
      LoadSubmodels(sub != nullptr ? *sub : SubmodelPack(), task_type);
      // LoadSubmodels files the submodel under the type in its own XML, so that type has to agree
      // with the one in this list: task type "t" and type "s" meet at "t+s". A submodel not found
      // there is left out of the map.
      const auto kept = submodels_.find(task_type + "+" + type);
      if (kept != submodels_.end()) submodels[type] = kept->second;
    }
  }

  std::string context_data;
  if (root.child("context")) context_data = pack.GetSubmodel("context");

  std::shared_ptr<BasicModel> model = creator->second();
  if (model == nullptr) {
    KIVO_LOG(kLogError) << "No model creator for \"" << key << "\"\n";
    return kEngineNoModelCreator;
  }
  // The relied models, submodels and context data are handed over before Init, so that Init can
  // already use them.
  model->SetModelData(relied, std::move(submodels), std::move(context_data));
  const SubmodelPack* main = pack.FindSubmodel("model");
  const int status = model->Init(main != nullptr ? *main : SubmodelPack());
  model_texts_[task_type] = std::move(model_text);
  models_[task_type] = std::move(model);
  UpdateTaskTypeList();
  return status;
}

// Builds one submodel from its sub-pack and leaves it in submodels_, where CreateModel picks it
// up. Like a model, it is kept even when its Init fails, and the status is returned.
int Engine::LoadSubmodels(const SubmodelPack& pack, const std::string& task_type) {
  const std::string xml = pack.GetFile("xml");
  pugi::xml_document doc;
  pugi::xml_parse_result result;
  if (!LoadXml(&doc, xml, &result)) {
    KIVO_LOG(kLogError) << "Failed to load xml\n";
    return kEngineXmlError;
  }
  const pugi::xml_node root = doc.child("submodel");
  const std::string key_in_engine = task_type + "+" + root.attribute("type").value();
  const std::string model_key = root.child("model_param").child("model_key").text().get();
  const auto creator = submodel_creators_.find(model_key);
  if (creator == submodel_creators_.end() || !creator->second) {
    KIVO_LOG(kLogError) << "No model creator for \"" << model_key << "\"\n";
    return kEngineNoModelCreator;
  }
  std::shared_ptr<BasicSubmodel> submodel = creator->second();
  const int status = submodel->Init(pack);
  submodels_[key_in_engine] = std::move(submodel);
  return status;
}

// Takes no lock, because AlterModel calls it while holding mutex_.
std::shared_ptr<BasicModel> Engine::GetModel(const std::string& task_type) {
  const auto found = models_.find(task_type);
  if (found == models_.end()) {
    KIVO_LOG(kLogWarning) << "Failed to find model: " << task_type << "\n";
    return nullptr;
  }
  return found->second;
}

int Engine::AlterModel(ModelRequest* request) {
  // Held for the whole call, including the file read and Init of an "add", so a "get" from an
  // executor waits for them. Nothing reached from here may call AlterModel on the same engine,
  // since a std::mutex cannot be locked twice by one thread.
  std::lock_guard<std::mutex> lock(mutex_);
  if (request->action == "add") {
    std::string model;
    const int status =
        ReadModelFile(request->model_path, request->task_type, kOldModelDecoderFerrolin, &model);
    if (status != 0) {
      KIVO_LOG(kLogError) << "Failed to load model file\n";
      return status;
    }
    return CreateFromModelString(std::move(model), request->task_type);
  }
  if (request->action == "delete") {
    const auto found = models_.find(request->task_type);
    // Deleting a task type that is not loaded counts as done and returns 0.
    if (found == models_.end()) {
      KIVO_LOG(kLogWarning) << "Specified task type " << request->task_type << " not found\n";
      return 0;
    }
    // The model's own map tells which joined keys belong to it, so this has to run before the
    // model is erased.
    for (const auto& entry : found->second->submodels()) {
      submodels_.erase(request->task_type + "+" + entry.first);
    }
    models_.erase(found);
    model_texts_.erase(request->task_type);
    UpdateTaskTypeList();
    return 0;
  }
  if (request->action == "get") {
    // The status is 0 even when nothing was found, so the caller has to test request->model for
    // null.
    request->model = GetModel(request->task_type);
    return 0;
  }
  return kEngineUnknownAction;
}

int Engine::UpdateTaskTypeList() {
  if (params_ == nullptr) return -1;
  std::string list;
  // The map is sorted by name, so models "b" and "a" give "a", a line break and "b". The last
  // break is removed only from a list that has one, as pop_back on an empty string is undefined.
  for (const auto& entry : models_) list += entry.first + "\n";
  if (!list.empty()) list.pop_back();
  params_->SetNode("task_type", list);
  return 0;
}

}  // namespace kivo
