#include "common_util/log/real_time_lines.h"

#include <sys/time.h>

#include <mutex>
#include <string>

#include "common_util/log/kivo_log.h"
#include "common_util/log/log_record.h"
#include "common_util/log/storage.h"
#include "common_util/log/writer.h"

namespace kivolog {
namespace {

using base::kRealTimeLines;
using base::RealTimeLine;

thread_local int t_realTimeDepth = 0;

// A bounded queue of many writers and one reader at a time. Writers claim
// records in the order of `tail`; record i of lap L is free while its turn
// is 2L and holds a line while it is 2L + 1, so a writer that finds the turn
// of an earlier lap knows the queue is full. The drain takes records in the
// order of `head` and frees each for the next lap.
struct Queue {
  RealTimeLine lines[kRealTimeLines];
  std::atomic<uint64_t> tail{0};
  std::atomic<uint64_t> dropped{0};
  std::mutex drainLock;
  uint64_t head = 0;      // under drainLock
  uint64_t reported = 0;  // dropped lines already reported, under drainLock
};

// Static storage, set up when the library loads: no record is ever allocated.
Queue g_queue;

}  // namespace

RealTimeSection::RealTimeSection() { ++t_realTimeDepth; }
RealTimeSection::~RealTimeSection() { --t_realTimeDepth; }

bool inRealTimeSection() { return t_realTimeDepth > 0; }

uint64_t realTimeLinesDropped() { return g_queue.dropped.load(std::memory_order_relaxed); }

namespace base {

RealTimeLine* claimRealTimeLine() {
  uint64_t position = g_queue.tail.load(std::memory_order_relaxed);
  for (;;) {
    RealTimeLine& record = g_queue.lines[position % kRealTimeLines];
    const uint64_t lap = position / kRealTimeLines;
    const uint64_t turn = record.turn.load(std::memory_order_acquire);
    if (turn == 2 * lap) {
      if (g_queue.tail.compare_exchange_weak(position, position + 1,
                                             std::memory_order_relaxed)) {
        timeval now{};
        gettimeofday(&now, nullptr);
        record.lap = lap;
        record.seconds = now.tv_sec;
        record.microseconds = static_cast<uint32_t>(now.tv_usec);
        record.thread = currentThreadIdValue();
        record.message.clear();
        return &record;
      }
      // A failed exchange has read the tail again.
    } else if (turn < 2 * lap) {
      // Still holding (or being written with) the line of the lap before.
      g_queue.dropped.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
    } else {
      // Another writer took this position first.
      position = g_queue.tail.load(std::memory_order_relaxed);
    }
  }
}

void publishRealTimeLine(RealTimeLine* line) {
  line->turn.store(2 * line->lap + 1, std::memory_order_release);
}

}  // namespace base

void drainRealTimeLines() noexcept {
  if (inRealTimeSection()) return;
  std::unique_lock<std::mutex> lock(g_queue.drainLock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  try {
    base::Storage* storage = base::Storage::instance();
    Logger* logger = storage != nullptr ? storage->coreLogger() : nullptr;
    for (;;) {
      RealTimeLine& record = g_queue.lines[g_queue.head % kRealTimeLines];
      const uint64_t lap = g_queue.head / kRealTimeLines;
      if (record.turn.load(std::memory_order_acquire) != 2 * lap + 1) break;
      base::LogRecord line(record.level, record.file, record.line, record.function, logger,
                           std::string(record.message.c_str(), record.message.size()));
      line.setWrittenAt(record.seconds, record.microseconds, record.thread);
      record.turn.store(2 * lap + 2, std::memory_order_release);
      ++g_queue.head;
      base::deliverRecord(std::move(line));
    }
  } catch (...) {
    // A line that could not be copied out is lost; the drain never fails
    // the call that makes it.
    return;
  }
  const uint64_t dropped = g_queue.dropped.load(std::memory_order_relaxed);
  if (dropped != g_queue.reported) {
    KIVO_LOG(WARNING) << dropped - g_queue.reported
                      << " log lines of process calls were dropped: all " << kRealTimeLines
                      << " queued lines were waiting for a call that is not a process call";
    g_queue.reported = dropped;
  }
}

}  // namespace kivolog
