// Builds a network from its description text and weight buffer: one layer
// per input and layer line, created through the layer factory, bound to its
// bottoms or weights, set up, and recorded in the network's graph.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ferrolin/core/diag.h"

#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/net_graph.h"

namespace ferrolin {

// The build steps of one layer (read the line, bind and read the weights,
// set up). A failing step that said nothing itself gets one line naming the
// layer, its type, its line in the description and what is wrong, with the
// numbers noted (NoteFailure) where the failure was found, or the step and
// its status when nothing was. While the step lives, every error message a
// layer says itself ends with the line it was read from.
class BuildStep {
 public:
  BuildStep(std::string type, std::string name, std::int32_t line);
  ~BuildStep();
  BuildStep(const BuildStep&) = delete;
  BuildStep& operator=(const BuildStep&) = delete;
  // True when status is kOk; otherwise says why, once.
  bool Ok(Status status, const char* what);

 private:
  std::string type_;
  std::string name_;
  std::int32_t line_;
  unsigned long long said_;
  std::string outer_suffix_;
};

// " (line N of the network description)": what names a line in a message.
std::string DescriptionLine(std::int32_t line);

// False on failure, after a diagnostic saying why; what was built so far
// stays in place (the network is then never run).
bool BuildNet(NetGraph* graph, const std::string& description, WeightView weights,
              std::vector<std::shared_ptr<Layer>>* layers, const StoreHolder& store,
              const std::vector<std::string>& init_names);

}  // namespace ferrolin
