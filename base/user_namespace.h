// Which owners of files the user namespace of this process can name. Inside a namespace that maps only some
// users, as containers and `unshare --map-root-user` do, a file of any other user, root outside included,
// shows as owned by the overflow uid.
#pragma once

#include <sys/types.h>

namespace glanth {

// Reads the namespace's uid map, so it blocks briefly. Where that cannot be read, every owner counts as
// mapped.
bool is_unmapped_owner(uid_t owner);

}  // namespace glanth
