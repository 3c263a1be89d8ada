// kivo_model_tool: makes, lists and unpacks model containers with the code
// the engine reads them with (the pack writer of model_pack.h and the
// sealing of model_container.h), so a container it writes is one the engine
// opens. docs/MODELS.md shows its use.
//
//   kivo_model_tool seal OUTPUT --xml MODEL_XML [--config NETWORK] [--weights WEIGHTS]
//                   [--file [SUBPACK/]NAME=PATH]... [KEY]
//   kivo_model_tool list CONTAINER [KEY]
//   kivo_model_tool unpack CONTAINER DIRECTORY [--overwrite] [KEY]
//   kivo_model_tool --help
//
// KEY is --key TEXT or --key-file PATH (the file's text without a final line
// end): the key text KIVOEngineSetModelKey takes, which the tool sets the
// same way; without one the built-in key seals and opens. Exit status 0 on
// success, 1 on a failure (said on standard error), 2 for a wrong command.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common_util/log/logger.h"
#include "common_util/log/registered_loggers.h"
#include "common_util/log/storage.h"
#include "common_util/log/writer.h"
#include "ferrolin/core/diag.h"
#include "kivo_engine/src/common/model_container.h"
#include "kivo_engine/src/common/model_container_key.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/common/param_parser.h"
#include "kivo_engine/src/decoder/ferrolin_decoder.h"
#include "kivo_engine/src/engine/model_registry.h"
#include "kivocore/kivo_engine.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

bool g_verbose = false;

// The engine's ERROR lines shown so far: a failure the engine has said is
// not said again in other words.
int g_errors_shown = 0;

const char kUsageText[] =
    "usage:\n"
    "  kivo_model_tool seal OUTPUT --xml MODEL_XML [--config NETWORK] [--weights WEIGHTS]\n"
    "                  [--file [SUBPACK/]NAME=PATH]... [KEY]\n"
    "  kivo_model_tool list CONTAINER [KEY]\n"
    "  kivo_model_tool unpack CONTAINER DIRECTORY [--overwrite] [KEY]\n"
    "  kivo_model_tool --help\n"
    "KEY: --key TEXT or --key-file PATH (at least 16 bytes; the built-in key without one).\n"
    "unpack writes DIRECTORY/SUBPACK/NAME, follows no link and replaces an existing file\n"
    "only with --overwrite. --verbose also shows the engine's INFO lines.\n";

// Everything the tool says goes through the library's log. Its own lines
// (results, warnings, failures, the usage) go to its logger, whose lines hold
// the message alone: results (INFO) on standard output, the rest on
// standard error.
constexpr char kToolLogger[] = "kivo_model_tool";

#define TOOL_SAYS(LEVEL)                                                         \
  ::kivolog::base::Writer(::kivolog::Level::LEVEL, __FILE__, __LINE__, __func__) \
      .construct(1, kToolLogger)

void ShowToolLine(const char* line, int level) {
  std::FILE* to = level == static_cast<int>(kivolog::Level::Info) ? stdout : stderr;
  std::fputs(line, to);
  std::fputc('\n', to);
}

// The engine's lines reach the tool on the library's logger; WARNING and
// above are shown (everything with --verbose), one per line.
void ShowLogLine(const char* line, int level) {
  const bool error = level == static_cast<int>(kivolog::Level::Error) ||
                     level == static_cast<int>(kivolog::Level::Fatal);
  const bool shown = g_verbose || error || level == static_cast<int>(kivolog::Level::Warning);
  if (error) ++g_errors_shown;
  if (shown) std::fprintf(stderr, "%s\n", line);
}

void ShowRuntimeLine(int, const char* message) { std::fprintf(stderr, "ferrolin: %s\n", message); }

void RouteLogs() {
  if (kivolog::base::Storage* storage = kivolog::base::Storage::instance()) {
    kivolog::Logger* logger =
        storage->registeredLoggers()->get(kivolog::base::kCoreLoggerId, false);
    if (logger != nullptr) logger->setHostCallback(ShowLogLine);
    kivolog::Logger* tool = storage->registeredLoggers()->get(kToolLogger, true);
    if (tool != nullptr) {
      kivolog::Configurations plain;
      plain.setGlobally(kivolog::ConfigurationType::Format, "%msg", true);
      tool->configure(plain);
      tool->setHostCallback(ShowToolLine);
    }
  }
  ferrolin::SetDiagSink(ShowRuntimeLine);
}

// The usage, one line at a time: on standard error after a wrong command,
// on standard output when asked for.
void SayUsage(bool asked = false) {
  const std::string_view text(kUsageText);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (asked) {
      TOOL_SAYS(Info) << text.substr(start, end - start);
    } else {
      TOOL_SAYS(Error) << text.substr(start, end - start);
    }
    start = end + 1;
  }
}

