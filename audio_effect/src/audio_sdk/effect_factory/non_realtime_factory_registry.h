// The process-wide count of non-realtime factories made, by factory type name
// ("nrt-timescaler"). It is the map itself, so factory makers take it as a
// std::map<std::string, uint64_t>&. Handles may be created on several
// threads at once: every use of the map holds the registry's lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class NonRealtimeFactoryRegistry : public std::map<std::string, uint64_t> {
 public:
  // Made on first use (thread-safe), kept until the process ends.
  static NonRealtimeFactoryRegistry& instance();

  // Held while the map is read or updated.
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

 private:
  NonRealtimeFactoryRegistry() = default;
  std::mutex mutex_;
};
