/*
 * Turns a valid configuration into texts that tell the operator what it exposes or what will not
 * work. Some warnings follow from the settings alone: listen addresses, the DNS zone, store modes
 * and unprotected passwords. The others need the status of secret files and programs, which may
 * hang, so their looks are started together and judged afterwards. start_warning_looks begins the
 * same looks earlier, from the raw table, and config_warnings later waits for the results. Files
 * are grouped by path, so that one used by several services gives one warning that names its
 * users.
 */
#include "daemon/server/warnings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>

#include "base/file.h"
#include "daemon/checker/builtin.h"
#include "daemon/checker/command.h"
#include "daemon/config/names.h"
#include "daemon/config/path_components.h"
#include "daemon/config/secret_file.h"
#include "runtime/file_look.h"
#include "tls/trust.h"

namespace glanth {
namespace {

// Gives one warning for each address that is not loopback, and so none if the list is empty. The
// consequence completes the sentence "every host that can reach it can ...".
Warnings exposure_warnings(std::string_view server, const std::vector<SocketAddress>& listen,
                           std::string_view consequence) {
  Warnings warnings;
  for (const SocketAddress& address : listen) {
    if (address.ip.unmapped().is_loopback()) continue;
    warnings.push_back(
        fmt::format("{} listens on {}, which is not a loopback address: every host that can reach it can {}",
                    server, address, consequence));
  }
  return warnings;
}

void warn_of_mixed_ports(const ServiceConfig& service, Warnings& warnings) {
  // The set drops duplicates and sorts: backends on 8080, 80 and 8080 leave "80, 8080", while two
  // on 80 leave one port and no warning.
  std::set<uint16_t> ports;
  for (const BackendConfig& backend : service.backends) ports.insert(backend.socket_addr.port);
  if (ports.size() < 2) return;
  warnings.push_back(
      fmt::format("service {} has backends on different ports ({}); DNS A/AAAA answers carry no "
                  "port, so use SRV records or a glanth client to get the port",
                  service.name, fmt::join(ports, ", ")));
}

// The protocol argument, if the service's check is a plugin that runs glanth-check.
std::optional<std::string_view> glanth_check_protocol(const Config& config, const ServiceConfig& service) {
  const auto plugin = std::ranges::find(config.plugins, service.check, &PluginConfig::name);
  if (plugin == config.plugins.end() || plugin->command.size() < 2) return std::nullopt;
  // Only the file name counts, so the program is recognized in whatever directory it is installed.
  if (std::filesystem::path(plugin->command[0]).filename() != "glanth-check") return std::nullopt;
  return plugin->command[1];
}

// An option that is absent equals neither true nor false, so asking for false is not the opposite
// of asking for true. The callers rely on this to tell an explicit false from a missing option.
bool is_set_to(const ServiceConfig& service, std::string_view option, bool wanted) {
  const Value* value = find(service.check_options, option);
  return value && *value == wanted;
}

// What leaves the service's password open to the network, if anything does.
std::optional<std::string> password_exposure(const Config& config, const ServiceConfig& service) {
  if (!service.check_options.contains("password_file")) return std::nullopt;
  const auto known = glanth_check_protocol(config, service);
  const std::string_view protocol = known.value_or(service.check);
  // These three count only when glanth-check runs them, as `known` is then set, whereas redis and
  // ldap also count by the name of the check itself.
  const bool gives_database_password = known == "mysql" || known == "pgsql" || known == "amqp";
  if (protocol != "redis" && protocol != "ldap" && !gives_database_password) return std::nullopt;

  // starttls counts for ldap alone. With encryption on, only an explicit tls_verify = false is
  // warned of, and a missing one is taken as verifying.
  if (is_set_to(service, "tls", true) || (protocol == "ldap" && is_set_to(service, "starttls", true))) {
    if (!is_set_to(service, "tls_verify", false)) return std::nullopt;
    // The password then goes to whoever answers, and some logins send it whole to a server that asks.
    return "tls_verify is false: the server is not verified, and anyone who can answer in the backend's "
           "place can get the password";
  }
  const std::string in_clear =
      "the password is sent in clear text, and anyone who can see the traffic can read it";
  if (protocol == "redis") return "tls is not true: " + in_clear;
  if (protocol == "ldap") return "neither tls nor starttls is true: " + in_clear;
  return "tls is not true: the password is not protected on the network, and anyone who can see the "
         "traffic, or answer in the backend's place, can get it";
}

// One file with the path as it was first written and the names of all that use it. The programs
// below are kept in the same form.
struct SecretFile {
  std::string path;
  std::vector<std::string> users;
};

using SecretFiles = std::map<std::vector<std::string_view>, SecretFile>;

// The options whose files the warnings examine for who may read or change them.
constexpr std::array<std::string_view, 3> kSecretOptions = {"password_file", "secret_file", "tls_key_file"};

// The files that services name in the option, by their components: of every service, or of those that
// `counts`.
SecretFiles secret_files(const Config& config, std::string_view option,
                         const std::function<bool(const ServiceConfig&)>& counts = {}) {
  // The keys are views into the strings of the configuration, so the map must not outlive it.
  SecretFiles files;
  for (const ServiceConfig& service : config.services) {
    if (counts && !counts(service)) continue;
    const Value* value = find(service.check_options, option);
    if (const auto* path = value ? value->as<std::string>() : nullptr) {
      // try_emplace leaves an existing entry alone, so a second service with the same file only
      // adds its name: services a and b with one password file give one entry with the users a and
      // b.
      files.try_emplace(path_components(*path), SecretFile{*path})
          .first->second.users.push_back(service.name);
    }
  }
  return files;
}

// The program of a command, if the key names one.
const std::string* command_program(const Value* command) {
  const auto* argv = command ? command->as<Array>() : nullptr;
  return argv && !argv->empty() ? argv->front().as<std::string>() : nullptr;
}

// Only an exec check takes its program from check_options. For any other check a "command" option
// is ignored here and the result is null.
const std::string* exec_program(std::string_view check, const Table& options) {
  return check == "exec" ? command_program(find(options, "command")) : nullptr;
}

// The table under the key, or an empty one if the key holds none.
const Table& table_in(const Table& table, std::string_view key) {
  static const Table none;
  const Value* value = find(table, key);
  const auto* found = value ? value->as<Table>() : nullptr;
  return found ? *found : none;
}

// The programs that exec checks and plugins run, by their components, with what runs each.
auto programs(const Config& config) {
  std::map<std::vector<std::string_view>, SecretFile> files;
  const auto add = [&](const std::string& program, std::string user) {
    files.try_emplace(path_components(program), SecretFile{program})
        .first->second.users.push_back(std::move(user));
  };
  for (const ServiceConfig& service : config.services) {
    if (const auto* program = exec_program(service.check, service.check_options)) add(*program, service.name);
  }
  for (const PluginConfig& plugin : config.plugins) {
    // The prefix tells a plugin from a service of the same name, as both may stand in one list of
    // users.
    if (!plugin.command.empty()) add(plugin.command.front(), "plugin " + plugin.name);
  }
  return files;
}

// Names at most three users, so that a file shared by many services keeps its warning short: a, b,
// c, d and e become "a, b, c and 2 more".
std::string user_list(std::span<const std::string> users) {
  constexpr size_t kNamed = 3;
  if (users.size() <= kNamed) return fmt::format("{}", fmt::join(users, ", "));
  return fmt::format("{} and {} more", fmt::join(users.first(kNamed), ", "), users.size() - kNamed);
}

using StatusLooks = FileLooks<file_status>;

// Waits for a look begun earlier. One that does not end in time is itself warned of, while a file
// that has no status gives no warning here.
void warn_of_open_file(std::string_view option, const SecretFile& file, const StatusLooks::Pending& look,
                       Warnings& warnings) {
  const auto looked = StatusLooks::wait(look);
  if (!looked) {
    warnings.push_back(fmt::format("{}; used by {}", late_file_text(option, file.path, looked.error()),
                                   user_list(file.users)));
    return;
  }
  const auto& status = *looked;
  // Any permission for others counts, but for the group only writing does, since the daemon's
  // group may read. Mode 0640 passes, 0644 is reported as readable by every user, and 0660 as
  // changeable by users other than the owner.
  if (!status || !(status->st_mode & (S_IRWXO | S_IWGRP))) return;
  const std::string_view reason = status->st_mode & S_IRWXO ? "can be read by every user on this host"
                                                            : "can be changed by users other than its owner";
  warnings.push_back(
      fmt::format("{} {} (mode {:04o}) {}; used by {}. Limit it to its owner and the daemon's group, for "
                  "example chmod 0640",
                  option, file.path, status->st_mode & ACCESSPERMS, reason, user_list(file.users)));
}

// The files that the validation took as they stood, as their reads did not end in time and have not yet:
// asked of the reads under way, with no look of this one's.
void warn_of_late_files(const Config& config, Warnings& warnings) {
  constexpr NotReadInTime kLate{kFileLookBound};
  // A plugin reads its own.
  const auto is_builtin = [](const ServiceConfig& service) {
    return builtin_checkers().contains(service.check);
  };
  for (const auto& [components, file] : secret_files(config, "ca_file", is_builtin)) {
    if (ca_file_read_hangs(file.path, kFileLookBound)) {
      warnings.push_back(
          fmt::format("{}; used by {}", late_file_text("ca_file", file.path, kLate), user_list(file.users)));
    }
  }
  if (!config.peers) return;
  const auto warn = [&](std::string_view key, const std::string& path) {
    if (secret_file_look_hangs(path)) {
      warnings.push_back(fmt::format("{}; the peers keep the secret that they have",
                                     late_file_text(fmt::format("peers.{}", key), path, kLate)));
    }
  };
  warn("secret_file", config.peers->secret_file);
  if (config.peers->previous_secret_file) warn("previous_secret_file", *config.peers->previous_secret_file);
}

}  // namespace

Warnings dns_listen_warnings(const DnsConfig& dns) {
  return exposure_warnings(
      "DNS", dns.listen,
      "look up every service, and it answers UDP queries from other hosts at up to [dns] "
      "rate_limit responses a second per client network; limit who can reach it with a "
      "firewall");
}

Warnings metrics_listen_warnings(const Config& config) {
  // An allow that is set is enough to drop these warnings, and what it holds is not looked at.
  if (!config.metrics || config.metrics->allow) return {};
  return exposure_warnings("metrics", config.metrics->listen,
                           "read every service name, backend address and check failure reason; limit who can "
                           "reach it with allow or a firewall");
}

Warnings zone_warnings(const Config& config) {
  if (!config.dns) return {};
  const std::string& zone = config.dns->zone;
  Warnings warnings;
  for (const ServiceConfig& service : config.services) {
    if (is_inside_zone(service.name, zone)) continue;
    warnings.push_back(
        fmt::format("service {} is outside DNS zone {} and cannot be resolved via DNS", service.name, zone));
  }
  // A second pass keeps the warnings about ports behind those about the zone. A service outside
  // the zone is left out, as DNS gives no answer for it that could lack a port.
  for (const ServiceConfig& service : config.services) {
    if (is_inside_zone(service.name, zone)) warn_of_mixed_ports(service, warnings);
  }
  return warnings;
}

ConfigWarnings config_warnings(const Config& config) {
  ConfigWarnings found;
  Warnings& warnings = found.warnings;
  for (const ServiceConfig& service : config.services) {
    if (const auto exposure = password_exposure(config, service)) {
      warnings.push_back(
          fmt::format("service {}: check_options has a password_file but {}", service.name, *exposure));
    }
  }
  // Kept in the order of kSecretOptions, with the maps unchanged until the end, because the looks
  // below are matched to their files by position alone.
  std::vector<std::pair<std::string_view, SecretFiles>> secrets;
  secrets.reserve(kSecretOptions.size());
  for (const std::string_view option : kSecretOptions) {
    secrets.emplace_back(option, secret_files(config, option));
  }
  const auto programs_run = programs(config);
  // Every look begins before any is judged, so that files which hang cost the load one wait together; a load
  // holds those that `start_warning_looks` began beside its validation's, and these take what they found.
  // The file threads grow only for looks that stall, so files which answer at once still share a few.
  std::vector<StatusLooks::Pending> file_looks;
  for (const auto& [option, files] : secrets) {
    for (const auto& [components, file] : files) file_looks.push_back(StatusLooks::start(file.path));
  }
  std::vector<ProgramLooks> program_looks;
  program_looks.reserve(programs_run.size());
  for (const auto& [components, program] : programs_run) {
    program_looks.push_back(start_examining_program(program.path));
  }
  // Walks the same maps in the same order as the loop that started the looks, so each step of the
  // iterator meets the look of its own file. A file skipped in one loop but not in the other would
  // shift all later results to the wrong paths.
  auto file_look = file_looks.begin();
  for (const auto& [option, files] : secrets) {
    for (const auto& [components, file] : files) warn_of_open_file(option, file, *file_look++, warnings);
  }
  auto program_look = program_looks.begin();
  for (const auto& [components, program] : programs_run) {
    // Paired by position as well, with one entry in program_looks for each program.
    examine_program(program.path, *program_look++, user_list(program.users), found);
  }
  // Asked last, so that reads left over from the validation have had the time of the waits above
  // to end.
  warn_of_late_files(config, warnings);
  return found;
}

// Works on a table that may not have been validated yet, so a value of the wrong type is passed
// over without an error. The files chosen here must stay the same as those of secret_files and
// programs: one that is missing here only starts later, in config_warnings, and then adds its own
// wait.
HeldLooks start_warning_looks(const Table& root) {
  HeldLooks looks;
  const auto start_program = [&looks](const std::string* program) {
    // Validation refuses any other, and the warnings then look at none.
    if (!program || !program->starts_with('/')) return;
    // Examining a program takes two looks, one at its path and one at its status, and both have to
    // be held.
    auto [path, status] = start_examining_program(*program);
    looks.push_back(std::move(path));
    looks.push_back(std::move(status));
  };
  // A missing table reads as an empty one, so a configuration without services simply skips this
  // loop.
  for (const auto& [name, value] : table_in(root, "services")) {
    const auto* service = value.as<Table>();
    if (!service) continue;
    const Table& options = table_in(*service, "check_options");
    for (const std::string_view option : kSecretOptions) {
      const Value* path = find(options, option);
      if (const auto* text = path ? path->as<std::string>() : nullptr) {
        looks.push_back(StatusLooks::start(*text));
      }
    }
    const Value* check = find(*service, "check");
    if (const auto* kind = check ? check->as<std::string>() : nullptr) {
      start_program(exec_program(*kind, options));
    }
  }
  for (const auto& [name, value] : table_in(root, "plugins")) {
    const auto* plugin = value.as<Table>();
    if (plugin) start_program(command_program(find(*plugin, "command")));
  }
  return looks;
}

Warnings store_mode_warnings(const StoreConfig& store) {
  Warnings warnings;
  // The pointer to member lets one check read the same field twice: from the given store for its
  // present mode, and from a fresh StoreConfig for the default that the text recommends.
  const auto check = [&](std::string_view key, uint32_t StoreConfig::* mode, std::string_view consequence) {
    // Only the write bit for others matters: 0666 is warned of, while 0664 and 0644 are not.
    if (!(store.*mode & S_IWOTH)) return;
    warnings.push_back(fmt::format(
        "[store] {} = \"{:04o}\" lets every user on this host {}. Use \"{:04o}\" (the default) and put the "
        "users of your applications in the group of the glanth daemon. The daemon sets this mode on the "
        "existing files at every start, so a change takes effect at the next start. See \"Who can use the "
        "store\" in the operations chapter of the manual",
        key, store.*mode, consequence, StoreConfig().*mode));
  };
  check("file_mode", &StoreConfig::file_mode,
        "write the data file that the glanth clients read: any local user can change what every lookup "
        "returns");
  check(
      "lock_file_mode", &StoreConfig::lock_file_mode,
      "write the lock file, which holds LMDB's reader table and the lock the daemon takes for every commit: "
      "any local user can stop the daemon's commits, and every client then sees a stale store");
  return warnings;
}

}  // namespace glanth
