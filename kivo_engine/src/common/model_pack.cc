#include "kivo_engine/src/common/model_pack.h"

#include <cstring>
#include <set>

#include "kivo_engine/src/common/byte_reader.h"
#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace {

// Name, ":", u64 offset, u64 length.
constexpr uint64_t kEntryFieldBytes = 17;
constexpr uint64_t kIndexLengthBytes = 8;

void PutU64(uint64_t value, char* at) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t GetU64(const char* at) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= uint64_t{static_cast<uint8_t>(at[i])} << (8 * i);
  return value;
}

// Writes one index entry at `at` and answers the position after it.
char* PutEntry(const std::string& name, uint64_t offset, uint64_t length, char* at) {
  std::memcpy(at, name.data(), name.size());
  at += name.size();
  *at++ = ':';
  PutU64(offset, at);
  PutU64(length, at + 8);
  return at + 16;
}

uint64_t IndexLength(const std::map<std::string, FileNode>& files) {
  uint64_t length = kIndexLengthBytes;
  for (const auto& entry : files) length += entry.first.size() + kEntryFieldBytes;
  return length;
}

}  // namespace

int WriteModelPack(const std::vector<std::string>& names, const std::vector<std::string>& payloads,
                   std::string* out) {
  if (names.empty() || names.size() != payloads.size()) {
    KIVO_LOG(kLogError) << "Model pack needs both name and model string, with the SAME shape.\n";
    return -1;
  }
  SubPack model{"model", {}};
  for (size_t i = 0; i < names.size(); ++i) model.files.push_back({names[i], payloads[i]});
  return WriteModelPack(std::vector<SubPack>{std::move(model)}, out);
}

int WriteModelPack(const std::vector<SubPack>& subpacks, std::string* out) {
  if (subpacks.empty()) {
    KIVO_LOG(kLogError) << "Model pack needs at least one submodel.\n";
    return -1;
  }
  // Every name is checked first, so that nothing is written for a pack the
  // readers would misread.
  const auto bad_names = [](const std::vector<std::string>& names, const std::string& where) {
    std::set<std::string> seen;
    for (const std::string& name : names) {
      const char* why = name.find(':') != std::string::npos ? "a name holding ':'"
                        : !seen.insert(name).second           ? "a name given twice"
                                                               : nullptr;
      if (why != nullptr) {
        KIVO_LOG(kLogError) << "Model pack " << where << " has " << why << ": \"" << name
                            << "\"\n";
        return true;
      }
    }
    return false;
  };
  std::vector<std::string> top_names;
  uint64_t top_index = kIndexLengthBytes;
  for (const SubPack& sub : subpacks) {
    top_names.push_back(sub.name);
    top_index += sub.name.size() + kEntryFieldBytes;
    std::vector<std::string> file_names;
    for (const PackFile& file : sub.files) file_names.push_back(file.name);
    if (bad_names(file_names, "submodel \"" + sub.name + "\"")) return -1;
  }
  if (bad_names(top_names, "index")) return -1;

  std::vector<uint64_t> sub_index(subpacks.size(), kIndexLengthBytes);
  uint64_t total = top_index;
  for (size_t s = 0; s < subpacks.size(); ++s) {
    for (const PackFile& file : subpacks[s].files) {
      sub_index[s] += file.name.size() + kEntryFieldBytes;
      total += file.bytes.size();
    }
    total += sub_index[s];
  }
  std::string pack(total, '\0');
  PutU64(top_index, &pack[0]);
  char* top_at = &pack[kIndexLengthBytes];
  uint64_t at = top_index;
  for (size_t s = 0; s < subpacks.size(); ++s) {
    const SubPack& sub = subpacks[s];
    const uint64_t start = at;
    PutU64(sub_index[s], &pack[at]);
    char* entry_at = &pack[at + kIndexLengthBytes];
    at += sub_index[s];
    for (const PackFile& file : sub.files) {
      entry_at = PutEntry(file.name, at, file.bytes.size(), entry_at);
      if (!file.bytes.empty()) std::memcpy(&pack[at], file.bytes.data(), file.bytes.size());
      at += file.bytes.size();
    }
    top_at = PutEntry(sub.name, start, at - start, top_at);
  }
  out->swap(pack);
  return 0;
}

