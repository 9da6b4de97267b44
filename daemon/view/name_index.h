// Finds a service by its name, in a time that does not depend on how many there are. Immutable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace glanth {

class NameIndex {
 public:
  explicit NameIndex(std::vector<std::string> names);
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;

  // The name's place in the list.
  std::optional<size_t> find(std::string_view name) const;

  // True when some name ends with a dot and this one.
  bool has_service_below(std::string_view name) const { return ancestors_.contains(name); }

 private:
  std::vector<std::string> names_;  // The keys below point into these.
  std::unordered_map<std::string_view, size_t> places_;
  std::unordered_set<std::string_view> ancestors_;
};

}  // namespace glanth
