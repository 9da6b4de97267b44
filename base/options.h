// Reads a service's check options, in either program. A problem never stops the reading: every reader
// notes it and gives nothing or the default, so that all problems are reported at once, in order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/result.h"
#include "base/value.h"

namespace glanth {

struct OptionError {
  std::string key;  // Empty for the options as a whole.
  std::string message;

  bool operator==(const OptionError&) const = default;
};

using OptionErrors = std::vector<OptionError>;

// Whether the files that options name are opened, as when a configuration is validated, or only their paths
// are looked at, as when a check is about to read them itself, or only listed, for a reader that looks at
// them all at once and hands the verdicts to another.
enum class FileCheck : uint8_t { Contents, PathOnly, Listed };

// Reads the file, for no longer than `read_by` allows.
using FileValidator = FileVerdict (*)(const std::string& path, ReadLimit read_by);

// A file that an option names, and how to judge it.
struct FileLook {
  std::string key;
  std::string path;
  FileValidator validate;
};

// By the option's key.
using FileVerdicts = std::map<std::string, FileVerdict, std::less<>>;

class OptionReader {
 public:
  using FileValidator = glanth::FileValidator;

  // `files_read_by` bounds each validator's reads of the files that options name.
  explicit OptionReader(const Table& options, FileCheck check_files = FileCheck::Contents,
                        ReadLimit files_read_by = {})
      : options_(options), check_files_(check_files), files_read_by_(files_read_by) {}

  // Takes a file's verdict from `verdicts` where they have it, as another reader listed the file.
  OptionReader(const Table& options, FileVerdicts verdicts, ReadLimit files_read_by)
      : options_(options),
        check_files_(FileCheck::Contents),
        files_read_by_(files_read_by),
        verdicts_(std::move(verdicts)) {}

  const Value* find(std::string_view key) const { return glanth::find(options_, key); }
  bool has(std::string_view key) const { return find(key) != nullptr; }
  ReadLimit files_read_by() const { return files_read_by_; }

  // Whether the validator of the file that `key` names read it and found it sound: never for a file that was
  // not read in time, nor for one whose path alone was looked at.
  bool file_was_read(std::string_view key) const;

  void add_error(std::string_view key, std::string_view message);
  const OptionErrors& errors() const { return errors_; }

  void reject_unknown_keys(std::span<const std::string_view> accepted);
  void reject_unknown_keys(std::initializer_list<std::string_view> accepted) {
    reject_unknown_keys(std::span(accepted));
  }

  // Notes the message for each of these keys that is present, whatever its value.
  void reject_present(std::initializer_list<std::string_view> keys, std::string_view message);

  bool bool_option(std::string_view key, bool fallback);
  std::optional<std::string> string_option(std::string_view key);
  std::optional<std::string> non_empty_string_option(std::string_view key);

  // Notes the message for anything but an integer from `lowest` to `highest`.
  std::optional<int64_t> integer_option(std::string_view key, int64_t lowest, int64_t highest,
                                        std::string_view message);

  // A file that its validator could not read in time is taken as it stands, and so is a listed one.
  std::optional<std::string> file_path_option(std::string_view key, FileValidator validate);

  // With `FileCheck::Listed`, the files that were named by a path of the right form, in order.
  const std::vector<FileLook>& file_looks() const { return file_looks_; }

  // The parsed options if nothing was noted, otherwise every problem.
  template <typename Parsed>
  Result<Parsed, OptionErrors> finish(Parsed parsed) {
    if (!errors_.empty()) return std::unexpected(std::move(errors_));
    return parsed;
  }

 private:
  const Table& options_;
  FileCheck check_files_;
  ReadLimit files_read_by_;
  FileVerdicts verdicts_;
  std::vector<FileLook> file_looks_;
  std::vector<std::string> files_read_;
  OptionErrors errors_;
};

}  // namespace glanth
