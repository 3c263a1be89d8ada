/*
 * Supplies the default Parse, which reads nothing and reports success.
 */
#include "kivo_engine/src/engine/base_context.h"

namespace kivo {

int BaseContext::Parse(const SubmodelPack&) { return 0; }

}  // namespace kivo
