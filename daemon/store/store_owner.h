// Who owns a store's files and its directory, and what a person who cannot open it, or who runs the daemon as
// root in another user's directory, is told to change. The texts name users as sudo and chown take them.
#pragma once

#include <optional>
#include <string>

namespace glanth {

// Why the daemon's user could not open the store at `store_path`, whose files the system refused to it, and
// how to mend it; nothing where the owners give no reason.
std::optional<std::string> refused_store_hint(const std::string& store_path);

// The warning for a daemon that runs as root in a store directory of another user, whose daemon could not
// open the files that root makes or owns there; nothing otherwise, as where the files are that user's.
std::optional<std::string> root_in_anothers_directory(const std::string& store_path);

}  // namespace glanth
