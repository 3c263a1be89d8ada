#include "common_util/log/line_text.h"

#include <pthread.h>
#include <sys/time.h>

#include <atomic>

namespace kivolog {
namespace base {
namespace {

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kWeekdaysFull[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthsFull[] = {"January", "February", "March",     "April",
                                   "May",     "June",     "July",      "August",
                                   "September", "October", "November", "December"};

// Seconds east of UTC, as the local-time conversion last reported it.
std::atomic<long> g_localTimeOffset{0};

const char* nameAt(const char* const* table, int count, int index) {
  return index >= 0 && index < count ? table[index] : "";
}

}  // namespace

MillisecondsWidth::MillisecondsWidth(int w) {
  if (w < 1 || w > 6) w = 3;
  width = w;
  switch (w) {
    case 4: divisor = 100; break;
    case 5: divisor = 10; break;
    case 6: divisor = 1; break;
    default: divisor = 1000; break;
  }
}

char* appendNumber(uint64_t number, int digits, bool leadingZeros, char* out, const char* end) {
  constexpr int kMaxDigits = 8;
  if (digits > kMaxDigits) digits = kMaxDigits;
  char reversed[kMaxDigits];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0 && count < digits);
  if (leadingZeros) {
    while (count < digits) reversed[count++] = '0';
  }
  while (count > 0 && out < end) *out++ = reversed[--count];
  return out;
}

char* appendDecimal(uint64_t number, char* out, const char* end) {
  char reversed[20];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0 && out < end) *out++ = reversed[--count];
  return out;
}

char* appendText(const char* text, char* out, const char* end) {
  if (text == nullptr) return out;
  while (*text != '\0' && out < end) *out++ = *text++;
  return out;
}

char* stripSourcePath(const char* path, char* out, const char* end) {
  if (path == nullptr) return out;
  constexpr std::size_t kKeep = 100;
  const std::size_t length = std::strlen(path);
  if (length < kKeep) return appendText(path, out, end);
  const char* tail = path + length - kKeep;
  if (tail[0] != '.' && tail[1] != '.') {
    out = appendText("..", out, end);
    return appendText(tail + 3, out, end);
  }
  return appendText(tail, out, end);
}

void formatDateTime(const char* format, const std::tm& time, uint32_t subSecond, int width,
                    char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return;
  char* out = buffer;
  const char* end = buffer + size - 1;
  for (const char* f = format == nullptr ? "" : format; *f != '\0' && out < end; ++f) {
    if (*f != '%') {
      *out++ = *f;
      continue;
    }
    const char letter = f[1];
    if (letter == '\0') {
      *out++ = '%';
      break;
    }
    ++f;
    switch (letter) {
      case '%': *out++ = '%'; break;
      case 'd': out = appendNumber(time.tm_mday, 2, true, out, end); break;
      case 'a': out = appendText(nameAt(kWeekdays, 7, time.tm_wday), out, end); break;
      case 'A': out = appendText(nameAt(kWeekdaysFull, 7, time.tm_wday), out, end); break;
      case 'M': out = appendNumber(time.tm_mon + 1, 2, true, out, end); break;
      case 'b': out = appendText(nameAt(kMonths, 12, time.tm_mon), out, end); break;
      case 'B': out = appendText(nameAt(kMonthsFull, 12, time.tm_mon), out, end); break;
      case 'y': out = appendNumber((time.tm_year + 1900) % 100, 2, true, out, end); break;
      case 'Y': out = appendNumber(time.tm_year + 1900, 4, true, out, end); break;
      case 'h': out = appendNumber(time.tm_hour % 12, 2, true, out, end); break;
      case 'H': out = appendNumber(time.tm_hour, 2, true, out, end); break;
      case 'm': out = appendNumber(time.tm_min, 2, true, out, end); break;
      case 's': out = appendNumber(time.tm_sec, 2, true, out, end); break;
      case 'z':
      case 'g': out = appendNumber(subSecond, width, true, out, end); break;
      case 'F': out = appendText(time.tm_hour < 12 ? "AM" : "PM", out, end); break;
      default: break;  // an unknown letter writes nothing
    }
  }
  *out = '\0';
}

std::string dateTimeAt(const std::string& dateTimeFormat, const MillisecondsWidth& width,
                       int64_t seconds, uint32_t microseconds) {
  const time_t when = static_cast<time_t>(seconds);
  std::tm local{};
  localtime_r(&when, &local);
  g_localTimeOffset.store(local.tm_gmtoff, std::memory_order_relaxed);
  char buffer[30];
  formatDateTime(dateTimeFormat.c_str(), local, microseconds / width.divisor, width.width, buffer,
                 sizeof buffer);
  return buffer;
}

std::string currentDateTime(const std::string& dateTimeFormat, const MillisecondsWidth& width) {
  timeval now{};
  gettimeofday(&now, nullptr);
  return dateTimeAt(dateTimeFormat, width, now.tv_sec, static_cast<uint32_t>(now.tv_usec));
}

void refreshLocalTimeOffset() {
  const time_t seconds = time(nullptr);
  std::tm local{};
  localtime_r(&seconds, &local);
  g_localTimeOffset.store(local.tm_gmtoff, std::memory_order_relaxed);
}

std::tm calendarTimeOf(int64_t seconds) {
  // Days to civil date after H. Hinnant's public-domain algorithm.
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::tm t{};
  t.tm_hour = static_cast<int>(rest / 3600);
  t.tm_min = static_cast<int>(rest % 3600 / 60);
  t.tm_sec = static_cast<int>(rest % 60);
  t.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  t.tm_mday = static_cast<int>(day);
  t.tm_mon = static_cast<int>(month - 1);
  t.tm_year = static_cast<int>(year - 1900);
  return t;
}

void currentDateTimeSignalSafe(const char* dateTimeFormat, const MillisecondsWidth& width,
                               char* buffer, std::size_t size) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t local = static_cast<int64_t>(now.tv_sec) +
                        g_localTimeOffset.load(std::memory_order_relaxed);
  const uint32_t micros = static_cast<uint32_t>(now.tv_nsec / 1000);
  formatDateTime(dateTimeFormat, calendarTimeOf(local), micros / width.divisor, width.width,
                 buffer, size);
}

uint64_t currentThreadIdValue() {
  const pthread_t self = pthread_self();
  uint64_t value = 0;
  std::memcpy(&value, &self, sizeof self < sizeof value ? sizeof self : sizeof value);
  return value;
}

char* appendCurrentThreadId(char* out, const char* end) {
  return appendDecimal(currentThreadIdValue(), out, end);
}

std::string threadIdText(uint64_t thread) {
  char buffer[24] = {};
  char* end = appendDecimal(thread, buffer, buffer + sizeof buffer - 1);
  return std::string(buffer, end);
}

std::string currentThreadIdText() { return threadIdText(currentThreadIdValue()); }

}  // namespace base
}  // namespace kivolog
