// The file beside the store that remembers, by fingerprint, which secrets this daemon used. With it a daemon
// that restarts during a rotation can tell the secret that it replaced from any other old one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"

namespace glanth {

struct RotationRecord {
  struct Change {
    std::string replaced;
    uint64_t changed_at = 0;  // In Unix seconds.

    bool operator==(const Change&) const = default;
  };

  static std::optional<RotationRecord> parse(std::string_view text);
  std::string to_string() const;

  bool operator==(const RotationRecord&) const = default;

  std::string current;
  std::optional<Change> last_change;
};

// Nothing for a file that is missing, unreadable or invalid. Blocks.
std::optional<RotationRecord> read_rotation_record(const std::string& path);

// Replaces the file in one step. Blocks.
IoResult<> write_rotation_record(const std::string& path, const RotationRecord& record);

}  // namespace glanth
