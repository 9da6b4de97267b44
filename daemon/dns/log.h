// Where the events of the DNS server go.
#pragma once

#include "daemon/log/log.h"

namespace glanth {

inline constexpr Logger kDnsLog("glanth_daemon::dns");

}  // namespace glanth
