// Every program a benchmark starts (sox, ffmpeg, espeak-ng, fluidsynth, ...)
// inherits this process's environment. Their sound-server clients make a
// runtime folder under HOME, XDG_RUNTIME_DIR or the system's temporary
// folder; pointing all three at one mkdtemp folder of the run, removed when
// the run ends, leaves nothing of theirs behind whatever a benchmark starts.
// A run that crashes cannot remove its folder: each folder names its run's
// process in an "owner" file, and the next run removes the folders of this
// user whose process is gone.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

constexpr char kPrefix[] = "kivo_bench_env_";
// Folders made before runs named their owner: left a day, then removed.
constexpr std::time_t kUnownedAge = 24 * 60 * 60;

bool ProcessGone(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

// Removes the folders of runs of this user that ended without removing
// theirs. Another user's folders, and those of live runs, stay.
void RemoveStaleFolders(const std::filesystem::path& base) {
  std::error_code error;
  std::filesystem::directory_iterator it(base, error);
  if (error) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0) continue;
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
      continue;
    }
    long owner = 0;
    std::ifstream in(entry.path() / "owner");
    const bool named = static_cast<bool>(in >> owner);
    const bool stale = named ? ProcessGone(static_cast<pid_t>(owner))
                             : std::time(nullptr) - st.st_mtime > kUnownedAge;
    if (!stale) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

class PrivateEnvironment {
 public:
  PrivateEnvironment() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return;
    RemoveStaleFolders(base);
    std::string path = (base / (std::string(kPrefix) + "XXXXXX")).string();
    if (mkdtemp(path.data()) == nullptr) return;  // mode 0700, as a runtime folder must be
    folder_ = path;
    std::ofstream(folder_ + "/owner") << getpid() << "\n";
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
