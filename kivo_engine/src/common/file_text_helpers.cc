#include "kivo_engine/src/common/file_text_helpers.h"

#include <fstream>
#include <iterator>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace {

uint32_t LittleEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

int64_t getFileSize(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return 0;
  const std::streamoff size = file.tellg();
  return size > 0 ? static_cast<int64_t>(size) : 0;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::string();
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

uint32_t ReadFileU32(const std::string& path, uint64_t offset) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return 0;
  file.seekg(static_cast<std::streamoff>(offset));
  unsigned char bytes[4];
  if (!file.read(reinterpret_cast<char*>(bytes), 4)) return 0;
  return LittleEndian32(bytes);
}

std::string GetParentDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    KIVO_LOG(kLogWarning) << "invalid path " << path << "\n";
    return path + "/";
  }
  return path.substr(0, slash + 1);
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
  std::string result = text;
  if (from.empty()) return result;
  if (to.find(from) != std::string::npos) {
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = result.find(from, at)) != std::string::npos; at = hit + from.size()) {
      out.append(result, at, hit - at).append(to);
    }
    return out.append(result, at, std::string::npos);
  }
  // Searching again from the start finds nothing before the last
  // replacement less from.size() - 1 characters, so the search resumes
  // there.
  size_t from_here = 0;
  for (size_t hit; (hit = result.find(from, from_here)) != std::string::npos;) {
    result.replace(hit, from.size(), to);
    from_here = hit >= from.size() - 1 ? hit - (from.size() - 1) : 0;
  }
  return result;
}

std::string ReadSizedRecord(const std::string& text, uint64_t* position) {
  const auto bytes = reinterpret_cast<const unsigned char*>(text.data());
  const uint64_t size = text.size();
  uint64_t at = *position;
  const auto truncated = [&]() {
    KIVO_LOG(kLogError) << "record at " << at << " runs past the end of " << size << " bytes\n";
    *position = size;
    return std::string();
  };
  if (at == 0) {
    if (size < 4) return truncated();
    at = static_cast<uint64_t>(LittleEndian32(bytes)) + 8;
  }
  if (at > size || size - at < 8) return truncated();
  const uint64_t length = LittleEndian32(bytes + at);
  if (size - at - 8 < length) return truncated();
  *position = at + 8 + length;
  return text.substr(static_cast<size_t>(at + 8), static_cast<size_t>(length));
}

std::string AudioFormatName(int code) {
  switch (code) {
    case 0: return "wav";
    case 1: return "mp3";
    case 2: return "aac";
    default: return "";
  }
}

std::clock_t clock() { return std::clock(); }

}  // namespace kivo
