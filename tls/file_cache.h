// Keeps what was parsed from a file for as long as the file stays the same. Any thread may use it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "base/clock.h"
#include "base/file.h"
#include "runtime/shared_call.h"

namespace glanth {

// A file that could not be read, or the parser's text for one that could.
using FileLoadError = std::variant<FileReadError, std::string>;

inline std::string file_load_error_text(const FileLoadError& error) {
  if (const auto* read = std::get_if<FileReadError>(&error)) return file_read_error_text(*read);
  return std::get<std::string>(error);
}

// `Read` is read_secret_capped for a file whose bytes are a secret, so that the parser's input is wiped too.
template <typename T, auto Read = read_file_capped>
class FileCache {
 public:
  using Parser = Result<T> (*)(std::string_view bytes);
  using Loaded = Result<std::shared_ptr<const T>, FileLoadError>;

  FileCache(size_t size_cap, Parser parse) : size_cap_(size_cap), parse_(parse) {}

  // Blocks. Costs one open and one fstat while the file is unchanged, and then gives the same object.
  Loaded load_now(const std::string& path) {
    const Instant now = monotonic_now();
    const auto file = open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    const FileStamp stamp = FileStamp::of(file->status);
    if (auto cached = find(path, stamp, now)) return cached;

    const auto bytes = Read(*file, size_cap_);
    if (!bytes) return std::unexpected(bytes.error());
    auto parsed = parse_(view_of(*bytes));
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto value = std::make_shared<const T>(*std::move(parsed));
    // Under the version from before the read, so that bytes of a file that changed meanwhile are read again.
    keep(path, stamp, value, now);
    return value;
  }

  // `load_now` on the blocking pool. A caller that comes while a load of the path runs waits for that one,
  // so that a file is read once however many checks need it. The caller may stop waiting at any time.
  Task<Loaded> load(std::string path) {
    return loads_.run(blocking_pool(), path, [this, path] { return load_catching(path); });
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

  void keep(const std::string& path, const FileStamp& stamp, std::shared_ptr<const T> value, Instant now) {
    const std::scoped_lock lock(mutex_);
    std::erase_if(entries_, [now](const auto& entry) { return now - entry.second.last_use >= kUnusedFor; });
    entries_.insert_or_assign(path, Entry{stamp, std::move(value), now});
  }

  Loaded load_catching(const std::string& path) {
    try {
      return load_now(path);
    } catch (...) {
      return std::unexpected(current_exception_text());
    }
  }

  size_t size_cap_;
  Parser parse_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  SharedCalls<std::string, Loaded> loads_;  // On the pool now.
};

}  // namespace glanth
