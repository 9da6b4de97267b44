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

using OpenFailure = std::variant<LmdbError, Damage>;

// Opens the environment and its database, and reads every entry. Nobody may write to the file meanwhile.
Result<LmdbEnvironment, OpenFailure> open_undamaged(const std::string& path,
                                                    const LmdbEnvironment::Settings& settings);

}  // namespace glanth
