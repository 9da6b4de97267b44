#include "check/frame/http_head.h"

#include "base/version.h"

namespace glanth {

HeaderField user_agent_field() {
  return {"user-agent", fmt::format("glanth-check/{}", version())};
}

std::string request_authority(const std::optional<std::string>& server_name, const SocketAddress& target) {
  return server_name ? host_text(*server_name) : target.to_string();
}

}  // namespace glanth