int Fail(const std::string& message) {
  TOOL_SAYS(Error) << "kivo_model_tool: " << message;
  return kFailed;
}

// Reads a regular file whole; false with *why ("no such file", "a folder",
// ...) otherwise. A folder, a pipe or a device is never opened: a pipe
// without a writer would wait for ever.
bool ReadWholeFile(const std::string& path, std::string* out, std::string* why = nullptr) {
  std::string reason;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    reason = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    reason = "a folder, not a file";
  } else if (S_ISFIFO(status.st_mode)) {
    reason = "a pipe, not a file";
  } else if (!S_ISREG(status.st_mode)) {
    reason = "a device or another kind of entry, not a file";
  } else {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!in.bad()) return true;
    }
    reason = "cannot be read";
  }
  if (why != nullptr) *why = reason;
  return false;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

// Writes all of `bytes` to an open descriptor.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A name from a container becomes one path component: nothing that climbs
// out of the target folder, and nothing longer than a file name may be.
bool SafeName(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Why a sub-pack or file name cannot be unpacked, empty when it can: the
// one line seal and unpack both say for it.
std::string NameProblem(const std::string& sub, const std::string& file) {
  if (!SafeName(sub)) return "submodel name \"" + sub + "\" is no file name";
  if (!SafeName(file)) return "file name \"" + file + "\" is no file name";
  return std::string();
}

// The options shared by every command.
struct Options {
  std::vector<std::string> positional;
  std::string xml, config, weights;
  std::vector<std::pair<std::string, std::string>> files;  // "[sub/]name", path
  bool has_key = false;
  std::string key;
  std::string key_file;  // read once the command is known to be well formed
  bool overwrite = false;
};

// Parses argv from index 2; false (with the reason) for a wrong command.
bool ParseOptions(int argc, char** argv, Options* o, std::string* why) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool takes_value = arg == "--xml" || arg == "--config" || arg == "--weights" ||
                             arg == "--file" || arg == "--key" || arg == "--key-file";
    if (takes_value && i + 1 >= argc) {
      *why = arg + " needs a value";
      return false;
    }
    if (arg == "--xml") {
      o->xml = argv[++i];
    } else if (arg == "--config") {
      o->config = argv[++i];
    } else if (arg == "--weights") {
      o->weights = argv[++i];
    } else if (arg == "--file") {
      const std::string entry = argv[++i];
      const size_t eq = entry.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == entry.size()) {
        *why = "--file takes [SUBPACK/]NAME=PATH, not " + entry;
        return false;
      }
      o->files.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    } else if (arg == "--key" || arg == "--key-file") {
      if (o->has_key) {
        *why = "give one key";
        return false;
      }
      o->has_key = true;
      if (arg == "--key") {
        o->key = argv[++i];
      } else {
        o->key_file = argv[++i];
      }
    } else if (arg == "--verbose") {
      g_verbose = true;
    } else if (arg == "--overwrite") {
      o->overwrite = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *why = "unknown option " + arg;
      return false;
    } else {
      o->positional.push_back(arg);
    }
  }
  return true;
}

// Reads the key file: a failure (a folder, a pipe, a device, no file, a
// NUL inside) is said in one line and the command fails; it is no wrong
// command.
bool ReadKeyFile(Options* o) {
  if (o->key_file.empty()) return true;
  std::string why;
  if (!ReadWholeFile(o->key_file, &o->key, &why)) {
    Fail("cannot read the key file " + o->key_file + ": " + why);
    return false;
  }
  if (!o->key.empty() && o->key.back() == '\n') o->key.pop_back();
  if (!o->key.empty() && o->key.back() == '\r') o->key.pop_back();
  const size_t nul = o->key.find('\0');
  if (nul != std::string::npos) {
    Fail("the key file " + o->key_file + " holds a NUL byte at byte " + std::to_string(nul) +
         "; a key text ends at its first NUL, so it cannot be the key");
    return false;
  }
  return true;
}

// Sets the key as a host does; false (said) for a text the call refuses.
bool SetKey(const Options& o) {
  if (!o.has_key) return true;
  if (KIVOEngineSetModelKey(o.key.c_str()) != 0) {
    Fail("the key text needs at least 16 bytes");
    return false;
  }
  return true;
}

// The model XML's model_param/model_key and decoder_type, or empty.
std::string ModelKeyOf(const std::string& xml, bool* parsed, std::string* decoder_type) {
  kivo::ParamParser model;
  *parsed = model.Load(xml, "model") == 0;
  if (!*parsed) return std::string();
  *decoder_type = model.GetString("decoder_type", "");
  kivo::ParamParser params;
  if (params.Load(model.Serialize("model_param"), "model_param") != 0) return std::string();
  return params.GetString("model_key", "");
}