SubmodelPack::SubmodelPack(const std::string& model_string, uint64_t index_offset)
    : SubmodelPack(model_string.data(), model_string.size(), index_offset) {}

SubmodelPack::SubmodelPack(const char* data, uint64_t size, uint64_t index_offset) {
  ReadIndex(data, size, index_offset);
}

bool SubmodelPack::ReadIndex(const char* data, uint64_t size, uint64_t index_offset) {
  files_.clear();
  index_length_ = 0;
  valid_ = false;
  data_ = data;
  size_ = data ? size : 0;

  ByteReader reader(data_, size_);
  uint64_t length = 0;
  if (!reader.Seek(index_offset) || !reader.ReadU64(length)) {
    KIVO_LOG(kLogError) << "Broken model pack: no index length at offset " << index_offset
                        << " of " << size_ << " bytes.\n";
    return false;
  }
  if (length < kIndexLengthBytes) {
    KIVO_LOG(kLogError) << "Broken model pack: index length " << length << " at offset "
                        << index_offset << " is shorter than its own field.\n";
    return false;
  }
  if (!RangeInside(index_offset, length, size_)) {
    KIVO_LOG(kLogError) << "Broken model pack: index of " << length << " bytes at offset "
                        << index_offset << " reaches past the " << size_ << " bytes held.\n";
    return false;
  }
  const char* index = data_ + index_offset;
  std::map<std::string, FileNode> files;
  uint64_t name_start = kIndexLengthBytes;
  while (name_start < length) {
    // Only ":" ends a name, so the offset and length bytes never split one.
    const void* colon = std::memchr(index + name_start, ':', length - name_start);
    if (colon == nullptr) {
      KIVO_LOG(kLogError) << "Broken model pack: an index name at offset "
                          << index_offset + name_start << " runs to the end of its index.\n";
      return false;
    }
    const uint64_t at = static_cast<uint64_t>(static_cast<const char*>(colon) - index);
    const std::string name(index + name_start, at - name_start);
    if (length - at < kEntryFieldBytes) {
      KIVO_LOG(kLogError) << "Broken model pack: entry " << name
                          << " runs past the end of its index.\n";
      return false;
    }
    const FileNode node{GetU64(index + at + 1), GetU64(index + at + 9)};
    if (!RangeInside(node.offset, node.length, size_)) {
      KIVO_LOG(kLogError) << "Broken model pack: " << name << " (offset, length) = ("
                          << node.offset << ", " << node.length << ") reaches past the " << size_
                          << " bytes held.\n";
      return false;
    }
    files[name] = node;  // a repeated name keeps its last entry
    name_start = at + kEntryFieldBytes;
  }
  for (const auto& entry : files) {
    KIVO_LOG(kLogDebug) << "Node " << entry.first << " (offset, length) = (" << entry.second.offset
                        << ", " << entry.second.length << ")\n";
  }
  files_.swap(files);
  index_length_ = length;
  valid_ = true;
  return true;
}

FileView SubmodelPack::GetFileView(const std::string& name) const {
  const auto found = files_.find(name);
  if (found == files_.end()) {
    KIVO_LOG(kLogError) << "Error: failed to find file " << name << "\n";
    return FileView{};
  }
  return FileView{data_ + found->second.offset, found->second.length};
}

std::string SubmodelPack::GetFile(const std::string& name) const {
  const FileView view = GetFileView(name);
  return view.data ? std::string(view.data, view.length) : std::string();
}

bool SubmodelPack::HasFile(const std::string& name) const { return files_.count(name) != 0; }

