/*
 * Formats each message into one tagged line and hands it to the sinks registered in four parallel
 * tables, one per callback signature. Registration and removal for all four go through the
 * Register and Unregister templates, which report their outcome through log_printf and so through
 * the same tables. Until a printf-style callback is registered, the default sink holds the first
 * slot of its table and passes lines to the route, or to standard output when the route is unset
 * or declines.
 */
#include "audio_effect/src/utils/print_log/print_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

constexpr int kSlots = 4;
// Leaves out the literal's terminator, so the message text follows the tag directly.
constexpr int kTagLength = sizeof(OSTREL_LOG_TAG) - 1;

// Set by the C interface at any time, read by every logging thread.
std::atomic<ostrel_print_route> g_route{nullptr};

// No lock guards these: registration is done while no other thread logs.
int g_threshold = OSTREL_LOG_VERBOSE;
ostrel_printf_callback g_printf[kSlots] = {default_printf_sink, nullptr, nullptr, nullptr};
ostrel_print_string_callback g_print_string[kSlots] = {};
ostrel_print_string_data_callback g_print_string_data[kSlots] = {};
// Holds the user pointer for the callback at the same index. The pointers are only passed back,
// never freed here.
void* g_print_string_user[kSlots] = {};
ostrel_printf_data_callback g_printf_data[kSlots] = {};
void* g_printf_user[kSlots] = {};

char LevelLetter(int level) {
  static const char kLetters[] = {'N', 'U', 'V', 'D', 'I', 'W', 'E', 'F'};
  // Level 6 gives 'E'; a level outside the array gives '?' instead of reading past it.
  return level >= 0 && level < 8 ? kLetters[level] : '?';
}

// Finds `callback` in a table, or -1.
template <typename F>
int FindSlot(F* const table, F callback) {
  // A null callback would match the first empty slot, so callers must rule it out beforehand.
  for (int i = 0; i < kSlots; ++i) {
    if (table[i] == callback) return i;
  }
  return -1;
}

// The first empty slot; in the printf-style table the default sink counts as
// empty, so the first registration replaces it.
template <typename F>
int FreeSlot(F* const table) {
  for (int i = 0; i < kSlots; ++i) {
    if (table[i] == nullptr) return i;
    // Decided at compile time, because the default sink can only be compared with pointers of its
    // own type.
    if constexpr (std::is_same_v<F, ostrel_printf_callback>) {
      if (table[i] == default_printf_sink) return i;
    }
  }
  return -1;
}

// Checks for null, then for a duplicate, then for space, and only then stores, so a refused
// callback leaves the table unchanged.
template <typename F>
void Register(F* table, void** user_table, F callback, void* user_data, const char* name) {
  if (callback == nullptr) {
    log_printf(OSTREL_LOG_ERROR, OSTREL_LOG_TAG "error: NULL input for %s", name);
    return;
  }
  int slot = FindSlot(table, callback);
  if (slot >= 0) {
    // Registering the same callback again replaces its user pointer but adds no second slot, so it
    // still runs once per line.
    if (user_table != nullptr) user_table[slot] = user_data;
    log_printf(OSTREL_LOG_WARNING, OSTREL_LOG_TAG "warning: %s(%p) already registered", name,
               reinterpret_cast<void*>(callback));
    return;
  }
  slot = FreeSlot(table);
  // A fifth distinct callback for one table is refused.
  if (slot < 0) {
    log_printf(OSTREL_LOG_ERROR, OSTREL_LOG_TAG "error: no more space for %s", name);
    return;
  }
  table[slot] = callback;
  if (user_table != nullptr) {
    // Must be stored before the success message below, which already reaches the new callback.
    user_table[slot] = user_data;
    log_printf(OSTREL_LOG_INFO, OSTREL_LOG_TAG "success: %s(%p, %p)", name,
               reinterpret_cast<void*>(callback), user_data);
  } else {
    log_printf(OSTREL_LOG_INFO, OSTREL_LOG_TAG "success: %s(%p)", name,
               reinterpret_cast<void*>(callback));
  }
}

template <typename F>
void Unregister(F* table, void** user_table, F callback, const char* name) {
  if (callback == nullptr) return;
  const int slot = FindSlot(table, callback);
  if (slot < 0) {
    log_printf(OSTREL_LOG_WARNING, "fail: %s %p not found", name,
               reinterpret_cast<void*>(callback));
    return;
  }
  // Leaves a gap that the next registration can reuse; the other callbacks keep their slots. The
  // default sink is not put back.
  table[slot] = nullptr;
  if (user_table != nullptr) user_table[slot] = nullptr;
  // Logged after removal, so the removed callback does not receive this line.
  log_printf(OSTREL_LOG_INFO, "success: %s(%p)", name, reinterpret_cast<void*>(callback));
}

}  // namespace

