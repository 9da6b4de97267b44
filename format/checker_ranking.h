// Which members of a peer group check a backend for the others. Every member, and `status`, works this out
// alone and arrives at the same three.
#pragma once

#include <set>
#include <string_view>
#include <vector>

#include "base/address.h"

namespace glanth {

inline constexpr size_t kAssignedCheckers = 3;

// The three best of `own` and the candidates, by rendezvous hashing and in rank order; none if fewer take
// part.
std::vector<SocketAddress> rank_checkers(std::string_view service, std::string_view backend,
                                         const SocketAddress& own, const std::set<SocketAddress>& candidates);

}  // namespace glanth
