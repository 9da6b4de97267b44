/*
 * Looks up typed options in a table and gathers the problems in errors_, in the order in which the
 * caller's calls find them. The readers accept a missing key silently, while a present one of the
 * wrong kind adds an error and yields the same empty result or fallback. So the return value alone
 * cannot tell the two apart, and finish() must come after the last reader, as it moves the errors
 * out.
 */
#include "base/options.h"

#include <algorithm>

#include "base/file.h"

namespace glanth {

void OptionReader::add_error(std::string_view key, std::string_view message) {
  errors_.push_back({std::string(key), std::string(message)});
}

void OptionReader::reject_unknown_keys(std::span<const std::string_view> accepted) {
  for (const auto& [key, value] : options_) {
    if (std::ranges::find(accepted, key) == accepted.end()) add_error(key, "unknown key");
  }
}

void OptionReader::reject_present(std::initializer_list<std::string_view> keys, std::string_view message) {
  for (const std::string_view key : keys) {
    if (has(key)) add_error(key, message);
  }
}

bool OptionReader::bool_option(std::string_view key, bool fallback) {
  const Value* value = find(key);
  if (!value) return fallback;
  if (const auto* flag = value->as<bool>()) return *flag;
  add_error(key, "must be a boolean");
  return fallback;
}

std::optional<std::string> OptionReader::string_option(std::string_view key) {
  const Value* value = find(key);
  if (!value) return std::nullopt;
  if (const auto* text = value->as<std::string>()) return *text;
  add_error(key, "must be a string");
  return std::nullopt;
}

std::optional<std::string> OptionReader::non_empty_string_option(std::string_view key) {
  const Value* value = find(key);
  if (!value) return std::nullopt;
  if (const auto* text = value->as<std::string>(); text && !text->empty()) return *text;
  add_error(key, "must be a non-empty string");
  return std::nullopt;
}

std::optional<int64_t> OptionReader::integer_option(std::string_view key, int64_t lowest, int64_t highest,
                                                    std::string_view message) {
  const Value* value = find(key);
  if (!value) return std::nullopt;
  const auto number = value->to_integer<int64_t>();
  if (number && *number >= lowest && *number <= highest) return number;
  add_error(key, message);
  return std::nullopt;
}

bool OptionReader::file_was_read(std::string_view key) const {
  return std::ranges::find(files_read_, key) != files_read_.end();
}

// The path's form is judged first; a path that fails there is neither listed nor opened. After
// that, PathOnly just returns the path, Listed also queues it, and Contents needs a verdict on the
// file.
std::optional<std::string> OptionReader::file_path_option(std::string_view key, FileValidator validate) {
  auto path = string_option(key);
  if (!path) return std::nullopt;
  FileVerdict verdict = require_absolute(*path);
  if (verdict && check_files_ == FileCheck::Listed)
    file_looks_.push_back({std::string(key), *path, validate});
  if (verdict && check_files_ == FileCheck::Contents) {
    // A verdict handed over by another reader replaces the read; only a key without one runs the
    // validator here.
    const auto judged = verdicts_.find(key);
    verdict = judged != verdicts_.end() ? judged->second : validate(*path, files_read_by_);
    if (verdict) files_read_.emplace_back(key);
  }
  // Running out of time is no error of the option: the path is returned, though its key is not in
  // files_read_.
  if (verdict || std::holds_alternative<NotReadInTime>(verdict.error())) return path;
  add_error(key, std::get<std::string>(verdict.error()));
  return std::nullopt;
}

}  // namespace glanth
