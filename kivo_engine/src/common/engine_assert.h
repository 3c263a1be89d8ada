// A programming precondition of the engine's matrix and node code: when it
// does not hold, the program stops with a FATAL line holding the condition's
// text, in every build type.
#pragma once

#include <cstdlib>

#include "kivo_engine/src/common/log_message.h"

#define KIVO_ASSERT(condition)                                                    \
  do {                                                                            \
    if (!(condition)) {                                                           \
      ::kivo::LogMessage(__FILE__, __LINE__, ::kivo::kLogFatal).Stream()          \
          << "Assertion failed: " << #condition << "\n";                          \
      std::abort();                                                               \
    }                                                                             \
  } while (false)
