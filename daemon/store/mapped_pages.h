// Keeps the pages of the store's map that commits read from counting as the daemon's memory. It belongs to
// the thread that commits.
//
// A commit reads each page that it replaces, which then stays mapped: soon several copies of every record.
// LMDB writes with pwrite, never through the map, so its pages may be let go at any moment, even within a
// transaction: what is read next comes again from the system's cache.
#pragma once

#include <cstddef>
#include <span>

namespace glanth {

class MappedPages {
 public:
  // Does nothing.
  MappedPages() = default;

  // The map must never move.
  explicit MappedPages(std::span<const std::byte> map) : map_(map) {}

  // Lets the pages go once enough has been written since they last were.
  void note_written(size_t bytes);

  // Lets the pages go.
  void release();

 private:
  std::span<const std::byte> map_;
  size_t written_since_release_ = 0;
};

}  // namespace glanth
