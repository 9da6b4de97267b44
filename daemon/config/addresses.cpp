/*
 * Reads arrays of socket addresses for the configuration. A bad element is left out and reading
 * goes on, so that one pass can report several problems, each under the path of its element.
 */
#include "daemon/config/addresses.h"

#include <set>

namespace glanth {

const Array* get_address_array(const TableReader& section, std::string_view key) {
  return section.get<Array>(key, R"(must be an array of "ip:port" strings)");
}

std::vector<SocketAddress> read_addresses(const TableReader& section, std::string_view key,
                                          const Array& array, std::string_view subject) {
  std::vector<SocketAddress> addresses;
  std::set<SocketAddress> seen;
  for (size_t i = 0; i < array.size(); ++i) {
    const std::string path = section.path_of(key, i);
    const auto address = section.read_address(array[i], path, subject);
    if (!address) continue;
    // The parsed addresses are compared, not their text. The first of two equal ones stays.
    if (seen.insert(*address).second) {
      addresses.push_back(*address);
    } else {
      section.report_at(path, fmt::format(R"(duplicate {} "{}")", subject, *address));
    }
  }
  return addresses;
}

std::vector<SocketAddress> parse_listen(const TableReader& section, uint16_t default_port) {
  const Array* array = get_address_array(section, "listen");
  // Only a null array brings the default; an empty one is reported and gives no addresses.
  if (!array) return {{*IpAddress::parse("127.0.0.1"), default_port}};
  if (array->empty()) section.report("listen", "listen must not be empty");
  return read_addresses(section, "listen", *array, "listen address");
}

}  // namespace glanth
