// The rules for a file that holds the secret of a peer group.
#pragma once

#include <string>

#include "base/result.h"
#include "base/secret_bytes.h"

namespace glanth {

// The secret, without one final line feed, if the file is private enough and the secret long enough. Blocks.
Result<SecretBytes> check_secret_file(const std::string& path);

}  // namespace glanth
