#include "check/mongodb/options.h"

#include <algorithm>

#include "base/ascii.h"
#include "check/frame/secret_file.h"
#include "check/frame/text_options.h"

namespace glanth {
namespace {

constexpr size_t kMaxUserSize = 255;
constexpr size_t kMaxDatabaseNameSize = 64;

// SASLprep (RFC 4013) leaves such a password as it is, so none is needed.
Result<> require_printable_ascii(std::string_view password) {
  if (std::ranges::all_of(password, [](char c) { return c == ' ' || is_graphic(c); })) return {};
  return fail("only printable ASCII passwords are supported");
}

bool is_database_name(std::string_view text) {
  return is_name(text, kMaxDatabaseNameSize, "-_");
}

std::optional<std::string> auth_source_option(OptionReader& reader) {
  if (reader.has("user")) {
    return valid_text_option(reader, "auth_source", is_database_name, "must be a database name");
  }
  if (reader.string_option("auth_source")) reader.add_error("auth_source", "requires user");
  return std::nullopt;
}

}  // namespace

MongodbOptions parse_mongodb_options(OptionReader& reader) {
  using enum MongodbRole;
  reader.reject_unknown_keys(
      {"user", "password_file", "auth_source", "role", "tls", "tls_verify", "server_name", "ca_file"});
  MongodbOptions options;
  options.user = sized_text_option(reader, "user", kMaxUserSize);
  options.password_file =
      reader.file_path_option("password_file", validate_password_by<require_printable_ascii>);
  if (!reader.has("password_file")) reader.reject_present({"user"}, "requires password_file");
  if (!reader.has("user")) reader.reject_present({"password_file"}, "requires user");
  options.auth_source = auth_source_option(reader).value_or("admin");
  options.role = choice_option<MongodbRole>(reader, "role", {{"primary", Primary}, {"secondary", Secondary}},
                                            "must be one of primary, secondary");
  options.tls = parse_tls_options(reader, reader.bool_option("tls", false));
  return options;
}

Task<CheckResult<std::string>> read_mongodb_password(std::string path, ReadLimit read_by) {
  return read_password_by(std::move(path), require_printable_ascii, read_by);
}

}  // namespace glanth
