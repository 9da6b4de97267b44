// Where in this process a file is mapped.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace glanth {

// The mapping of the whole file open as `fd`, from its start, that is `length` bytes long. Null where the
// system does not tell, or where there is none.
std::optional<std::span<const std::byte>> find_file_mapping(int fd, size_t length);

}  // namespace glanth
