// Finding out whether a store file is damaged, without being killed by it.
//
// LMDB trusts its pages: a bad one may abort the process, raise SIGBUS or quietly hide entries. The whole
// file is therefore read by a child process first.
#pragma once

#include <string>
#include <variant>

#include "format/lmdb.h"

namespace glanth {

struct Damage {
  std::string finding;
};

// LMDB refused it, or its reader table lies. It holds no data, and LMDB makes it anew when nobody has it
// open.
struct DamagedLockFile {
  LmdbError error;
};

using OpenFailure = std::variant<LmdbError, Damage, DamagedLockFile>;

// Opens the environment and its database, after reading every entry without locks. Nobody may write to the
// file meanwhile.
Result<LmdbEnvironment, OpenFailure> open_undamaged(const std::string& path,
                                                    const LmdbEnvironment::Settings& settings);

}  // namespace glanth
