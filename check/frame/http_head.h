// The heads of a request and its response, as HTTP/2 and HTTP/3 both carry them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/address.h"
#include "base/bytes.h"

namespace glanth {

// A head with a lower status is an interim one, and another follows it.
inline constexpr uint16_t kFirstFinalStatus = 200;

struct HeaderField {
  std::string name;
  std::string value;
};

HeaderField user_agent_field();

// The server name alone if there is one, otherwise the target with its port.
std::string request_authority(const std::optional<std::string>& server_name, const SocketAddress& target);

// The fields as nghttp2 or nghttp3 takes them, pointing into `fields`.
template <typename NameValue>
std::vector<NameValue> name_value_pairs(std::vector<HeaderField>& fields) {
  std::vector<NameValue> pairs;
  pairs.reserve(fields.size());
  for (auto& [name, value] : fields) {
    pairs.push_back({unsigned_buffer(name), unsigned_buffer(value), name.size(), value.size()});
  }
  return pairs;
}

}  // namespace glanth
