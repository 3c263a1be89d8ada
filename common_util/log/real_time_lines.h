// Holds the lines logged during a process call until a call off the audio
// thread delivers them. A process call marks its thread with a
// RealTimeSection; a statement on a marked thread writes its message into one
// of a fixed set of records (no allocation, no lock, no host callback), and
// the next drain, made from a call that is not a process call, builds the
// lines and hands them to the host in the order they were logged, with the
// time and thread of the statement. When every record is taken the line is
// dropped and counted; the drain reports the count in one WARNING line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common_util/log/level.h"
#include "common_util/log/line_text.h"

namespace kivolog {

// Marks the calling thread as inside a process call for the object's life.
// Sections nest.
class RealTimeSection {
 public:
  RealTimeSection();
  ~RealTimeSection();
  RealTimeSection(const RealTimeSection&) = delete;
  RealTimeSection& operator=(const RealTimeSection&) = delete;
};

bool inRealTimeSection();

// Delivers every line queued so far through the logger it was written to,
// then, when lines were dropped since the last drain, one WARNING line that
// counts them. Does nothing inside a real-time section, nor while another
// drain runs (a host callback that calls the library finds one running).
void drainRealTimeLines() noexcept;

// Lines dropped because every record was taken, since the process started.
uint64_t realTimeLinesDropped();

namespace base {

// The most bytes of one queued message (longer ones are cut), and the
// records held.
constexpr std::size_t kRealTimeMessageBytes = 512;
constexpr std::size_t kRealTimeLines = 128;

// One queued statement. The file and function are the statement's texts of
// static storage (the source literals), kept by pointer.
struct RealTimeLine {
  // 2 x lap while free for that lap, 2 x lap + 1 while it holds that lap's
  // line; only the queue touches it.
  std::atomic<uint64_t> turn{0};
  uint64_t lap = 0;
  Level level = Level::Info;
  const char* file = "";
  uint32_t line = 0;
  const char* function = "";
  int64_t seconds = 0;
  uint32_t microseconds = 0;
  uint64_t thread = 0;
  BoundedText<kRealTimeMessageBytes> message;
};

// A free record with its time and thread filled in, or null (counted as a
// dropped line) when all are taken. The caller fills the rest and publishes
// it; until then the drain stops before it.
RealTimeLine* claimRealTimeLine();
void publishRealTimeLine(RealTimeLine* line);

}  // namespace base
}  // namespace kivolog
