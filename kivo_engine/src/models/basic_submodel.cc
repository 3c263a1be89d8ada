/*
 * Builds a submodel from its sub-pack in a fixed order: parse the XML, keep the context text, load
 * the parameters, create the decoder, then load the network into it. Each step uses what the one
 * before it left, and the first failure ends the sequence with its status. The remaining virtual
 * methods are neutral defaults for derived models to replace.
 */
#include "kivo_engine/src/models/basic_submodel.h"

#include <pugixml.hpp>

#include <sstream>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/decoder/decoder_create.h"

namespace kivo {
namespace {

std::string WriteOut(pugi::xml_node node) {
  // An absent node gives empty text, so a missing section reaches its reader as an empty string.
  if (!node) return "";
  std::ostringstream out;
  node.print(out, "\t", pugi::format_indent, pugi::encoding_auto, 0);
  return out.str();
}

}  // namespace

int BasicSubmodel::Init(const SubmodelPack& pack) {
  const std::string xml = pack.GetFile("xml");
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto)) {
    KIVO_LOG(kLogError) << "Failed to load xml\n";
    return kModelXmlFailed;
  }
  pugi::xml_node root = doc.child("model");
  // A document with neither root still passes: pugixml lookups on a null node give empty results,
  // so the parameter load below has to catch it.
  if (!root) root = doc.child("submodel");
  const std::string decoder_type = root.child("decoder_type").text().get();
  context_ = WriteOut(root.child("context"));

  auto params = std::make_shared<ParamParser>();
  // Set before the load is checked, so the parser member also exists after a failed load, though
  // without usable parameters.
  params_ = params;
  if (params->Load(WriteOut(root.child("model_param")), "model_param") != 0) {
    KIVO_LOG(kLogError) << "Failed to create param parser\n";
    return kParamLoadFailed;
  }
  decoder_ = CreateDecoder(decoder_type);
  const int thread_intra_num = params->GetInt("thread_intra_num", 0);
  const int thread_inter_num = params->GetInt("thread_inter_num", 0);
  const int optim_level = params->GetInt("optim_level", 2);
  const int device_id = params->GetInt("device_id", 0);
  if (!pack.HasFile("model")) {
    // A network description without its weights cannot build: refused here,
    // with no decoder left, so a model made from a file says why once and
    // every Forward answers that it has no network, not a failed run.
    if (decoder_type == "ferrolin" && pack.HasFile("config")) {
      decoder_.reset();
      KIVO_LOG(kLogError) << "The model's network description (\"config\") has no weights "
                             "(\"model\"), so its network cannot be built.\n";
      return kDecoderInitFailed;
    }
    return 0;
  }
  const std::string blob =
      decoder_type == "ferrolin" ? pack.GetConfigAndModel() : pack.GetFile("model");
  // A type that has no decoder succeeds even when the pack holds a network, which is then not
  // used.
  if (decoder_ == nullptr) return 0;
  // All four settings are plain ints and device_id goes before optim_level, so swapped arguments
  // would still compile.
  return decoder_->Init(blob, thread_intra_num, thread_inter_num, device_id, optim_level);
}

int BasicSubmodel::Forward(const std::vector<Tensor>&, std::vector<Tensor>*, BaseContext*) {
  return 0;
}

int BasicSubmodel::Finalize(BaseContext*, std::vector<Tensor>*) { return 0; }

int BasicSubmodel::SetOption(const std::string&) { return 0; }

}  // namespace kivo
