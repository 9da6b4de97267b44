// Where in this process a file is mapped. Only Linux tells, in /proc/self/maps; the client library needs it
// too.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace glanth {

// This process's mapping of the file open as `fd` that begins at the file's start, and is `length` bytes long
// where a length is given, with its last page whole where none is. None where there is no such mapping, or
// where the system does not tell.
std::optional<std::span<const std::byte>> find_file_mapping(int fd, std::optional<size_t> length);

}  // namespace glanth
