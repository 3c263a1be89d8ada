/* The effect layer's print-log: printf-style lines with a platform and release
 * tag, one process-wide level threshold, and up to four callbacks of each of
 * four kinds. While no printf-style callback is registered, a default sink
 * writes each line to standard output. Nothing here is exported. */
#ifndef AUDIO_EFFECT_UTILS_PRINT_LOG_H_
#define AUDIO_EFFECT_UTILS_PRINT_LOG_H_

#ifdef __cplusplus
extern "C" {
#endif

/* The tag at the start of every line, and the size of one line with its NUL. */
#define OSTREL_LOG_TAG "[ostrel]win_2.2.1"
#define OSTREL_LOG_LINE_BYTES 480

/* Levels 0 to 7; the library's own messages use 3 debug, 4 info, 5 warning,
 * 6 error. */
enum {
  OSTREL_LOG_NA = 0,
  OSTREL_LOG_UNASSIGNED = 1,
  OSTREL_LOG_VERBOSE = 2,
  OSTREL_LOG_DEBUG = 3,
  OSTREL_LOG_INFO = 4,
  OSTREL_LOG_WARNING = 5,
  OSTREL_LOG_ERROR = 6,
  OSTREL_LOG_FATAL = 7
};

typedef int (*ostrel_printf_callback)(int level, const char* format, ...);
typedef int (*ostrel_print_string_callback)(int level, const char* line);
typedef int (*ostrel_print_string_data_callback)(void* user_data, int level,
                                                 const char* line);
typedef int (*ostrel_printf_data_callback)(void* user_data, int level,
                                           const char* format, ...);

/* Emits one tagged line when level >= threshold; returns the last callback's
 * result, or vsnprintf's when no callback is registered. */
int log_printf(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

void set_log_level(int threshold);

void redirect_printf_to_oslog(ostrel_printf_callback callback);
void unregister_redirect_printf_to_oslog(ostrel_printf_callback callback);
void redirect_print_string_to_oslog(ostrel_print_string_callback callback);
void unregister_redirect_print_string_to_oslog(ostrel_print_string_callback callback);
void redirect_print_string_to_oslog_with_data(ostrel_print_string_data_callback callback,
                                              void* user_data);
void unregister_redirect_print_string_to_oslog_with_data(
    ostrel_print_string_data_callback callback);
void redirect_printf_to_oslog_with_data(ostrel_printf_data_callback callback,
                                        void* user_data);
void unregister_redirect_printf_to_oslog_with_data(ostrel_printf_data_callback callback);

/* The printf-style callback that slot 0 holds at start: writes each line to
 * standard output, unless a route is set and takes the line. */
int default_printf_sink(int level, const char* format, ...);

/* Where the default sink hands its lines instead of standard output: the
 * route gets the level and the formatted line (tag included) and answers
 * non-zero when it took the line, 0 to leave it to standard output. Null
 * removes the route. The C interface sets one that passes the lines to the
 * host's log callback while the host has one installed. */
typedef int (*ostrel_print_route)(int level, const char* line);
void set_print_log_route(ostrel_print_route route);

/* Logs the text (when print_text) and up to max_bytes of data as rows of
 * sixteen hexadecimal bytes, at level 6. */
void dump_bytes(const char* data, int length, int max_bytes, int print_text);
/* Logs the first count bytes of a file through dump_bytes. */
void dump_file_head(const char* path, int count, int print_text);

#ifdef __cplusplus
}
#endif

#endif /* AUDIO_EFFECT_UTILS_PRINT_LOG_H_ */
