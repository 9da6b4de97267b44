/*
 * Reads the check's options and makes sure that the login fits into the first frame a broker must
 * accept. Parsing collects errors in the reader and returns a filled struct regardless, so the
 * result counts only if the reader has no errors. The password itself is not kept: it is read
 * again at check time and put through the same size test.
 */
#include "check/amqp/options.h"

#include "check/amqp/frames.h"
#include "check/frame/secret_file.h"
#include "check/frame/text_options.h"

namespace glanth {
namespace {

constexpr size_t kMaxShortStringSize = 255;

// PLAIN parts the user from the password with a NUL.
std::optional<std::string> user_option(OptionReader& reader) {
  require_option(reader, "user");
  auto user = sized_text_option(reader, "user", kMaxShortStringSize);
  if (!user || !user->contains('\0')) return user;
  reader.add_error("user", "must not contain NUL");
  return std::nullopt;
}

void require_login_to_fit(OptionReader& reader, const AmqpOptions& options) {
  const auto contents = read_secret_file(options.password_file, reader.files_read_by());
  const auto password = contents ? password_in(contents->view()) : CheckResult<std::string>();
  if (!contents || !password) return;
  const auto fits = amqp_check_start_ok_size(options.user, *password);
  if (!fits) reader.add_error("password_file", fits.error());
}

}  // namespace

AmqpOptions parse_amqp_options(OptionReader& reader) {
  reader.reject_unknown_keys(
      {"user", "password_file", "vhost", "tls", "tls_verify", "server_name", "ca_file"});
  const auto user = user_option(reader);
  require_option(reader, "password_file");
  const auto password_file = reader.file_path_option("password_file", validate_password_file);

  AmqpOptions options{.user = user.value_or(""), .password_file = password_file.value_or("")};
  options.vhost = sized_text_option(reader, "vhost", kMaxShortStringSize).value_or("/");
  options.tls = parse_tls_options(reader, reader.bool_option("tls", false));
  // The size depends on both user and password, so it is tested only once both options have been
  // accepted and the file was read.
  if (user && password_file && reader.file_was_read("password_file")) {
    require_login_to_fit(reader, options);
  }
  return options;
}

Task<CheckResult<std::string>> read_amqp_password(const AmqpOptions& options, ReadLimit read_by) {
  CO_TRY_ASSIGN(std::string password, co_await read_password_file(options.password_file, read_by));
  // A NUL would be taken for a separator in the PLAIN response.
  CO_TRY(refuse_nul_in_password(password));
  const auto fits = amqp_check_start_ok_size(options.user, password);
  if (!fits) co_return fail_error("password_file: {}", fits.error());
  co_return password;
}

}  // namespace glanth