extern "C" {

int log_printf(int level, const char* format, ...) {
  // Filtering comes before formatting, so suppressed messages cost almost nothing.
  if (level < g_threshold) return 0;
  // Levels outside 0..7 are refused rather than passed on to the sinks.
  if (level < OSTREL_LOG_NA || level > OSTREL_LOG_FATAL) return 0;
  char line[OSTREL_LOG_LINE_BYTES];
  // The tag is copied without a terminator; the zero fill ends the line when format is null.
  std::memset(line, 0, sizeof(line));
  std::memcpy(line, OSTREL_LOG_TAG, kTagLength);
  int result = 0;
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    // Cuts long text to the space after the tag but returns the length the full text would have
    // had, so result can exceed what the line holds.
    result = std::vsnprintf(line + kTagLength, sizeof(line) - kTagLength, format, args);
    va_end(args);
  }
  // Goes slot by slot across the tables, not table by table. Each sink overwrites result, so the
  // caller gets the value of the last one called, or the formatted length when there is none.
  for (int i = 0; i < kSlots; ++i) {
    // The finished line is passed as an argument to "%s", so percent signs in it are not
    // interpreted a second time.
    if (g_printf[i]) result = g_printf[i](level, "%s", line);
    if (g_print_string[i]) result = g_print_string[i](level, line);
    if (g_print_string_data[i]) result = g_print_string_data[i](g_print_string_user[i], level, line);
    if (g_printf_data[i]) result = g_printf_data[i](g_printf_user[i], level, "%s", line);
  }
  return result;
}

// Messages below the threshold are dropped. A threshold of 8 silences everything, and 0 lets all
// valid levels through.
void set_log_level(int threshold) { g_threshold = threshold; }

void set_print_log_route(ostrel_print_route route) {
  // Pairs with the acquire load in default_printf_sink: a thread that sees the new route also sees
  // what was written before it was set.
  g_route.store(route, std::memory_order_release);
}

int default_printf_sink(int level, const char* format, ...) {
  if (const ostrel_print_route route = g_route.load(std::memory_order_acquire);
      route != nullptr && format != nullptr) {
    char line[OSTREL_LOG_LINE_BYTES];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // A nonzero answer means the route took the line; zero falls through to standard output.
    if (route(level, line) != 0) return written;
  }
  std::printf("[Warning!UnredirectedLogger!!]#%c", LevelLetter(level));
  int written = 0;
  if (format != nullptr) {
    va_list args;
    // The list used for the route has been consumed, so the arguments are started afresh.
    va_start(args, format);
    written = std::vprintf(format, args);
    va_end(args);
  }
  std::printf("\n");
  // Counts the message only, without the prefix and the line break.
  return written;
}

void redirect_printf_to_oslog(ostrel_printf_callback callback) {
  Register<ostrel_printf_callback>(g_printf, nullptr, callback, nullptr,
                                   "redirect_printf_to_oslog");
}

void unregister_redirect_printf_to_oslog(ostrel_printf_callback callback) {
  // Unregister ignores null silently, so the report is made here.
  if (callback == nullptr) {
    log_printf(OSTREL_LOG_INFO, "unregister_redirect_printf_to_oslog: NULL input");
    return;
  }
  Unregister<ostrel_printf_callback>(g_printf, nullptr, callback,
                                     "unregister_redirect_printf_to_oslog");
}

void redirect_print_string_to_oslog(ostrel_print_string_callback callback) {
  Register<ostrel_print_string_callback>(g_print_string, nullptr, callback, nullptr,
                                         "redirect_print_string_to_oslog");
}

void unregister_redirect_print_string_to_oslog(ostrel_print_string_callback callback) {
  if (callback == nullptr) {
    log_printf(OSTREL_LOG_INFO, "unregister_redirect_print_string_to_oslog: NULL input");
    return;
  }
  Unregister<ostrel_print_string_callback>(g_print_string, nullptr, callback,
                                           "unregister_redirect_print_string_to_oslog");
}

