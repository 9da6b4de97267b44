// The names that the system looks up to reach a file, symbolic links followed. Whoever can change one of them
// can put another file under the path.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/io_error.h"

namespace glanth {

struct LookupStep {
  enum class Kind : uint8_t { Directory, Link };

  Kind kind;
  std::string path;    // Without symbolic links, but for a link's own last name.
  struct stat status;  // Of the link itself, not of what it leads to.
};

// Of an absolute path: each directory that a name is looked up in (`..` too), and each symbolic link that its
// owner could replace, as it lies in a sticky directory; each once, in the order met. Blocks, as it examines
// each of them.
IoResult<std::vector<LookupStep>> lookup_steps(const std::string& path);

}  // namespace glanth
