// The lines of the text view that begin with "peers:".
#pragma once

#include <vector>

#include "daemon/commands/status/lines.h"
#include "daemon/commands/status/peer_view.h"

namespace glanth {

Lines render_peer_lines(const PeerView& peers, const std::vector<ServiceRecord>& services);

}  // namespace glanth
