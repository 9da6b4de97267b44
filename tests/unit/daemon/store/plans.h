// Services for the writer's tests.
#pragma once

#include "daemon/store/writer_message.h"

namespace glanth {

// A service with one backend for each generation, whose port is that generation.
inline ServicePlan plan(std::string name, std::vector<uint64_t> generations) {
  ServicePlan service{.name = std::move(name), .generations = std::move(generations)};
  for (const uint64_t port : service.generations) {
    const std::string id = fmt::format("10.0.0.1:{}", port);
    service.backends.push_back({.addr = id, .socket_addr = SocketAddress::parse(id).value()});
  }
  return service;
}

}  // namespace glanth