// Opens a container with the key set, as the engine opens a file; false
// when it does not open, after one line: the engine's when it said why,
// the engine's words for a container that does not open otherwise.
bool Open(const std::string& path, std::string* model) {
  const int errors_before = g_errors_shown;
  const int status = kivo::ReadModelFile(path, "", kivo::kOldModelDecoderFerrolin, model);
  if (status == 0 && !model->empty() && kivo::ModelPack(*model).valid()) return true;
  if (g_errors_shown == errors_before) {
    if (status != 0) {
      Fail("cannot read " + path);
    } else {
      Fail(path + ": The model container cannot be opened with the key set: it was sealed with "
                  "another key, or it is damaged.");
    }
  }
  return false;
}

// What seal and list print of a container: its size and model key, then one
// line per entry with its length and offset in the model pack.
void Summarise(const std::string& path, uint64_t container_bytes, const std::string& model) {
  const kivo::ModelPack pack(model);
  bool parsed = false;
  std::string decoder_type;
  const std::string key = ModelKeyOf(pack.GetFile("model", "xml"), &parsed, &decoder_type);
  TOOL_SAYS(Info) << path << ": " << container_bytes << " bytes, model \"" << key << "\"";
  for (const auto& sub : pack.submodels()) {
    for (const auto& file : sub.second.files()) {
      TOOL_SAYS(Info) << "  " << sub.first << "/" << file.first << "  " << file.second.length
                      << " bytes at " << file.second.offset;
    }
  }
}

uint64_t FileBytes(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

int Seal(const Options& o) {
  if (o.positional.size() != 1 || o.xml.empty()) {
    SayUsage();
    return kUsage;
  }
  const std::string& output = o.positional[0];
  // Every name is one unpack could write back, checked before any file is read.
  for (const auto& file : o.files) {
    const size_t slash = file.first.find('/');
    const std::string sub = slash == std::string::npos ? "model" : file.first.substr(0, slash);
    const std::string name =
        slash == std::string::npos ? file.first : file.first.substr(slash + 1);
    const std::string problem = NameProblem(sub, name);
    if (!problem.empty()) return Fail(problem);
  }
  kivo::SubPack model{"model", {}};
  std::vector<kivo::SubPack> others;
  const auto add = [&](const std::string& where, const std::string& path) {
    std::string bytes;
    std::string why;
    if (!ReadWholeFile(path, &bytes, &why)) {
      Fail("cannot read " + path + ": " + why);
      return false;
    }
    const size_t slash = where.find('/');
    const std::string sub = slash == std::string::npos ? "model" : where.substr(0, slash);
    const std::string name = slash == std::string::npos ? where : where.substr(slash + 1);
    kivo::SubPack* target = &model;
    if (sub != "model") {
      target = nullptr;
      for (kivo::SubPack& other : others) {
        if (other.name == sub) target = &other;
      }
      if (target == nullptr) {
        others.push_back({sub, {}});
        target = &others.back();
      }
    }
    target->files.push_back({name, std::move(bytes)});
    return true;
  };
  if (!add("xml", o.xml)) return kFailed;
  if (!o.config.empty() && !add("config", o.config)) return kFailed;
  if (!o.weights.empty() && !add("model", o.weights)) return kFailed;
  for (const auto& file : o.files) {
    if (!add(file.first, file.second)) return kFailed;
  }

  bool parsed = false;
  std::string decoder_type;
  const std::string key = ModelKeyOf(model.files[0].bytes, &parsed, &decoder_type);
  if (!parsed) return Fail(o.xml + " is not a model XML (no well-formed <model> element)");
  bool has_config = false, has_weights = false;
  for (const kivo::PackFile& file : model.files) {
    has_config = has_config || file.name == "config";
    has_weights = has_weights || file.name == "model";
  }
  if (decoder_type == "ferrolin" && has_config != has_weights) {
    return Fail(has_config ? "a network description (config) needs its weights (--weights): the "
                             "engine cannot build the network without them"
                           : "the weights (model) need their network description (--config): "
                             "the engine cannot build the network without it");
  }
  std::set<std::string> known;
  for (const std::string& name : kivo::RegisteredModelNames()) known.insert(name);
  if (known.count(key) == 0) {
    TOOL_SAYS(Warning) << "kivo_model_tool: warning: model_key \"" << key
                       << "\" names no model class of this library; the engine answers 315 "
                          "for it";
  }

  std::vector<kivo::SubPack> subpacks;
  subpacks.push_back(std::move(model));
  for (kivo::SubPack& other : others) subpacks.push_back(std::move(other));
  std::string pack;
  if (kivo::WriteModelPack(subpacks, &pack) != 0) return Fail("the pack cannot be written");
  // The files live on in the pack.
  subpacks.clear();

  // The network must build over its weights as the engine's decoder builds
  // it, before anything is written.
  if (has_config && has_weights) {
    const kivo::ModelPack written(pack);
    const kivo::SubmodelPack* main = written.FindSubmodel("model");
    kivo::FerrolinDecoder decoder;
    if (main == nullptr || decoder.Init(main->GetConfigAndModel(), 1, 0, 0, 2) != 0) {
      return Fail("the network description does not build over the weights (see above)");
    }
  }

  {
    const std::string container =
        kivo::SealModelContainer(pack, kivo::CurrentModelContainerKey());
    if (!WriteWholeFile(output, container)) return Fail("cannot write " + output);
  }
  // Read back as the engine reads a file, so what was written is known to open.
  std::string back;
  if (kivo::ReadModelFile(output, "", kivo::kOldModelDecoderFerrolin, &back) != 0 ||
      back.compare(0, pack.size(), pack) != 0) {
    std::remove(output.c_str());
    return Fail("the sealed container does not open");
  }
  Summarise(output, FileBytes(output), back);
  return 0;
}

int List(const Options& o) {
  if (o.positional.size() != 1) {
    SayUsage();
    return kUsage;
  }
  std::string model;
  if (!Open(o.positional[0], &model)) return kFailed;
  Summarise(o.positional[0], FileBytes(o.positional[0]), model);
  return 0;
}

// Descriptors closed when they go out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The folder `name` inside the folder open as `parent`, made when missing
// and never reached through a link: -1 (said) when the entry there is not a
// plain folder.
int OpenFolderAt(int parent, const std::string& name, const std::string& shown) {
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
    Fail("cannot make " + shown + ": " + std::strerror(errno));
    return -1;
  }
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(status.st_mode)) {
    Fail(shown + " exists and is not a folder (a link or another kind of entry): nothing is "
                 "written through it");
    return -1;
  }
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) Fail("cannot open " + shown + ": " + std::strerror(errno));
  return fd;
}

