// What a reload changes: the differences between two configurations, as an operator is told of them.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/config/config.h"

namespace glanth {

// A key whose value, as text, differs. An absent value reads "-".
struct FieldChange {
  std::string_view field;
  std::string from;
  std::string to;
};

struct ServiceAdded {
  std::string service;
  size_t backends;
};

struct ServiceRemoved {
  std::string service;
  size_t backends;
};

struct BackendAdded {
  std::string service;
  std::string backend;
};

struct BackendRemoved {
  std::string service;
  std::string backend;
};

struct BackendChanged {
  std::string service;
  std::string backend;
  FieldChange change;
};

struct ServiceChanged {
  std::string service;
  FieldChange change;
};

struct CheckDefinitionChanged {
  std::string service;
  std::string digest_from;
  std::string digest_to;
  bool resets_state;
};

struct PeerMemberAdded {
  SocketAddress peer;
};

struct PeerMemberRemoved {
  SocketAddress peer;
};

struct PeersChanged {
  FieldChange change;
  std::string_view applies;  // "now" or "next_start".
};

using ConfigChange =
    std::variant<ServiceAdded, ServiceRemoved, BackendAdded, BackendRemoved, BackendChanged, ServiceChanged,
                 CheckDefinitionChanged, PeerMemberAdded, PeerMemberRemoved, PeersChanged>;

// Services in name order, each with its settings, its check and its backends; then [peers].
std::vector<ConfigChange> config_changes(const Config& running, const Config& next);

}  // namespace glanth
