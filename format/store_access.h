// What a reader that may not open the store is told: the group that the store is open to, and how to join it,
// or which owner of the store's to change. The texts name users and groups as sudo, chown and usermod take
// them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace glanth {

// "; it is open to the group glanth: sudo usermod --append --groups glanth $USER, then log in again", from
// the group of the store or, where that cannot be seen, of the nearest directory above it that can. Empty
// where that is root's group, which no reader should join. A reader that is in the group already is told
// instead which of the store's files has a mode that keeps it out.
std::string store_group_hint(const std::string& store_path);

// Where the store's file `refused_file` belongs to another user than the store's directory does, as a daemon
// started once with sudo alone leaves it: "the store's files belong to the user root but its directory
// /var/lib/glanth to the user glanth: give the files to the directory's owner, as with sudo chown
// glanth:glanth /var/lib/glanth/state.mdb*", and, for a user other than the directory's owner, how to run the
// daemon as that owner. Nothing where either owner is not mapped here, or where the directory is root's, as
// /var/lib and a shared /tmp are: the daemon is not meant to run as root.
std::optional<std::string> store_owners_differ(const std::string& store_path,
                                               const std::string& refused_file);

// A user as the texts name one: "root", or "with uid 4242" where it has no name.
std::string described_user(uid_t user);

// As sudo -u takes it: a number after a '#', in quotes so that the shell does not read a comment.
std::string sudo_user(uid_t user);

// As chown takes it, "user:group", by number where one has no name.
std::string chown_owner(uid_t user, gid_t group);

// By name, or by number where it has none, or one too long to read. Thread-safe, as applications look up from
// many threads.
std::string group_name(gid_t group);

// The store's files, as a shell expands them: the path in quotes where it needs them, and the star outside.
std::string store_files(std::string_view store_path);

}  // namespace glanth
