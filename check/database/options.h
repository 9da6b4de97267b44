// The options that the database and directory checks share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/options.h"
#include "tls/options.h"

namespace glanth {

enum class DatabaseKind : uint8_t { Redis, Mysql, Pgsql, Ldap };

// Redis calls its primary "master".
enum class DatabaseRole : uint8_t { Primary, Replica };

struct DatabaseOptions {
  std::optional<std::string> user;  // Always there for MySQL and PostgreSQL.
  std::optional<std::string> password_file;
  std::optional<std::string> database;  // PostgreSQL only, and always there.
  std::optional<DatabaseRole> role;
  std::optional<uint64_t> max_lag;  // Seconds; only for a replica.
  std::optional<TlsOptions> tls;    // There for StartTLS too.
  bool starttls = false;            // LDAP only.
};

DatabaseOptions parse_database_options(DatabaseKind kind, OptionReader& reader);

template <DatabaseKind Kind>
DatabaseOptions parse_options_of(OptionReader& reader) {
  return parse_database_options(Kind, reader);
}

}  // namespace glanth
