// The log targets that several files of the peer group write to.
#pragma once

#include "daemon/log/log.h"

namespace glanth {

inline constexpr Logger kGroupLog("glanth_daemon::peers::group");
inline constexpr Logger kPeerTaskLog("glanth_daemon::peers::task");
inline constexpr Logger kQuorumLog("glanth_daemon::quorum");

}  // namespace glanth
