/*
 * Parses one set of options for four kinds of server, with the kind deciding which keys exist and
 * which are required. Unknown keys are refused first, then the login is read, then TLS, with
 * replication options for all but LDAP. Errors gather in the reader while parsing goes on, so one
 * run can report several, and a bad option stays unset in the result.
 */
#include "check/database/options.h"

#include "check/frame/secret_file.h"
#include "check/frame/starttls_options.h"
#include "check/frame/text_options.h"

namespace glanth {
namespace {

using enum DatabaseKind;

// One day, in seconds.
constexpr int64_t kLongestMaxLag = 86400;

void reject_unknown_keys(DatabaseKind kind, OptionReader& reader) {
  std::vector<std::string_view> accepted{"user",       "password_file", "tls",
                                         "tls_verify", "server_name",   "ca_file"};
  if (kind != Ldap) accepted.insert(accepted.end(), {"role", "max_lag"});
  if (kind == Pgsql) accepted.emplace_back("database");
  if (kind == Ldap) accepted.emplace_back("starttls");
  reader.reject_unknown_keys(accepted);
}

// These names are sent as NUL-terminated strings.
void require_sql_names(DatabaseKind kind, OptionReader& reader, const DatabaseOptions& options) {
  require_option(reader, "user");
  if (kind == Pgsql) require_option(reader, "database");
  if (options.user && options.user->contains('\0')) reader.add_error("user", "must not contain NUL");
  if (options.database && options.database->contains('\0')) {
    reader.add_error("database", "must not contain NUL");
  }
}

void read_login(DatabaseKind kind, OptionReader& reader, DatabaseOptions& options) {
  options.user = reader.non_empty_string_option("user");
  if (kind == Pgsql) options.database = reader.non_empty_string_option("database");
  if (kind == Mysql || kind == Pgsql) require_sql_names(kind, reader, options);
  options.password_file =
      reader.file_path_option("password_file", kind == Pgsql ? validate_password_file : read_secret_text);

  // LDAP asks whether the key is present, not whether its value was accepted, so an invalid user
  // does not also draw "requires user" for the password file. Redis may have a password without a
  // user, but not the reverse.
  const bool needs_password = (kind == Redis && options.user) || (kind == Ldap && reader.has("user"));
  if (needs_password && !reader.has("password_file")) reader.add_error("user", "requires password_file");
  if (kind == Ldap && !reader.has("user")) reader.reject_present({"password_file"}, "requires user");
}

void read_replication(DatabaseKind kind, OptionReader& reader, DatabaseOptions& options) {
  if (const Value* role = reader.find("role")) {
    // Each kind accepts only its own word: "master" for Redis, "primary" for the SQL servers. Both
    // are stored as `Primary`.
    const char* primary = kind == Redis ? "master" : "primary";
    if (*role == primary) options.role = DatabaseRole::Primary;
    if (*role == "replica") options.role = DatabaseRole::Replica;
    if (!options.role) reader.add_error("role", fmt::format("must be one of {}, replica", primary));
  }
  options.max_lag = reader.integer_option("max_lag", 1, kLongestMaxLag,
                                          fmt::format("must be an integer from 1 to {}", kLongestMaxLag));
  // Needs the role, so it must run after the role is read. A missing, refused or primary role
  // makes any valid `max_lag` an error.
  if (options.max_lag && options.role != DatabaseRole::Replica) {
    reader.add_error("max_lag", R"(requires role = "replica")");
  }
}

}  // namespace

DatabaseOptions parse_database_options(DatabaseKind kind, OptionReader& reader) {
  DatabaseOptions options;
  reject_unknown_keys(kind, reader);
  read_login(kind, reader, options);
  if (kind == Ldap) {
    const TlsChoice choice = parse_tls_or_starttls(reader);
    options.tls = choice.tls;
    options.starttls = choice.starttls;
  } else {
    // LDAP skips this because its accepted keys include neither `role` nor `max_lag`.
    read_replication(kind, reader, options);
    options.tls = parse_tls_options(reader, reader.bool_option("tls", false));
  }
  return options;
}

}  // namespace glanth