void redirect_print_string_to_oslog_with_data(ostrel_print_string_data_callback callback,
                                              void* user_data) {
  // Logged before registering, so the attempt is on record even if it is refused, and a newly
  // added callback does not see this line.
  log_printf(OSTREL_LOG_INFO, OSTREL_LOG_TAG "redirect_print_string_to_oslog_with_data(%p, %p)",
             reinterpret_cast<void*>(callback), user_data);
  Register<ostrel_print_string_data_callback>(g_print_string_data, g_print_string_user, callback,
                                              user_data,
                                              "redirect_print_string_to_oslog_with_data");
}

void unregister_redirect_print_string_to_oslog_with_data(
    ostrel_print_string_data_callback callback) {
  // Logs the pointer even when it is null, a case Unregister then skips without a message.
  log_printf(OSTREL_LOG_INFO, "unregister_redirect_print_string_to_oslog_with_data: %p",
             reinterpret_cast<void*>(callback));
  Unregister<ostrel_print_string_data_callback>(
      g_print_string_data, g_print_string_user, callback,
      "unregister_redirect_print_string_to_oslog_with_data");
}

void redirect_printf_to_oslog_with_data(ostrel_printf_data_callback callback, void* user_data) {
  log_printf(OSTREL_LOG_INFO, OSTREL_LOG_TAG "redirect_printf_to_oslog_with_data(%p, %p)",
             reinterpret_cast<void*>(callback), user_data);
  Register<ostrel_printf_data_callback>(g_printf_data, g_printf_user, callback, user_data,
                                        "redirect_printf_to_oslog_with_data");
}

void unregister_redirect_printf_to_oslog_with_data(ostrel_printf_data_callback callback) {
  log_printf(OSTREL_LOG_INFO, "unregister_redirect_printf_to_oslog_with_data: %p",
             reinterpret_cast<void*>(callback));
  Unregister<ostrel_printf_data_callback>(g_printf_data, g_printf_user, callback,
                                          "unregister_redirect_printf_to_oslog_with_data");
}

void dump_bytes(const char* data, int length, int max_bytes, int print_text) {
  // Without data no hex rows appear; the text heading is still logged if asked for.
  if (data == nullptr || length <= 0) {
    if (print_text) log_printf(OSTREL_LOG_ERROR, "Text:\n%s", "");
    return;
  }
  if (print_text) {
    // The text ends at length bytes or at a zero byte, whichever comes first.
    const void* nul = std::memchr(data, 0, static_cast<size_t>(length));
    const int text_length = nul ? static_cast<int>(static_cast<const char*>(nul) - data) : length;
    // The precision bounds the read, so data needs no terminator.
    log_printf(OSTREL_LOG_ERROR, "Text:\n%.*s", text_length, data);
  }
  static const char kHex[] = "0123456789ABCDEF";
  // max_bytes limits the hex rows only, not the text above. Zero or less gives no rows.
  const int n = length < max_bytes ? length : max_bytes;
  for (int row = 0; row < n; row += 16) {
    // Sixteen bytes at three characters each fill this exactly.
    char text[48];
    int pos = 0;
    // With n = 20 the first row covers bytes 0 to 15 and the second 16 to 19.
    const int row_end = n < row + 16 ? n : row + 16;
    for (int i = row; i < row_end; ++i) {
      // Unsigned, so that bytes from 0x80 up do not give a negative index; 0x3F becomes "3F".
      const unsigned char byte = static_cast<unsigned char>(data[i]);
      text[pos++] = kHex[byte >> 4];
      text[pos++] = kHex[byte & 0xF];
      text[pos++] = ' ';
    }
    // The last byte's space becomes the terminator; a row holds at least one byte.
    text[pos > 0 ? pos - 1 : 0] = '\0';
    log_printf(OSTREL_LOG_ERROR, "RAW: %s", text);
  }
}

void dump_file_head(const char* path, int count, int print_text) {
  FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "Cannot read file: %s:", path ? path : "(null)");
    return;
  }
  // A negative count would turn into a huge size in the casts below.
  if (count < 0) count = 0;
  // One byte more than is read, for the terminator.
  char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(count) + 1));
  // A failed allocation counts as zero bytes read, so the summary line still appears.
  const int read = buffer ? static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), file)) : 0;
  log_printf(OSTREL_LOG_ERROR, "First %d byte%s of %s:", read, read == 1 ? "" : "s", path);
  std::fclose(file);
  if (buffer != nullptr) {
    buffer[read] = '\0';
    // Passing read as both length and limit dumps everything that was read, which may be less than
    // count.
    dump_bytes(buffer, read, read, print_text);
    std::free(buffer);
  }
}

}  // extern "C"
