/*
 * Parses the options of a RADIUS check and, when a check runs, reads the files they name. Parsing
 * validates each file but keeps only its path. The two read functions apply the same rules again,
 * so a file that has changed since is judged anew. Which options fit together is examined last,
 * when the kind of request is known.
 */
#include "check/radius/options.h"

#include "base/file.h"
#include "check/frame/secret_file.h"
#include "check/frame/text_options.h"

namespace glanth {
namespace {

// Used only while parsing and not stored in the options: the check tells an Access-Request by the
// presence of `user`.
enum class RequestKind : uint8_t { StatusServer, AccessRequest };

// RFC 2865, sections 5 and 5.2.
constexpr size_t kMaxAttributeSize = 253;
constexpr size_t kMaxPasswordSize = 128;

FileVerdict validate_secret_file(const std::string& path, ReadLimit read_by) {
  TRY_ASSIGN(const SecretBytes contents, read_secret_file(path, read_by));
  // A file with nothing but a line end counts as empty too.
  if (without_line_end(contents.view()).empty()) return fail("file is empty");
  return {};
}

// Applied both at parsing and at each later read. A password of 128 bytes passes, one of 129 does
// not.
Result<> require_short_password(std::string_view password) {
  if (password.size() > kMaxPasswordSize) return fail("password longer than {} bytes", kMaxPasswordSize);
  return {};
}

// Needs `options.application` to be set already. An unset one has become `Auth` by then, so an
// access-request fails that test only if acct was asked for.
void require_options_of(RequestKind kind, OptionReader& reader, const RadiusOptions& options) {
  if (kind == RequestKind::StatusServer) {
    reader.reject_present({"user", "password_file", "reject_is_up"},
                          R"(requires request = "access-request")");
    return;
  }
  require_option(reader, "user");
  require_option(reader, "password_file");
  if (options.application == RadiusApplication::Acct) {
    reader.add_error("application", R"(requires request = "status-server")");
  }
}

}  // namespace

RadiusOptions parse_radius_options(OptionReader& reader) {
  using enum RequestKind;
  using enum RadiusApplication;
  reader.reject_unknown_keys({"secret_file", "request", "application", "user", "password_file",
                              "nas_identifier", "require_message_authenticator", "reject_is_up"});
  RadiusOptions options;
  require_option(reader, "secret_file");
  // The empty path is only a filler for a missing or refused option.
  options.secret_file = reader.file_path_option("secret_file", validate_secret_file).value_or("");
  const auto kind = choice_option<RequestKind>(
      reader, "request", {{"status-server", StatusServer}, {"access-request", AccessRequest}},
      "must be status-server or access-request");
  const auto application = choice_option<RadiusApplication>(
      reader, "application", {{"auth", Auth}, {"acct", Acct}}, "must be auth or acct");
  options.application = application.value_or(Auth);
  options.user = sized_text_option(reader, "user", kMaxAttributeSize);
  options.password_file =
      reader.file_path_option("password_file", validate_password_by<require_short_password>);
  options.reject_is_up = reader.bool_option("reject_is_up", false);
  options.require_message_authenticator = reader.bool_option("require_message_authenticator", false);
  options.nas_identifier = sized_text_option(reader, "nas_identifier", kMaxAttributeSize).value_or("glanth");
  // A valid `request` decides the kind, and an absent one means status-server. With an invalid
  // value the kind is unknown, so this step is left out: `user` next to a misspelt access-request
  // gets no misleading error of its own.
  if (kind || !reader.has("request")) require_options_of(kind.value_or(StatusServer), reader, options);
  return options;
}

Task<CheckResult<std::string>> read_radius_secret(std::string path, ReadLimit read_by) {
  CO_TRY_ASSIGN(const SecretBytes contents,
                co_await read_check_file("secret_file", std::move(path), read_by));
  const std::string_view secret = without_line_end(contents.view());
  if (secret.empty()) co_return fail_error("secret_file: file is empty");
  // `secret` is only a view into `contents`, which ends with this coroutine, so the caller gets a
  // copy.
  co_return std::string(secret);
}

Task<CheckResult<std::string>> read_radius_password(std::string path, ReadLimit read_by) {
  return read_password_by(std::move(path), require_short_password, read_by);
}

}  // namespace glanth
