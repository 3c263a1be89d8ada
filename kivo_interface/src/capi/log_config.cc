// Installing the host's log callback, and the crash handlers with the first
// call.
#include "common_util/log/crash_handler.h"
#include "common_util/log/logger.h"
#include "common_util/log/storage.h"
#include "kivo_interface/src/capi/dispatch.h"

namespace kivocore {
namespace capi {

int32_t configureLog(KIVOCoreLogCallback callback) {
  kivolog::base::Storage* storage = kivolog::base::Storage::instance();
  kivolog::installCrashHandlers();
  if (storage == nullptr) return 0;
  kivolog::Logger* logger =
      storage->registeredLoggers()->get(kivolog::base::kCoreLoggerId, false);
  if (logger != nullptr) logger->setHostCallback(callback);
  return 0;
}

}  // namespace capi
}  // namespace kivocore
