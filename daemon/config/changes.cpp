/*
 * Lists what differs between the running configuration and the next one. Services are paired by
 * name and backends by address: a record without a partner was added or removed, and a pair is
 * compared field by field, as text. Peer settings are compared only if both configurations have
 * them. Services, and the backends within each, come in the sorted order of their keys, not in
 * that of the files.
 */
#include "daemon/config/changes.h"

#include <algorithm>
#include <map>

#include "base/decimal.h"
#include "daemon/config/quantities.h"

namespace glanth {
namespace {

using Changes = std::vector<ConfigChange>;

struct Field {
  // Views a string literal, so it outlives the list of fields.
  std::string_view name;
  std::string text;
};

using Fields = std::vector<Field>;

std::string text_of(const auto& value) {
  return fmt::format("{}", value);
}

template <typename T>
std::string text_of(const std::optional<T>& value) {
  // An empty optional gets a text of its own, so that setting a value shows as a change, such as
  // from "-" to "30".
  return value ? text_of(*value) : "-";
}

// Only what is listed here is compared by changed_fields, so a new setting needs an entry to be
// noticed. The digest of the check is compared separately.
Fields fields_of(const ServiceConfig& service) {
  const ServiceSettings& settings = service.settings;
  return {{"check", service.check},
          {"interval", duration_text(settings.interval)},
          {"timeout", duration_text(settings.timeout)},
          {"rise", text_of(settings.rise)},
          {"fall", text_of(settings.fall)},
          {"jitter", shortest_decimal(settings.jitter)},
          {"on_all_down", text_of(to_string(settings.on_all_down))},
          {"balance", text_of(to_string(settings.balance))},
          {"peers", text_of(settings.peers)},
          {"slow_start", duration_text(settings.slow_start)},
          {"dns_ttl", text_of(service.dns_ttl)}};
}

Fields fields_of(const BackendConfig& backend) {
  return {{"weight", text_of(backend.weight)},
          {"site", text_of(backend.site)},
          {"backup", text_of(backend.backup)},
          {"drain", text_of(backend.drain)}};
}

// The secrets appear as file paths, so new contents under the same path are no change here.
Fields fields_of(const PeersConfig& peers) {
  return {{"encrypt", text_of(peers.encrypt)},
          {"accept_plaintext", text_of(peers.accept_plaintext)},
          {"cipher", text_of(to_string(peers.cipher))},
          {"secret_file", peers.secret_file},
          {"previous_secret_file", text_of(peers.previous_secret_file)}};
}

template <typename Record>
std::vector<FieldChange> changed_fields(const Record& running, const Record& next) {
  const Fields from = fields_of(running);
  const Fields to = fields_of(next);
  std::vector<FieldChange> changed;
  // Both lists come from the same overload, so an index means the same field in each, and the
  // lists are equally long.
  for (size_t i = 0; i < from.size(); ++i) {
    if (from[i].text != to[i].text) changed.push_back({from[i].name, from[i].text, to[i].text});
  }
  return changed;
}

// Null for the configuration that lacks the record.
template <typename Record>
struct Versions {
  // Points into the vectors being compared, which must stay unchanged while the map is in use.
  const Record* running = nullptr;
  const Record* next = nullptr;
};

template <typename Record>
auto match_by(std::string Record::* name, const std::vector<Record>& running,
              const std::vector<Record>& next) {
  std::map<std::string_view, Versions<Record>> versions;
  // Indexing creates a missing entry with both pointers null. With a and b running and b and c
  // next, a has only running, b has both, and c has only next.
  for (const Record& record : running) versions[record.*name].running = &record;
  for (const Record& record : next) versions[record.*name].next = &record;
  return versions;
}

void compare_backends(const ServiceConfig& running, const ServiceConfig& next, Changes& changes) {
  // A backend whose address changes has no partner, so it shows as one removed and one added,
  // without field changes.
  for (const auto& [addr, backend] : match_by(&BackendConfig::addr, running.backends, next.backends)) {
    if (!backend.running) {
      changes.emplace_back(BackendAdded{next.name, std::string(addr)});
    } else if (!backend.next) {
      changes.emplace_back(BackendRemoved{next.name, std::string(addr)});
    } else {
      for (FieldChange& change : changed_fields(*backend.running, *backend.next)) {
        changes.emplace_back(BackendChanged{next.name, std::string(addr), std::move(change)});
      }
    }
  }
}

void compare_service(const ServiceConfig& running, const ServiceConfig& next, Changes& changes) {
  for (FieldChange& change : changed_fields(running, next)) {
    changes.emplace_back(ServiceChanged{next.name, std::move(change)});
  }
  // The definition of a check can change while the service still names the same check, which the
  // field comparison would miss.
  if (running.check_digest != next.check_digest) {
    changes.emplace_back(CheckDefinitionChanged{next.name, running.check_digest, next.check_digest,
                                                check_definitions_differ(running, next)});
  }
  compare_backends(running, next, changes);
}

void compare_peers(const PeersConfig& running, const PeersConfig& next, Changes& changes) {
  // Members are looked up in both directions, so a mere change of their order reports nothing.
  for (const SocketAddress& peer : running.members) {
    if (std::ranges::count(next.members, peer) == 0) changes.emplace_back(PeerMemberRemoved{peer});
  }
  for (const SocketAddress& peer : next.members) {
    if (std::ranges::count(running.members, peer) == 0) changes.emplace_back(PeerMemberAdded{peer});
  }
  for (FieldChange& change : changed_fields(running, next)) {
    // Worked out before the next line moves the change away.
    const std::string_view applies = change.field == "previous_secret_file" ? "next_start" : "now";
    changes.emplace_back(PeersChanged{std::move(change), applies});
  }
}

}  // namespace

std::vector<ConfigChange> config_changes(const Config& running, const Config& next) {
  Changes changes;
  for (const auto& [name, service] : match_by(&ServiceConfig::name, running.services, next.services)) {
    // An entry exists because at least one side has the service, so when running is null, next is
    // not.
    if (!service.running) {
      changes.emplace_back(ServiceAdded{std::string(name), service.next->backends.size()});
    } else if (!service.next) {
      // Backends of a service that is added or removed as a whole are only counted, not listed one
      // by one.
      changes.emplace_back(ServiceRemoved{std::string(name), service.running->backends.size()});
    } else {
      compare_service(*service.running, *service.next, changes);
    }
  }
  if (running.peers && next.peers) compare_peers(*running.peers, *next.peers, changes);
  return changes;
}

}  // namespace glanth
