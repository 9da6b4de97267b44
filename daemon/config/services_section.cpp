/*
 * Builds the service configurations from the services table, and the settings they inherit from
 * the defaults table. parse_services_section needs the parsed defaults and DNS section first; it
 * settles each service's name and has a ServiceParser read the rest. Problems go to the table
 * readers and do not stop the parsing, so a service that comes back may be incomplete, for
 * instance without a checker. start_service_looks is a separate pass over the raw table that
 * begins the checkers' file looks early.
 */
#include <algorithm>
#include <iterator>

#include "base/ascii.h"
#include "daemon/config/backends.h"
#include "daemon/config/check_digest.h"
#include "daemon/config/names.h"
#include "daemon/config/sections.h"
#include "daemon/config/settings.h"
#include "dns/name.h"
#include "format/dns_choice.h"

namespace glanth {
namespace {

// Holds references only, so the root table, defaults, DNS section and kinds must outlive it.
class ServiceParser {
 public:
  ServiceParser(const TableReader& root, const ServiceSettings& defaults, const std::optional<DnsConfig>& dns,
                const KindMap& kinds)
      : root_(root), defaults_(defaults), dns_(dns), kinds_(kinds) {}

  ServiceConfig parse(const TableReader& table, std::string name) const {
    table.walk_table_keys({"check", "backends", "check_options", "dns_ttl"}, kSettingKeys);
    ServiceConfig service{.name = std::move(name)};
    service.settings = parse_service_settings(table, defaults_);
    service.backends = parse_backends(table);
    if (dns_ && is_inside_zone(service.name, dns_->zone)) check_srv_target_names(table, service);
    service.dns_ttl = table.get_whole_seconds("dns_ttl");
    if (const auto options = table.get_table("check_options")) service.check_options = options->table();
    // Comes last because the checker's digest needs the options and the timeout read above.
    if (const CheckerKind* kind = get_kind(table, service)) build_checker(table, *kind, service);
    return service;
  }

 private:
  static void check_srv_target_names(const TableReader& table, const ServiceConfig& service) {
    // A valid service name can still be too long once a label is put in front: a name of 250
    // characters leaves room for a label of 2, as the dot takes one of the 253.
    for (size_t i = 0; i < service.backends.size(); ++i) {
      const std::string target = ip_label(service.backends[i].socket_addr.ip) + "." + service.name;
      if (dns::Name::parse(target)) continue;
      table.report_at(table.path_of("backends", i),
                      "service name too long for this backend's SRV target name (<ip label>.<service>, at "
                      "most 253 characters)");
    }
  }

  // The pointer belongs to the kinds map. Null means that no checker can be built, and the service
  // then keeps its check name alone.
  const CheckerKind* get_kind(const TableReader& table, ServiceConfig& service) const {
    table.require("check");
    const std::string* name = table.get_string("check");
    if (!name) return nullptr;
    service.check = *name;
    if (const auto kind = kinds_.find(*name); kind != kinds_.end()) return kind->second.get();
    // A plugin that was refused or did not start has a problem of its own.
    if (!is_listed_plugin(*name)) table.report("check", fmt::format("unknown checker `{}`", *name));
    return nullptr;
  }

  bool is_listed_plugin(std::string_view name) const {
    // Asks the raw table, not the parsed plugins, because a refused plugin is missing from those.
    const Value* plugins = root_.find("plugins");
    return plugins && plugins->as<Table>() && plugins->as<Table>()->contains(name);
  }

  static void build_checker(const TableReader& table, const CheckerKind& kind, ServiceConfig& service) {
    auto checker = kind.from_options(service.check_options);
    if (!checker) {
      const std::string options_path = table.path_of("check_options");
      for (const auto& [key, message] : checker.error()) {
        // An empty key marks a problem of the options as a whole. Otherwise the key is appended,
        // so port under services.web.check_options is reported as services.web.check_options.port.
        table.report_at(key.empty() ? options_path : fmt::format("{}.{}", options_path, key), message);
      }
      return;
    }
    service.checker = *std::move(checker);
    service.checker_identity = kind.identity();
    // The timeout is the effective one, so a change of the inherited default changes the digest
    // too.
    service.check_digest =
        check_digest(service.checker_identity, service.check_options, service.settings.timeout);
  }

  const TableReader& root_;
  const ServiceSettings& defaults_;
  const std::optional<DnsConfig>& dns_;
  const KindMap& kinds_;
};

// For each name so far, the key that last gave it.
using KeysByName = std::map<std::string, std::string_view>;

// Gives the name even if it is invalid, so that the rest of the service is still parsed and its
// problems are found in the same run. An invalid name is not remembered and takes no part in the
// search for duplicates.
std::string read_name(const TableReader& section, std::string_view key, KeysByName& keys) {
  std::string name = normalize_dns_name(key);
  if (!check_dns_name(name)) {
    section.report(key,
                   "invalid service name: labels of [a-z0-9-], 1-63 characters each, 253 characters total");
  } else if (const auto [earlier, is_new] = keys.try_emplace(name, key); !is_new) {
    section.report(key,
                   fmt::format(R"(duplicate service "{}" (also defined as "{}"))", name, earlier->second));
    // If the keys A, B and C all give one name, B is reported against A, and C against B.
    earlier->second = key;
  }
  return name;
}

}  // namespace

// Skips whatever has the wrong type or an unknown kind without a report, since
// parse_services_section meets the same values later and reports them. The caller must hold the
// result until then, or what the looks found may be gone.
HeldLooks start_service_looks(const TableReader& root, const KindMap& kinds) {
  HeldLooks looks;
  const Value* section = root.find("services");
  const auto* services = section ? section->as<Table>() : nullptr;
  if (!services) return looks;
  for (const auto& [key, value] : *services) {
    const auto* service = value.as<Table>();
    const Value* check = service ? find(*service, "check") : nullptr;
    const auto* name = check ? check->as<std::string>() : nullptr;
    const auto kind = name ? kinds.find(*name) : kinds.end();
    const Value* options = kind != kinds.end() ? find(*service, "check_options") : nullptr;
    if (const auto* table = options ? options->as<Table>() : nullptr) {
      std::ranges::move(kind->second->start_looks(*table), std::back_inserter(looks));
    }
  }
  return looks;
}

ServiceSettings parse_defaults_section(const TableReader& root) {
  const auto section = root.get_table("defaults");
  if (!section) return {};
  section->walk_table_keys({}, kSettingKeys);
  // Whatever is absent or refused here falls back to the built-in values of ServiceSettings.
  return parse_service_settings(*section, ServiceSettings());
}

std::vector<ServiceConfig> parse_services_section(const TableReader& root, const ServiceSettings& defaults,
                                                  const std::optional<DnsConfig>& dns, const KindMap& kinds) {
  const auto section = root.get_table("services");
  if (!section) return {};
  const ServiceParser parser(root, defaults, dns, kinds);
  std::vector<ServiceConfig> services;
  services.reserve(section->table().size());
  KeysByName keys;
  for (const auto& [key, value] : section->table()) {
    // Read before the value is known to be a table, so a bad name is reported either way.
    std::string name = read_name(*section, key, keys);
    if (const auto table = section->get_table(key)) services.push_back(parser.parse(*table, std::move(name)));
  }
  // Normalized names need not follow the order of the keys they came from.
  std::ranges::sort(services, {}, &ServiceConfig::name);
  return services;
}

}  // namespace glanth
