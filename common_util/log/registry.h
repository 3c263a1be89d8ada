// Owning containers of logging objects behind one lock: a list searched with
// a predicate (configurations) and a map keyed by id (loggers).
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common_util/log/thread_safe.h"

namespace kivolog {
namespace base {
namespace utils {

template <typename T, typename Container>
class AbstractRegistry : public threading::ThreadSafe {
 public:
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;

  iterator begin() { return list_.begin(); }
  iterator end() { return list_.end(); }
  const_iterator cbegin() const { return list_.cbegin(); }
  const_iterator cend() const { return list_.cend(); }
  bool empty() const { return list_.empty(); }
  std::size_t size() const { return list_.size(); }
  Container& list() { return list_; }
  const Container& list() const { return list_; }

  virtual void removeAll() = 0;

 protected:
  AbstractRegistry() = default;
  AbstractRegistry(const AbstractRegistry&) = delete;
  AbstractRegistry& operator=(const AbstractRegistry&) = delete;

  Container list_;
};

// Entries in insertion order; Pred(args...) builds the matcher used by get.
template <typename T, typename Pred>
class RegistryWithPred : public AbstractRegistry<T, std::vector<T*>> {
 public:
  ~RegistryWithPred() override { removeAll(); }

  void removeAll() override {
    for (T* entry : this->list_) delete entry;
    this->list_.clear();
  }

  // Appends a new copy of every entry of other, in order.
  void copyAllFrom(const RegistryWithPred& other) {
    for (const T* entry : other.list_) this->list_.push_back(new T(*entry));
  }

  void removeEntry(T* entry) {
    auto it = std::find(this->list_.begin(), this->list_.end(), entry);
    if (it == this->list_.end()) return;
    this->list_.erase(it);
    delete entry;
  }

  void addEntry(T* entry) { this->list_.push_back(entry); }

  template <typename... Args>
  T* get(Args&&... args) const {
    Pred match(std::forward<Args>(args)...);
    auto it = std::find_if(this->list_.begin(), this->list_.end(), match);
    return it == this->list_.end() ? nullptr : *it;
  }
};

// Entries keyed by id text, in id order.
template <typename T>
class Registry : public AbstractRegistry<T, std::map<std::string, T*>> {
 public:
  ~Registry() override { removeAll(); }

  void removeAll() override {
    for (auto& entry : this->list_) delete entry.second;
    this->list_.clear();
  }

  // Replaces (and deletes) whatever was stored under id.
  void addEntry(const std::string& id, T* entry) {
    auto it = this->list_.find(id);
    if (it != this->list_.end()) {
      delete it->second;
      this->list_.erase(it);
    }
    this->list_.emplace(id, entry);
  }

  T* get(const std::string& id) const {
    auto it = this->list_.find(id);
    return it == this->list_.end() ? nullptr : it->second;
  }
};

}  // namespace utils
}  // namespace base
}  // namespace kivolog
