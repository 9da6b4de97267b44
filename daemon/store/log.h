// Where the events about the store's file go.
#pragma once

#include "daemon/log/log.h"

namespace glanth {

inline constexpr Logger kStoreLog("glanth_daemon::store");

}  // namespace glanth
