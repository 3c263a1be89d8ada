// The histograms that the echo canceller reports to. No registry is ever
// enabled in this library, so a report is counted nowhere; the calls stay so
// that the reporting points remain visible.
#pragma once

#include <cstdint>

namespace webrtcimported {

inline void ReportEnumerationHistogram(const char* /*name*/, int32_t /*sample*/,
                                       int32_t /*boundary*/) {}

}  // namespace webrtcimported
