// The rules for a file that holds the secret of a peer group.
#pragma once

#include <memory>
#include <string>

#include "base/file.h"
#include "base/result.h"
#include "base/secret_bytes.h"

namespace glanth {

// The secret, without one final line feed, if the file is private enough and the secret long enough. Blocks.
Result<SecretBytes> check_secret_file(const std::string& path);

// `check_secret_file` for a load, which keeps no secret: on the file threads, one look at a path at a time,
// for `kFileLookBound` at most. A file that is not looked at in time is left to the peers, which keep the
// secret that they have until they can read it.
Result<Result<>, NotReadInTime> look_at_secret_file(const std::string& path);

// Begins that look with no wait; `look_at_secret_file` takes what it found while it is held.
std::shared_ptr<const void> start_secret_file_look(const std::string& path);

// Whether such a look has hung for its bound, without a look of one's own.
bool secret_file_look_hangs(const std::string& path);

}  // namespace glanth
