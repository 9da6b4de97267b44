// The three requests of a Diameter check (RFC 6733, section 5).
#pragma once

#include "base/address.h"
#include "check/diameter/message.h"
#include "check/diameter/options.h"

namespace glanth {

DiameterIds diameter_random_ids();

// Capabilities-Exchange-Request. It names the local address unless the options give another.
DiameterRequest diameter_cer(const DiameterOptions& options, const IpAddress& local, DiameterIds ids);

// Device-Watchdog-Request.
DiameterRequest diameter_dwr(const DiameterOptions& options, DiameterIds ids);

// Disconnect-Peer-Request.
DiameterRequest diameter_dpr(const DiameterOptions& options, DiameterIds ids);

}  // namespace glanth
