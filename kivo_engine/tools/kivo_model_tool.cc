// kivo_model_tool: makes, lists and unpacks model containers with the code
// the engine reads them with (the pack writer of model_pack.h and the
// sealing of model_container.h), so a container it writes is one the engine
// opens. docs/MODELS.md shows its use.
//
//   kivo_model_tool seal OUTPUT --xml MODEL_XML [--config NETWORK] [--weights WEIGHTS]
//                   [--file [SUBPACK/]NAME=PATH]... [KEY]
//   kivo_model_tool list CONTAINER [KEY]
//   kivo_model_tool unpack CONTAINER DIRECTORY [KEY]
//
// KEY is --key TEXT or --key-file PATH (the file's text without a final line
// end): the key text KIVOEngineSetModelKey takes, which the tool sets the
// same way; without one the built-in key seals and opens. Exit status 0 on
// success, 1 on a failure (said on standard error), 2 for a wrong command.
#include <sys/stat.h>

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

const char kUsageText[] =
    "usage:\n"
    "  kivo_model_tool seal OUTPUT --xml MODEL_XML [--config NETWORK] [--weights WEIGHTS]\n"
    "                  [--file [SUBPACK/]NAME=PATH]... [KEY]\n"
    "  kivo_model_tool list CONTAINER [KEY]\n"
    "  kivo_model_tool unpack CONTAINER DIRECTORY [KEY]\n"
    "KEY: --key TEXT or --key-file PATH (at least 16 bytes; the built-in key without one).\n"
    "--verbose also shows the engine's INFO lines.\n";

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
  const bool shown = g_verbose || level == static_cast<int>(kivolog::Level::Warning) ||
                     level == static_cast<int>(kivolog::Level::Error) ||
                     level == static_cast<int>(kivolog::Level::Fatal);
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

// The usage, one line at a time.
void SayUsage() {
  const std::string_view text(kUsageText);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    TOOL_SAYS(Error) << text.substr(start, end - start);
    start = end + 1;
  }
}

int Fail(const std::string& message) {
  TOOL_SAYS(Error) << "kivo_model_tool: " << message;
  return kFailed;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

// The options shared by every command.
struct Options {
  std::vector<std::string> positional;
  std::string xml, config, weights;
  std::vector<std::pair<std::string, std::string>> files;  // "[sub/]name", path
  bool has_key = false;
  std::string key;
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
        const std::string path = argv[++i];
        if (!ReadWholeFile(path, &o->key)) {
          *why = "cannot read the key file " + path;
          return false;
        }
        if (!o->key.empty() && o->key.back() == '\n') o->key.pop_back();
        if (!o->key.empty() && o->key.back() == '\r') o->key.pop_back();
      }
    } else if (arg == "--verbose") {
      g_verbose = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *why = "unknown option " + arg;
      return false;
    } else {
      o->positional.push_back(arg);
    }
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

// The model XML's model_param/model_key, or empty.
std::string ModelKeyOf(const std::string& xml, bool* parsed) {
  kivo::ParamParser model;
  *parsed = model.Load(xml, "model") == 0;
  if (!*parsed) return std::string();
  kivo::ParamParser params;
  if (params.Load(model.Serialize("model_param"), "model_param") != 0) return std::string();
  return params.GetString("model_key", "");
}

