// What every engine model and submodel has: its network decoder, its
// parameters and its context text, read by Init from the model XML of one
// sub-pack of a model pack. The model families override Init (starting with
// this one) and Forward.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/common/param_parser.h"
#include "kivo_engine/src/decoder/basic_decoder.h"
#include "kivo_engine/src/tensor/tensor.h"

namespace kivo {

class BaseContext;

// Status of a model XML that does not parse.
constexpr int kModelXmlFailed = 312;

class BasicSubmodel {
 public:
  BasicSubmodel() = default;
  virtual ~BasicSubmodel() = default;
  BasicSubmodel(const BasicSubmodel&) = delete;
  BasicSubmodel& operator=(const BasicSubmodel&) = delete;

  // Reads the sub-pack's "xml" (root `model`, else `submodel`): the
  // parameters from `model_param` (611 when missing or malformed, 312 when
  // the XML does not parse), the decoder named by `decoder_type` and, when
  // the sub-pack holds "model", the network loaded into that decoder (its
  // status is the result). A type without a decoder gives none and 0.
  virtual int Init(const SubmodelPack& pack);
  // The base forms do nothing and answer 0.
  virtual int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                      BaseContext* context);
  virtual int Finalize(BaseContext* context, std::vector<Tensor>* outputs);
  // A model-specific option; no caller in the engine sets one.
  virtual int SetOption(const std::string& option);

  const std::shared_ptr<BasicDecoder>& decoder() const { return decoder_; }
  // Replaces the decoder (tests hand a model a scripted one after Init).
  void SetDecoder(std::shared_ptr<BasicDecoder> decoder) { decoder_ = std::move(decoder); }
  const std::shared_ptr<ParamParser>& param_parser() const { return params_; }
  const std::string& context() const { return context_; }

 protected:
  std::shared_ptr<BasicDecoder> decoder_;
  std::shared_ptr<ParamParser> params_;
  std::string context_;
};

}  // namespace kivo
