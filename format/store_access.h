// What a reader that may not open the store is told: the group that the store is open to, and how to join it.
#pragma once

#include <string>

namespace glanth {

// "; it is open to the group glanth: sudo usermod --append --groups glanth $USER, then log in again", from
// the group of the store or, where that cannot be seen, of the nearest directory above it that can. Empty
// where that is root's group, which no reader should join. A reader that is in the group already is told
// instead which of the store's files has a mode that keeps it out.
std::string store_group_hint(const std::string& store_path);

}  // namespace glanth
