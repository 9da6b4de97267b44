// The secrets that a daemon starts with: the current one, and the previous one if a rotation is under way.
#pragma once

#include <optional>
#include <string>

#include "daemon/config/config.h"
#include "daemon/peers/moment.h"
#include "daemon/peers/rotation_record.h"
#include "daemon/peers/secrets.h"

namespace glanth {

struct LoadedSecrets {
  PeerSecrets secrets;
  std::optional<RotationRecord> unsaved_record;  // If the file is missing or out of date.
};

// Blocks.
Result<LoadedSecrets> load_peer_secrets(const PeersConfig& config, const std::string& record_path,
                                        Moment now);

}  // namespace glanth
