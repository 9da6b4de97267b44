// The writes of one commit. A later write of a key replaces an earlier one, so none ever pile up.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace glanth {

struct StoreBatch {
  // Removes every service record before the writes are made.
  bool clears_services = false;

  // A key without a value is deleted.
  std::map<std::string, std::optional<std::string>> writes;

  void write(std::string_view key, std::optional<std::string> value) {
    writes.insert_or_assign(std::string(key), std::move(value));
  }

  // Takes over what an earlier batch failed to commit, except where this one has something newer.
  void retain_failed_writes(StoreBatch failed) {
    clears_services |= failed.clears_services;
    writes.merge(failed.writes);
  }
};

}  // namespace glanth
