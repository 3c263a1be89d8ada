// Builds a network from its description text and weight buffer: one layer
// per input and layer line, created through the layer factory, bound to its
// bottoms or weights, set up, and recorded in the network's graph.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/net_graph.h"

namespace ferrolin {

// False on failure, after a diagnostic saying why; what was built so far
// stays in place (the network is then never run).
bool BuildNet(NetGraph* graph, const std::string& description, WeightView weights,
              std::vector<std::shared_ptr<Layer>>* layers, const StoreHolder& store,
              const std::vector<std::string>& init_names);

}  // namespace ferrolin
