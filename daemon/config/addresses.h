// Arrays of socket addresses: where a section listens, and who the members of a peer group are.
#pragma once

#include <string_view>
#include <vector>

#include "daemon/config/table_reader.h"

namespace glanth {

// Null unless the key holds an array.
const Array* get_address_array(const TableReader& section, std::string_view key);

// The valid addresses of the key's array, each once. Problems call an element `subject`.
std::vector<SocketAddress> read_addresses(const TableReader& section, std::string_view key,
                                          const Array& array, std::string_view subject);

// The section's `listen` array; without one, the port on 127.0.0.1.
std::vector<SocketAddress> parse_listen(const TableReader& section, uint16_t default_port);

}  // namespace glanth