int Seal(const Options& o) {
  if (o.positional.size() != 1 || o.xml.empty()) {
    SayUsage();
    return kUsage;
  }
  const std::string& output = o.positional[0];
  kivo::SubPack model{"model", {}};
  std::vector<kivo::SubPack> others;
  const auto add = [&](const std::string& where, const std::string& path) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) {
      Fail("cannot read " + path);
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
  const std::string key = ModelKeyOf(model.files[0].bytes, &parsed);
  if (!parsed) return Fail(o.xml + " is not a model XML (no well-formed <model> element)");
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
  // The files live on in the pack; only their names and sizes are kept.
  std::vector<std::string> summary;
  for (kivo::SubPack& sub : subpacks) {
    for (kivo::PackFile& file : sub.files) {
      summary.push_back("  " + sub.name + "/" + file.name + "  " +
                        std::to_string(file.bytes.size()) + " bytes");
      std::string().swap(file.bytes);
    }
  }

  // The network must build over its weights as the engine's decoder builds
  // it, before anything is written.
  if (!o.config.empty() && !o.weights.empty()) {
    const kivo::ModelPack written(pack);
    const kivo::SubmodelPack* main = written.FindSubmodel("model");
    kivo::FerrolinDecoder decoder;
    if (main == nullptr || decoder.Init(main->GetConfigAndModel(), 1, 0, 0, 2) != 0) {
      return Fail("the network description does not build over the weights (see above)");
    }
  }

  uint64_t sealed_bytes = 0;
  {
    const std::string container =
        kivo::SealModelContainer(pack, kivo::CurrentModelContainerKey());
    if (!WriteWholeFile(output, container)) return Fail("cannot write " + output);
    sealed_bytes = container.size();
  }
  // Read back as the engine reads a file, so what was written is known to open.
  std::string back;
  if (kivo::ReadModelFile(output, "", kivo::kOldModelDecoderFerrolin, &back) != 0 ||
      back.compare(0, pack.size(), pack) != 0) {
    std::remove(output.c_str());
    return Fail("the sealed container does not open");
  }
  TOOL_SAYS(Info) << output << ": " << sealed_bytes << " bytes, model \"" << key << "\"";
  for (const std::string& line : summary) TOOL_SAYS(Info) << line;
  return 0;
}

// Opens a container with the key set, as the engine opens a file; false
// (said) when it does not open.
bool Open(const std::string& path, std::string* model) {
  if (kivo::ReadModelFile(path, "", kivo::kOldModelDecoderFerrolin, model) != 0) {
    Fail("cannot read " + path);
    return false;
  }
  if (model->empty() || !kivo::ModelPack(*model).valid()) {
    Fail(path + " does not open with this key");
    return false;
  }
  return true;
}

int List(const Options& o) {
  if (o.positional.size() != 1) {
    SayUsage();
    return kUsage;
  }
  std::string model;
  if (!Open(o.positional[0], &model)) return kFailed;
  const kivo::ModelPack pack(model);
  TOOL_SAYS(Info) << o.positional[0] << ": model string of " << model.size() << " bytes";
  for (const auto& sub : pack.submodels()) {
    for (const auto& file : sub.second.files()) {
      TOOL_SAYS(Info) << "  " << sub.first << "/" << file.first << "  " << file.second.length
                      << " bytes at " << file.second.offset;
    }
  }
  return 0;
}

// A name from a container becomes one path component: nothing that climbs
// out of the target folder.
bool SafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool MakeFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

int Unpack(const Options& o) {
  if (o.positional.size() != 2) {
    SayUsage();
    return kUsage;
  }
  std::string model;
  if (!Open(o.positional[0], &model)) return kFailed;
  const std::string& folder = o.positional[1];
  if (!MakeFolder(folder)) return Fail("cannot make " + folder);
  const kivo::ModelPack pack(model);
  for (const auto& sub : pack.submodels()) {
    if (!SafeName(sub.first)) return Fail("submodel name \"" + sub.first + "\" is no file name");
    const std::string sub_folder = folder + "/" + sub.first;
    if (!MakeFolder(sub_folder)) return Fail("cannot make " + sub_folder);
    for (const auto& file : sub.second.files()) {
      if (!SafeName(file.first)) return Fail("file name \"" + file.first + "\" is no file name");
      const std::string path = sub_folder + "/" + file.first;
      if (!WriteWholeFile(path, sub.second.GetFile(file.first))) return Fail("cannot write " + path);
      TOOL_SAYS(Info) << path;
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
  Options options;
  std::string why;
  if (!ParseOptions(argc, argv, &options, &why)) {
    TOOL_SAYS(Error) << "kivo_model_tool: " << why;
    SayUsage();
    return kUsage;
  }
  if (!SetKey(options)) return kFailed;
  if (command == "seal") return Seal(options);
  if (command == "list") return List(options);
  if (command == "unpack") return Unpack(options);
  SayUsage();
  return kUsage;
}
