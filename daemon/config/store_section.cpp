/*
 * Reads the [store] table into a StoreConfig that starts out with its defaults. Sizes and modes go
 * through helpers that note a problem and give nothing, so a refused value leaves the default in
 * place and the next setting is still checked. The result alone shows no failure: the caller has
 * to look at the list of problems.
 */
#include "daemon/config/quantities.h"
#include "daemon/config/sections.h"

namespace glanth {
namespace {

constexpr uint64_t kMinMapSize = 1 << 20;

// LMDB wants whole pages, and no system has larger ones.
constexpr uint64_t kMapSizeStep = 64 << 10;

// Rounds an accepted size up to a multiple of 64KiB: 1048577 bytes become 17 steps, which is
// 1114112.
std::optional<uint64_t> get_map_size(const TableReader& section) {
  const std::string* text = section.get_string("map_size");
  if (!text) return std::nullopt;
  const auto size = parse_size(*text);
  if (!size) {
    section.report("map_size", R"(invalid size, use e.g. "64MiB")");
  } else if (*size < kMinMapSize) {
    section.report("map_size", "must be at least 1MiB");
  } else if (*size > UINT64_MAX - (kMapSizeStep - 1)) {
    // Past this bound the addition in the rounding would wrap around and give a tiny map.
    section.report("map_size", "too large");
  } else {
    return (*size + kMapSizeStep - 1) / kMapSizeStep * kMapSizeStep;
  }
  return std::nullopt;
}

std::optional<uint32_t> get_mode(const TableReader& section, std::string_view key) {
  const std::string* text = section.get_string(key);
  if (!text) return std::nullopt;
  const auto mode = parse_file_mode(*text);
  if (!mode) section.report(key, R"(must be an octal mode string such as "0644")");
  return mode;
}

}  // namespace

StoreConfig parse_store_section(const TableReader& root) {
  StoreConfig store;
  const auto section = root.get_table("store");
  if (!section) return store;
  section->walk_table_keys({"path", "map_size", "file_mode", "lock_file_mode", "sync"});

  if (const auto* sync = section->get<bool>("sync", "must be true or false")) store.sync = *sync;
  if (const std::string* path = section->get_string("path")) store.path = *path;
  // Tests the outcome and not the key, so that an empty default is refused too.
  if (store.path.empty()) section->report("path", "must not be empty");
  store.map_size = get_map_size(*section).value_or(store.map_size);
  store.file_mode = get_mode(*section, "file_mode").value_or(store.file_mode);
  store.lock_file_mode = get_mode(*section, "lock_file_mode").value_or(store.lock_file_mode);
  return store;
}

}  // namespace glanth
