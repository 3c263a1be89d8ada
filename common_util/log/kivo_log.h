// The log statement of the library:
//
//   KIVO_LOG(DEBUG) << "create effect id: " << identify;
//
// writes one line through the logger "KIVO_CORE" with the statement's source
// file, line and full function signature; the line is formatted and handed to
// the host's log callback when the statement ends. Levels: TRACE, DEBUG,
// FATAL, ERROR, WARNING, VERBOSE, INFO. Values: C strings, std::string,
// integers and enumerations (as their integer value), written one after
// another with nothing between them. A statement never throws, never fails
// its caller, and is dropped while no host callback is installed.
#pragma once

#include "common_util/log/level.h"
#include "common_util/log/writer.h"

#define KIVO_LOG_LEVEL_TRACE ::kivolog::Level::Trace
#define KIVO_LOG_LEVEL_DEBUG ::kivolog::Level::Debug
#define KIVO_LOG_LEVEL_FATAL ::kivolog::Level::Fatal
#define KIVO_LOG_LEVEL_ERROR ::kivolog::Level::Error
#define KIVO_LOG_LEVEL_WARNING ::kivolog::Level::Warning
#define KIVO_LOG_LEVEL_VERBOSE ::kivolog::Level::Verbose
#define KIVO_LOG_LEVEL_INFO ::kivolog::Level::Info

#define KIVO_LOG(LEVEL)                                                               \
  ::kivolog::base::Writer(KIVO_LOG_LEVEL_##LEVEL, __FILE__, __LINE__, __PRETTY_FUNCTION__, \
                          ::kivolog::base::DispatchAction::NormalLog)                 \
      .construct(1, "KIVO_CORE")