std::string SubmodelPack::GetConfigAndModel() const {
  const FileView config = GetFileView("config");
  const FileView model = GetFileView("model");
  std::string blob(config.length + model.length + 16, '\0');
  char* at = &blob[0];
  PutU64(config.length, at);
  if (config.length > 0) std::memcpy(at + 8, config.data, config.length);
  at += 8 + config.length;
  PutU64(model.length, at);
  if (model.length > 0) std::memcpy(at + 8, model.data, model.length);
  return blob;
}

ModelPack::ModelPack(const std::string& model_string, uint64_t index_offset)
    : ModelPack(model_string.data(), model_string.size(), index_offset) {}

ModelPack::ModelPack(const char* data, uint64_t size, uint64_t index_offset)
    : top_(data, size, index_offset), data_(data), size_(data ? size : 0) {
  if (!top_.valid()) return;
  for (const auto& entry : top_.files()) {
    SubmodelPack sub(data_, size_, entry.second.offset);
    if (!sub.valid()) {
      // One broken sub-pack refuses the whole pack; its reader logged why.
      submodels_.clear();
      top_ = SubmodelPack();
      return;
    }
    submodels_.emplace(entry.first, std::move(sub));
  }
  valid_ = true;
}

const SubmodelPack* ModelPack::FindSubmodel(const std::string& submodel) const {
  const auto found = submodels_.find(submodel);
  return found == submodels_.end() ? nullptr : &found->second;
}

const SubmodelPack* ModelPack::Find(const std::string& submodel) const {
  const SubmodelPack* sub = FindSubmodel(submodel);
  if (sub == nullptr) KIVO_LOG(kLogError) << "Failed to find submodel " << submodel << "\n";
  return sub;
}

std::string ModelPack::GetFile(const std::string& submodel, const std::string& file) const {
  const SubmodelPack* sub = Find(submodel);
  return sub ? sub->GetFile(file) : std::string();
}

FileView ModelPack::GetFileView(const std::string& submodel, const std::string& file) const {
  const SubmodelPack* sub = Find(submodel);
  return sub ? sub->GetFileView(file) : FileView{};
}

bool ModelPack::HasFile(const std::string& submodel, const std::string& file) const {
  const SubmodelPack* sub = FindSubmodel(submodel);
  return sub != nullptr && sub->HasFile(file);
}

std::string ModelPack::GetSubmodel(const std::string& submodel) const {
  const SubmodelPack* sub = Find(submodel);
  if (sub == nullptr) return std::string();
  const FileNode whole = top_.files().at(submodel);
  const uint64_t index_length = sub->index_length();
  // Every file must lie in the sub-pack's bytes after its index, where the
  // copy below takes them from.
  bool inside = index_length <= whole.length;
  for (const auto& entry : sub->files()) {
    const FileNode& node = entry.second;
    if (node.length == 0) continue;
    inside = inside && node.offset >= whole.offset &&
             node.offset - whole.offset >= index_length &&
             RangeInside(node.offset - whole.offset, node.length, whole.length);
  }
  if (!inside) {
    KIVO_LOG(kLogError) << "Broken model pack: submodel " << submodel
                        << " has files outside its " << whole.length << " bytes.\n";
    return std::string();
  }
  // A repeated name leaves fewer entries than the index held; the bytes up
  // to the old index length stay zero.
  std::string pack(whole.length, '\0');
  PutU64(IndexLength(sub->files()), &pack[0]);
  char* at = &pack[kIndexLengthBytes];
  for (const auto& entry : sub->files()) {
    const FileNode& node = entry.second;
    // An empty file may sit anywhere; give it a place inside the new pack.
    const bool placed = node.offset >= whole.offset && node.offset - whole.offset >= index_length &&
                        node.offset - whole.offset <= whole.length;
    const uint64_t offset = placed ? node.offset - whole.offset : index_length;
    at = PutEntry(entry.first, offset, node.length, at);
  }
  if (whole.length > index_length) {
    std::memcpy(&pack[index_length], data_ + whole.offset + index_length,
                whole.length - index_length);
  }
  return pack;
}

}  // namespace kivo
