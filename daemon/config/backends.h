// The `backends` array of a service.
#pragma once

#include <vector>

#include "daemon/config/config.h"
#include "daemon/config/table_reader.h"

namespace glanth {

// Empty if anything is wrong with the array.
std::vector<BackendConfig> parse_backends(const TableReader& service);

}  // namespace glanth
