/*
 * Notes which file sets each key, then moves that file's values over the ones already merged.
 */
#include "daemon/config/merge.h"

#include "daemon/config/key_path.h"

namespace glanth {
namespace {

void record_origins(const Table& table, std::string_view prefix, std::string_view file, KeyOrigins& origins) {
  for (const auto& [key, value] : table) {
    const std::string path = key_path(prefix, key);
    origins[path] = file;
    if (const auto* inner = value.as<Table>()) record_origins(*inner, path, file, origins);
  }
}

void merge_tables(Table& target, Table source) {
  for (auto& [key, value] : source) {
    // Creates the place if the key is new; it then holds no table, so the value is moved in whole.
    Value& place = target[key];
    if (place.as<Table>() && value.as<Table>()) {
      merge_tables(*place.as<Table>(), std::move(*value.as<Table>()));
    } else {
      place = std::move(value);
    }
  }
}

}  // namespace

void merge_include(Table& target, Table source, std::string_view file, KeyOrigins& origins) {
  // Origins are recorded first because the merge empties `source`. Tables get an entry as well as
  // the keys inside them.
  record_origins(source, "", file, origins);
  merge_tables(target, std::move(source));
}

}  // namespace glanth