// Writes the file `name` inside the folder open as `folder` without
// following a link: a new file, or with `overwrite` an existing plain file
// replaced; anything else is refused (said).
bool WriteFileAt(int folder, const std::string& name, const std::string& bytes, bool overwrite,
                 const std::string& shown) {
  int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
  if (fd < 0 && errno == EEXIST) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      Fail(shown + " exists and is not a plain file (a link or another kind of entry): nothing "
                   "is written through it");
      return false;
    }
    if (!overwrite) {
      Fail(shown + " exists; give --overwrite to replace it");
      return false;
    }
    fd = ::openat(folder, name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    Fail("cannot write " + shown + ": " + std::strerror(errno));
    return false;
  }
  Fd file(fd);
  if (!WriteAll(fd, bytes)) {
    Fail("cannot write " + shown + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

int Unpack(const Options& o) {
  if (o.positional.size() != 2) {
    SayUsage();
    return kUsage;
  }
  std::string model;
  if (!Open(o.positional[0], &model)) return kFailed;
  const std::string& folder = o.positional[1];
  const kivo::ModelPack pack(model);
  // Every name is checked before anything is made.
  for (const auto& sub : pack.submodels()) {
    for (const auto& file : sub.second.files()) {
      const std::string problem = NameProblem(sub.first, file.first);
      if (!problem.empty()) return Fail(problem);
    }
    if (sub.second.files().empty() && !SafeName(sub.first)) {
      return Fail(NameProblem(sub.first, "x"));
    }
  }
  // The target folder is the caller's to name; what is made inside it is
  // reached from its descriptor only.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    return Fail("cannot make " + folder + ": " + std::strerror(errno));
  }
  Fd target(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (target.fd < 0) return Fail("cannot open the folder " + folder + ": " + std::strerror(errno));
  for (const auto& sub : pack.submodels()) {
    const std::string sub_shown = folder + "/" + sub.first;
    Fd sub_folder(OpenFolderAt(target.fd, sub.first, sub_shown));
    if (sub_folder.fd < 0) return kFailed;
    for (const auto& file : sub.second.files()) {
      const std::string shown = sub_shown + "/" + file.first;
      if (!WriteFileAt(sub_folder.fd, file.first, sub.second.GetFile(file.first), o.overwrite,
                       shown)) {
        return kFailed;
      }
      TOOL_SAYS(Info) << shown;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  RouteLogs();
  if (argc < 2) {
    SayUsage();
    return kUsage;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    SayUsage(true);
    return 0;
  }
  Options options;
  std::string why;
  if (!ParseOptions(argc, argv, &options, &why)) {
    TOOL_SAYS(Error) << "kivo_model_tool: " << why;
    SayUsage();
    return kUsage;
  }
  if (command != "seal" && command != "list" && command != "unpack") {
    SayUsage();
    return kUsage;
  }
  if (!ReadKeyFile(&options) || !SetKey(options)) return kFailed;
  if (command == "seal") return Seal(options);
  if (command == "list") return List(options);
  return Unpack(options);
}
