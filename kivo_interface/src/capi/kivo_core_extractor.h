// The record behind an extractor handle: the extractor it owns and the one
// bus that each process call refills and hands it.
#pragma once

#include <memory>
#include <vector>

#include "audio_effect/src/include/framework/bus.h"
#include "audio_effect/src/include/framework/extractor.h"

namespace kivocore {
namespace capi {

struct KIVOCoreExtractor {
  std::unique_ptr<ostrel::Extractor> extractor;  // never null in a created record
  std::vector<ostrel::Bus> buses = std::vector<ostrel::Bus>(1);
};

}  // namespace capi
}  // namespace kivocore
