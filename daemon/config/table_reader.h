// Typed access to one table of a configuration. A problem never stops the validation: a reader notes it
// under the value's key path and gives nothing, as it does for an absent key.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/address.h"
#include "base/clock.h"
#include "base/value.h"
#include "daemon/config/key_path.h"
#include "daemon/config/problem.h"

namespace glanth {

class TableReader {
 public:
  TableReader(const Table& table, ConfigProblems& problems, std::string path = {})
      : table_(table), problems_(problems), path_(std::move(path)) {}

  const Table& table() const { return table_; }
  const Value* find(std::string_view key) const { return glanth::find(table_, key); }
  bool has(std::string_view key) const { return table_.contains(key); }

  std::string path_of(std::string_view key) const { return key_path(path_, key); }
  std::string path_of(std::string_view key, size_t index) const { return element_path(path_of(key), index); }

  // A reader for another table, with the same list of problems.
  TableReader enter(const Table& table, std::string path) const {
    return {table, problems_, std::move(path)};
  }

  void report_at(std::string path, std::string_view message) const;
  void report(std::string_view key, std::string_view message) const { report_at(path_of(key), message); }
  size_t problem_count() const { return problems_.size(); }

  // Notes the message if the key is absent.
  void require(std::string_view key, std::string_view message = "missing required key") const;

  // Notes every key that is in neither list.
  void walk_table_keys(std::initializer_list<std::string_view> allowed,
                       std::span<const std::string_view> also_allowed = {}) const;

  // The value if it is a T. Notes the message for any other.
  template <typename T>
  const T* get(std::string_view key, std::string_view message) const {
    const Value* value = find(key);
    if (value && !value->as<T>()) report(key, message);
    return value ? value->as<T>() : nullptr;
  }

  std::optional<TableReader> get_table(std::string_view key) const;
  const std::string* get_string(std::string_view key) const;
  std::optional<bool> get_bool(std::string_view key) const;
  std::optional<Duration> get_duration(std::string_view key) const;

  // The TTL of a DNS answer: a duration of whole seconds, at most an hour.
  std::optional<uint32_t> get_whole_seconds(std::string_view key) const;

  // The key `site`, in lower case.
  std::optional<std::string> get_site_label() const;

  // Notes that `subject` must be an IP literal with a port other than 0, if the value is anything else.
  std::optional<SocketAddress> read_address(const Value& value, std::string path,
                                            std::string_view subject) const;

 private:
  const Table& table_;
  ConfigProblems& problems_;
  std::string path_;
};

// The address in a string, unless its port is 0.
std::optional<SocketAddress> parse_address(const Value& value);

}  // namespace glanth
