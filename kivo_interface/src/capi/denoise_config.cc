/*
 * Parses the property's text as YAML and uses its "name" to decide whether the executor gets it.
 * Both keys must be present even for a name that is then ignored.
 */
#include "kivo_interface/src/capi/denoise_config.h"

#include <yaml-cpp/yaml.h>

#include <exception>
#include <string>

#include "common_util/log/kivo_log.h"

namespace kivocore {
namespace capi {

int32_t applyDenoiseConfig(DenoiseV2Executor* executor, const property& prop) {
  if (prop.data == nullptr) return KIVOCoreStatus_InvalidArgument;
  // Exactly dataLength bytes: the host's text need not end with a zero.
  const std::string text(static_cast<const char*>(prop.data), prop.dataLength);
  // Malformed YAML and a name that does not convert to a string both throw, and end as the
  // invalid-argument status.
  try {
    const YAML::Node root = YAML::Load(text);
    if (!root["name"].IsDefined() || !root["config"].IsDefined()) {
      return KIVOCoreStatus_InvalidArgument;
    }
    const std::string name = root["name"].as<std::string>();
    if (name == "tcn_denoise" || name == "denoise_v2") {
      // The executor receives the whole text, not just the "config" node.
      return denoiseExecutorSetConfig(executor, text);
    }
    return 0;
  } catch (const std::exception&) {
    KIVO_LOG(ERROR) << "Parse config Error! type " << prop.type;
    return KIVOCoreStatus_InvalidArgument;
  }
}

}  // namespace capi
}  // namespace kivocore
