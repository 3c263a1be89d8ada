#include "audio_effect/music-dsp/lib/ostrel_audio_io/sink/file_io.h"

#include <cstdio>

namespace ostrel {

std::string FileIO::formatText(const char* format, va_list args) {
  if (format == nullptr) return {};
  // Text written through a sink is read on Windows, so line ends of the
  // format become CR LF; line feeds inside arguments are the caller's data.
  std::string crlf_format;
  for (const char* c = format; *c != '\0'; ++c) {
    if (*c == '\n') crlf_format.push_back('\r');
    crlf_format.push_back(*c);
  }
  char buffer[kMaxFormattedChars + 1];
  const int n = std::vsnprintf(buffer, sizeof(buffer), crlf_format.c_str(), args);
  if (n <= 0) return {};
  return std::string(buffer, n < kMaxFormattedChars ? n : kMaxFormattedChars);
}

int32_t FileIO::appendFormatted(const char* format, va_list args) {
  const std::string text = formatText(format, args);
  if (text.empty()) return 0;
  return static_cast<int32_t>(
      append({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
}

}  // namespace ostrel
