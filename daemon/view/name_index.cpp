/*
 * Builds both lookup tables once, with views into the owned names as keys, so lookups copy no
 * strings.
 */
#include "daemon/view/name_index.h"

#include "base/ascii.h"

namespace glanth {

NameIndex::NameIndex(std::vector<std::string> names) : names_(std::move(names)) {
  places_.reserve(names_.size());
  for (size_t place = 0; place < names_.size(); ++place) {
    std::string_view name = names_[place];
    places_.emplace(name, place);
    // For a.b.c this adds b.c and c, but not the full name.
    while (const auto label_and_parent = split_once(name, '.')) {
      name = label_and_parent->second;
      ancestors_.insert(name);
    }
  }
}

std::optional<size_t> NameIndex::find(std::string_view name) const {
  const auto found = places_.find(name);
  if (found == places_.end()) return std::nullopt;
  return found->second;
}

}  // namespace glanth
