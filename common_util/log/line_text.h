// Writes the pieces of a log line (numbers, shortened source paths, local
// date and time, the thread's identifier) into fixed buffers. Nothing here
// allocates or locks, so the crash report can use it inside a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace kivolog {
namespace base {

// The number of digits of the sub-second field, and the divisor that turns
// the microseconds within the second into it.
struct MillisecondsWidth {
  MillisecondsWidth() : MillisecondsWidth(3) {}
  // A width below 1 or above 6 becomes 3.
  explicit MillisecondsWidth(int width);

  bool operator==(const MillisecondsWidth& other) const {
    return width == other.width && divisor == other.divisor;
  }
  bool operator!=(const MillisecondsWidth& other) const { return !(*this == other); }

  int32_t width;
  uint32_t divisor;
};

// A text of at most N - 1 characters that never allocates: whatever does not
// fit is dropped.
template <std::size_t N>
class BoundedText {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  BoundedText() { text_[0] = '\0'; }
  explicit BoundedText(std::string_view text) : BoundedText() { append(text); }

  std::size_t size() const { return size_; }
  const char* c_str() const { return text_; }
  char operator[](std::size_t i) const { return text_[i]; }

  void append(std::string_view text) { replace(size_, 0, text.data(), text.size()); }
  void clear() {
    size_ = 0;
    text_[0] = '\0';
  }

  std::size_t find(std::string_view needle, std::size_t from) const {
    if (needle.empty() || needle.size() > size_) return npos;
    for (std::size_t i = from; i + needle.size() <= size_; ++i) {
      if (std::memcmp(text_ + i, needle.data(), needle.size()) == 0) return i;
    }
    return npos;
  }

  // Replaces count characters at pos by the n characters of text, cutting
  // the result at the capacity.
  void replace(std::size_t pos, std::size_t count, const char* text, std::size_t n) {
    if (pos > size_) return;
    if (count > size_ - pos) count = size_ - pos;
    const std::size_t capacity = N - 1;
    const std::size_t tailFrom = pos + count;
    const std::size_t tailLength = size_ - tailFrom;
    const std::size_t keep = pos + n > capacity ? capacity - pos : n;
    const std::size_t tailTo = pos + keep;
    const std::size_t tailKeep =
        tailTo >= capacity ? 0 : (tailLength < capacity - tailTo ? tailLength : capacity - tailTo);
    std::memmove(text_ + tailTo, text_ + tailFrom, tailKeep);
    if (keep > 0) std::memcpy(text_ + pos, text, keep);
    size_ = tailTo + tailKeep;
    text_[size_] = '\0';
  }

  void erase(std::size_t pos, std::size_t count) {
    if (pos >= size_) return;
    if (count > size_ - pos) count = size_ - pos;
    std::memmove(text_ + pos, text_ + pos + count, size_ - pos - count);
    size_ -= count;
    text_[size_] = '\0';
  }

 private:
  char text_[N];
  std::size_t size_ = 0;
};

// Each append writes into [out, end) and returns the position after what it
// wrote; it writes no terminating NUL.

// The decimal digits of number from the right, at most digits of them and
// never more than 8 (so longer numbers lose their leading digits); 0 writes
// "0". With leadingZeros, '0' characters fill up to digits.
char* appendNumber(uint64_t number, int digits, bool leadingZeros, char* out, const char* end);
// Every decimal digit of number.
char* appendDecimal(uint64_t number, char* out, const char* end);
// A NUL-terminated text (null writes nothing).
char* appendText(const char* text, char* out, const char* end);

// A path shorter than 100 characters whole; a longer one as its last 100
// characters, or ".." and its last 97 when neither of the first two of those
// is '.'.
char* stripSourcePath(const char* path, char* out, const char* end);

// Expands a date-time format ("%Y-%M-%d %H:%m:%s,%g" and the other letters)
// for the calendar time and sub-second value into buffer, at most size - 1
// characters and NUL-terminated.
void formatDateTime(const char* format, const std::tm& time, uint32_t subSecond, int width,
                    char* buffer, std::size_t size);

// The current local date and time in the date-time format (at most 29
// characters).
std::string currentDateTime(const std::string& dateTimeFormat, const MillisecondsWidth& width);

// The local date and time of a clock reading (seconds and microseconds since
// 1970) in the date-time format.
std::string dateTimeAt(const std::string& dateTimeFormat, const MillisecondsWidth& width,
                       int64_t seconds, uint32_t microseconds);

// The same into a buffer without calling the C library's local-time
// conversion (which takes a lock): local time is the clock plus the UTC offset
// seen by the latest currentDateTime or refreshLocalTimeOffset.
void currentDateTimeSignalSafe(const char* dateTimeFormat, const MillisecondsWidth& width,
                               char* buffer, std::size_t size);
void refreshLocalTimeOffset();

// The calling thread's POSIX thread handle in decimal.
std::string currentThreadIdText();
char* appendCurrentThreadId(char* out, const char* end);
// The handle as a number, and a number so written.
uint64_t currentThreadIdValue();
std::string threadIdText(uint64_t thread);

// Calendar fields of a count of seconds since 1970-01-01 (no time zone).
std::tm calendarTimeOf(int64_t seconds);

}  // namespace base
}  // namespace kivolog
