// Finds a layer's bottoms by name in the store (each name followed by
// "_output"), for the layers that take a list of them.
#pragma once

#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/diag.h"
#include "ferrolin/core/mem_store.h"

namespace ferrolin {

// 3 after "<layer>  bottom error name = <name>" at the first missing one.
inline Status FindBottomList(const MemStore& store, const std::string& layer_name,
                             const std::vector<std::string>& names, std::vector<Blob*>* blobs) {
  blobs->assign(names.size(), nullptr);
  for (size_t i = 0; i < names.size(); ++i) {
    (*blobs)[i] = store.GetBlob(names[i] + "_output");
    if ((*blobs)[i] == nullptr) {
      Diag(kDiagError, "%s  bottom error name = %s", layer_name.c_str(), names[i].c_str());
      return kNotFound;
    }
  }
  return kOk;
}

}  // namespace ferrolin
