// Readers and the writer of model packs: a model string seen as a small file
// system of named byte strings on two levels, sub-packs ("model", submodels,
// "context") that each name their files ("xml", "config", "model", ...).
// Each level starts with an index: a u64 index length (counting itself),
// then entries of name, ":", u64 offset and u64 length, offsets counted from
// the start of the whole model string at every level.
//
// The readers never own the bytes: the model string must outlive the pack
// and every SubmodelPack taken from it, and must not change meanwhile. An
// index whose lengths or ranges reach past the bytes held is refused whole
// (one log line; the pack then holds no files and valid() is false).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kivo {

// One file of a pack being written, and one sub-pack: its name and files.
struct PackFile {
  std::string name;
  std::string bytes;
};
struct SubPack {
  std::string name;
  std::vector<PackFile> files;
};

// Writes a two-level pack with one sub-pack, "model", holding payloads[i]
// under names[i] in the given order, into `out`. 0 on success; -1 (out
// untouched) when the vectors differ in size or are empty, or a name holds
// ":", which the index cannot store.
int WriteModelPack(const std::vector<std::string>& names, const std::vector<std::string>& payloads,
                   std::string* out);
// The same for any sub-packs ("model", submodels, "context"): the top index,
// then each sub-pack's index followed by its files, in the given order. -1
// (out untouched, one log line) for no sub-packs, a name holding ":", or a
// name given twice at one level, which a reader would take as one.
int WriteModelPack(const std::vector<SubPack>& subpacks, std::string* out);

// One index entry: where a file's bytes lie in the model string.
struct FileNode {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// A file's bytes inside the model string, not copied.
struct FileView {
  const char* data = nullptr;
  uint64_t length = 0;
};

// One pack level.
class SubmodelPack {
 public:
  SubmodelPack() = default;
  SubmodelPack(const std::string& model_string, uint64_t index_offset);
  SubmodelPack(const char* data, uint64_t size, uint64_t index_offset);
  // The pack would point into a string about to vanish.
  SubmodelPack(std::string&&, uint64_t) = delete;

  // Fills the file map from the index at `index_offset`; false (empty map,
  // one log line) when the index does not fit the bytes held.
  bool ReadIndex(const char* data, uint64_t size, uint64_t index_offset);

  // A copy of the file's bytes; empty (and an error line) for a name not held.
  std::string GetFile(const std::string& name) const;
  FileView GetFileView(const std::string& name) const;
  bool HasFile(const std::string& name) const;
  // The decoder blob: u64 length and bytes of "config", then of "model"; a
  // missing file logs and counts as empty.
  std::string GetConfigAndModel() const;

  bool valid() const { return valid_; }
  uint64_t index_length() const { return index_length_; }
  const std::map<std::string, FileNode>& files() const { return files_; }

 private:
  std::map<std::string, FileNode> files_;
  uint64_t index_length_ = 0;
  const char* data_ = nullptr;
  uint64_t size_ = 0;
  bool valid_ = false;
};

// The top level: one SubmodelPack per top entry, under the entry's name.
class ModelPack {
 public:
  explicit ModelPack(const std::string& model_string, uint64_t index_offset = 0);
  ModelPack(const char* data, uint64_t size, uint64_t index_offset = 0);
  explicit ModelPack(std::string&&, uint64_t = 0) = delete;

  std::string GetFile(const std::string& submodel, const std::string& file) const;
  FileView GetFileView(const std::string& submodel, const std::string& file) const;
  // False for a sub-pack not held, without a log line.
  bool HasFile(const std::string& submodel, const std::string& file) const;
  // The sub-pack as a standalone one-level pack whose offsets count from its
  // own start; empty (and an error line) for a name not held or a sub-pack
  // whose files do not lie inside it.
  std::string GetSubmodel(const std::string& submodel) const;

  // The sub-pack of that name, or null.
  const SubmodelPack* FindSubmodel(const std::string& submodel) const;
  const std::map<std::string, SubmodelPack>& submodels() const { return submodels_; }
  const std::map<std::string, FileNode>& files() const { return top_.files(); }
  uint64_t index_length() const { return top_.index_length(); }
  bool valid() const { return valid_; }

 private:
  const SubmodelPack* Find(const std::string& submodel) const;

  // Declared first so that it goes last: the sub-packs are released before
  // the top-level map.
  SubmodelPack top_;
  std::map<std::string, SubmodelPack> submodels_;
  const char* data_ = nullptr;
  uint64_t size_ = 0;
  bool valid_ = false;
};

}  // namespace kivo
