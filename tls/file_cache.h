// Keeps what was parsed from a file for as long as the file stays the same. Any thread may use it.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "base/clock.h"
#include "base/file.h"
#include "runtime/deadline.h"
#include "runtime/file_look.h"
#include "runtime/shared_call.h"

namespace glanth {

// A file that could not be read, or not in time, or the parser's text for one that could.
using FileLoadError = std::variant<FileReadError, NotReadInTime, std::string>;

inline std::string file_load_error_text(const FileLoadError& error) {
  if (const auto* read = std::get_if<FileReadError>(&error)) return file_read_error_text(*read);
  if (const auto* late = std::get_if<NotReadInTime>(&error)) return not_read_in_time_text(*late);
  return std::get<std::string>(error);
}

// "{option}: {problem}", but `late_file_text` for a file that was not read in time.
inline std::string file_load_failure(std::string_view option, std::string_view path,
                                     const FileLoadError& error) {
  if (const auto* late = std::get_if<NotReadInTime>(&error)) return late_file_text(option, path, *late);
  return fmt::format("{}: {}", option, file_load_error_text(error));
}

// `Read` is read_secret_capped for a file whose bytes are a secret, so that the parser's input is wiped too.
template <typename T, auto Read = read_file_capped>
class FileCache {
 public:
  using Parser = Result<T> (*)(std::string_view bytes);
  using Loaded = Result<std::shared_ptr<const T>, FileLoadError>;

  FileCache(size_t size_cap, Parser parse) : size_cap_(size_cap), parse_(parse) {}

  // Blocks until the file is loaded, or until `read_by` while its read has not ended. The read is the one
  // that `load` shares, so that a file that hangs holds one thread however many loads wait for it, and keeps
  // waiting no caller that comes after it has run for `read_by.span`. Costs one
  // open and one fstat while the file is unchanged, and then gives the same object.
  // A read that a load holds, from `start`, is taken even once it has ended.
  Loaded load_now(const std::string& path, ReadLimit read_by = {}) {
    auto read = SharedCall<ReadOutcome>::wait_until(begin_read(path), read_by.deadline, read_by.span);
    if (!read) return std::unexpected(NotReadInTime{read_by.span});
    if (!*read) return std::unexpected(read->error());
    if (auto* known = std::get_if<std::shared_ptr<const T>>(&**read)) return *known;
    return parse_now(path, std::get<Fresh>(**std::move(read)));
  }

  // Begins the read that `load_now` and `load` share, with no wait, so that reads of several files may hang
  // at the same time. While the caller holds it, `load_now` takes what it read.
  std::shared_ptr<const void> start(const std::string& path) { return begin_read(path); }

  // `load_now` for a validator, which tests an option's file and keeps what it parsed for the checks. Its
  // failures are worded as those of any file that options name.
  Result<std::shared_ptr<const T>, FileProblem> validate(const std::string& path, ReadLimit read_by) {
    TRY(require_absolute(path));
    auto loaded = load_now(path, read_by);
    if (loaded) return *std::move(loaded);
    if (const auto* read = std::get_if<FileReadError>(&loaded.error())) return absolute_file_failure(*read);
    if (const auto* late = std::get_if<NotReadInTime>(&loaded.error())) return std::unexpected(*late);
    return std::unexpected(std::get<std::string>(std::move(loaded.error())));
  }

  // `load_now` on the file pool, where one read of a path is in flight at a time and any number of callers
  // wait for it, and which a caller that comes just after a look found the file unchanged is spared. A read
  // that has not ended by `read_by` fails with NotReadInTime, and leaves the file for the next caller;
  // parsing what was read is waited for however long it takes, as it is bound to end.
  Task<Loaded> load(std::string path, ReadLimit read_by = {}) {
    const Instant start = monotonic_now();
    if (auto lately = looked_at_lately(path, start)) co_return lately;
    auto read = co_await with_deadline(
        read_by.deadline, reads_.run(file_pool(), path, [this, path] { return read_catching(path); }));
    if (!read) co_return std::unexpected(NotReadInTime{read_by.span});
    if (!*read) co_return std::unexpected(read->error());
    if (auto* known = std::get_if<std::shared_ptr<const T>>(&**read)) co_return *known;
    Fresh fresh = std::get<Fresh>(**std::move(read));
    auto key = std::pair(path, fresh.stamp);
    co_return co_await parses_.run(file_pool(), key,
                                   [this, path, fresh] { return parse_catching(path, fresh); });
  }

