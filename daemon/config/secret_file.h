// The rules for a file that holds the secret of a peer group.
#pragma once

#include <string>

#include "base/result.h"

namespace glanth {

// The secret, without one final line feed, if the file is private enough and the secret long enough. Blocks.
Result<std::string> check_secret_file(const std::string& path);

}  // namespace glanth
