// The process-wide count of non-realtime factories made, by factory type name
// ("nrt-timescaler"). It is the map itself, so factory makers take it as a
// std::map<std::string, uint64_t>&. It holds no lock: updates must not run on
// two threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class NonRealtimeFactoryRegistry : public std::map<std::string, uint64_t> {
 public:
  // Made on first use (thread-safe), kept until the process ends.
  static NonRealtimeFactoryRegistry& instance();

 private:
  NonRealtimeFactoryRegistry() = default;
};
