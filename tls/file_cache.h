// Keeps what was parsed from a file for as long as the file stays the same. Any thread may use it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/file.h"

namespace glanth {

template <typename T>
class FileCache {
 public:
  using Parser = Result<T> (*)(std::string_view bytes);

  FileCache(size_t size_cap, Parser parse) : size_cap_(size_cap), parse_(parse) {}

  // Costs one open and one fstat while the file is unchanged, and then gives the same object.
  Result<std::shared_ptr<const T>> load(const std::string& path) {
    const Instant now = monotonic_now();
    const auto file = open_regular_file(path);
    if (!file) return std::unexpected(file_read_error_text(file.error()));
    const FileStamp stamp = FileStamp::of(file->status);
    if (auto cached = find(path, stamp, now)) return cached;

    const auto bytes = read_file_capped(file->fd, size_cap_);
    if (!bytes) return std::unexpected(file_read_error_text(bytes.error()));
    TRY_ASSIGN(T parsed, parse_(*bytes));
    auto value = std::make_shared<const T>(std::move(parsed));

    const std::scoped_lock lock(mutex_);
    std::erase_if(entries_, [now](const auto& entry) { return now - entry.second.last_use >= kUnusedFor; });
    entries_.insert_or_assign(path, Entry{stamp, value, now});
    return value;
  }

 private:
  static constexpr Duration kUnusedFor = 600s;

  struct Entry {
    FileStamp stamp;
    std::shared_ptr<const T> value;
    Instant last_use;
  };

  std::shared_ptr<const T> find(const std::string& path, const FileStamp& stamp, Instant now) {
    const std::scoped_lock lock(mutex_);
    const auto entry = entries_.find(path);
    if (entry == entries_.end() || entry->second.stamp != stamp) return nullptr;
    entry->second.last_use = now;
    return entry->second.value;
  }

  size_t size_cap_;
  Parser parse_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace glanth