  // Whether a read of the path has been under way for `longest`, as one that hangs has.
  bool read_hangs(const std::string& path, Duration longest) { return reads_.has_run_for(path, longest); }

  // What the last load of the path that succeeded kept, without a look at the file; null if none did.
  std::shared_ptr<const T> known(const std::string& path) {
    const std::scoped_lock lock(mutex_);
    const auto entry = entries_.find(path);
    if (entry == entries_.end()) return nullptr;
    entry->second.last_use = monotonic_now();
    return entry->second.value;
  }

 private:
  static constexpr Duration kUnusedFor = 600s;

  // Shorter than the shortest time between two checks of a backend, an interval of 100 ms less a jitter of
  // 50%, so that a backend's next check looks at the file again; the checks of many backends of one file cost
  // a look each this often, and no thread at all between.
  static constexpr Duration kLookedAtLately = 40ms;

  using Bytes = typename std::invoke_result_t<decltype(Read), const OpenFile&, size_t>::value_type;

  // The bytes of a version of the file that nothing kept yet.
  struct Fresh {
    FileStamp stamp;
    std::shared_ptr<const Bytes> bytes;
    Instant opened_at;
  };
  using ReadOutcome = Result<std::variant<std::shared_ptr<const T>, Fresh>, FileLoadError>;

  struct Entry {
    FileStamp stamp;
    std::shared_ptr<const T> value;
    Instant last_use;
    Instant looked_at;  // When the file was last opened and found to be this version.
  };

  std::shared_ptr<SharedCall<ReadOutcome>> begin_read(const std::string& path) {
    return held_reads_.find_or_begin(path, [this, &path] {
      return reads_.start(file_pool(), path, [this, path] { return read_catching(path); });
    });
  }

  ReadOutcome read_now(const std::string& path) {
    const Instant opened_at = monotonic_now();
    const auto file = open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    const FileStamp stamp = FileStamp::of(file->status);
    if (auto cached = find(path, stamp, opened_at)) return cached;
    auto bytes = Read(*file, size_cap_);
    if (!bytes) return std::unexpected(bytes.error());
    return Fresh{stamp, std::make_shared<const Bytes>(*std::move(bytes)), opened_at};
  }

  Loaded parse_now(const std::string& path, const Fresh& fresh) {
    // A load that read the same version while this one's parse ran has nothing left to parse.
    if (auto kept = find(path, fresh.stamp, fresh.opened_at)) return kept;
    auto parsed = parse_(view_of(*fresh.bytes));
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto value = std::make_shared<const T>(*std::move(parsed));
    // Under the version from before the read, so that bytes of a file that changed meanwhile are read again.
    keep(path, fresh, value);
    return value;
  }

  std::shared_ptr<const T> looked_at_lately(const std::string& path, Instant now) {
    const std::scoped_lock lock(mutex_);
    const auto entry = entries_.find(path);
    if (entry == entries_.end() || now - entry->second.looked_at >= kLookedAtLately) return nullptr;
    entry->second.last_use = now;
    return entry->second.value;
  }

  std::shared_ptr<const T> find(const std::string& path, const FileStamp& stamp, Instant now) {
    const std::scoped_lock lock(mutex_);
    const auto entry = entries_.find(path);
    if (entry == entries_.end() || entry->second.stamp != stamp) return nullptr;
    entry->second.last_use = now;
    entry->second.looked_at = std::max(entry->second.looked_at, now);
    return entry->second.value;
  }

  void keep(const std::string& path, const Fresh& fresh, std::shared_ptr<const T> value) {
    const Instant now = fresh.opened_at;
    const std::scoped_lock lock(mutex_);
    std::erase_if(entries_, [now](const auto& entry) { return now - entry.second.last_use >= kUnusedFor; });
    entries_.insert_or_assign(path, Entry{fresh.stamp, std::move(value), now, now});
  }

  ReadOutcome read_catching(const std::string& path) {
    try {
      return read_now(path);
    } catch (...) {
      return std::unexpected(current_exception_text());
    }
  }

  Loaded parse_catching(const std::string& path, const Fresh& fresh) {
    try {
      return parse_now(path, fresh);
    } catch (...) {
      return std::unexpected(current_exception_text());
    }
  }

  size_t size_cap_;
  Parser parse_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  SharedCalls<std::string, ReadOutcome> reads_;                    // On the file pool now.
  HeldCalls<ReadOutcome> held_reads_;                              // Of those, the ones that a load holds.
  SharedCalls<std::pair<std::string, FileStamp>, Loaded> parses_;  // Of what those read.
};

}  // namespace glanth
