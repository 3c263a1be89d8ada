// The small bases every logging class builds on: a non-copyable marker, an
// object guarded by one plain mutex, and an object that can write itself to a
// stream.
#pragma once

#include <mutex>
#include <ostream>

namespace kivolog {

class Loggable {
 public:
  virtual ~Loggable() = default;
  virtual void log(std::ostream& os) const = 0;
};

inline std::ostream& operator<<(std::ostream& os, const Loggable& loggable) {
  loggable.log(os);
  return os;
}

namespace base {

class NoCopy {
 protected:
  NoCopy() = default;
  ~NoCopy() = default;

 public:
  NoCopy(const NoCopy&) = delete;
  NoCopy& operator=(const NoCopy&) = delete;
};

namespace threading {

// The mutex is not recursive: a thread must not take it twice.
class ThreadSafe {
 public:
  virtual void acquireLock() { mutex_.lock(); }
  virtual void releaseLock() { mutex_.unlock(); }
  virtual std::mutex& lock() { return mutex_; }
  virtual ~ThreadSafe() = default;

 protected:
  ThreadSafe() = default;
  ThreadSafe(const ThreadSafe&) {}
  ThreadSafe& operator=(const ThreadSafe&) { return *this; }

 private:
  std::mutex mutex_;
};

}  // namespace threading
}  // namespace base
}  // namespace kivolog
