// Every program a benchmark starts (sox, ffmpeg, espeak-ng, fluidsynth, ...)
// inherits this process's environment. Their sound-server clients make a
// runtime folder under HOME, XDG_RUNTIME_DIR or the system's temporary
// folder; pointing all three at one mkdtemp folder of the run, removed when
// the run ends, leaves nothing of theirs behind whatever a benchmark starts.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateEnvironment {
 public:
  PrivateEnvironment() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return;
    std::string path = (base / "kivo_bench_env_XXXXXX").string();
    if (mkdtemp(path.data()) == nullptr) return;  // mode 0700, as a runtime folder must be
    folder_ = path;
    setenv("HOME", folder_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    setenv("TMPDIR", folder_.c_str(), 1);
  }
  ~PrivateEnvironment() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  PrivateEnvironment(const PrivateEnvironment&) = delete;
  PrivateEnvironment& operator=(const PrivateEnvironment&) = delete;

 private:
  std::string folder_;
};

const PrivateEnvironment kPrivateEnvironment;

}  // namespace
