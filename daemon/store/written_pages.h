// Keeps the pages that the daemon has written to the store from counting as its memory.
//
// A commit reads each page that it replaces, which then stays mapped: soon several copies of every record.
#pragma once

#include <cstddef>
#include <string_view>

namespace glanth {

// LMDB does not tell where its map is. But it is in one piece, so all between two stored values is part of
// it.
class WrittenPages {
 public:
  // The value must lie in the map, which must never move.
  void add(std::string_view stored_value);

  // Does nothing until enough has been added. The pages stay readable, from the system's cache.
  void release();

 private:
  std::string_view span_;
  size_t added_since_release_ = 0;
};

}  // namespace glanth
