/*
 * Reads password and secret files, for validators that block until a limit and for checks that
 * await the read in a coroutine. Both go through one table of reads in flight, and each reader
 * takes its own copy of the bytes. Validation and check time then judge a password by the same
 * text rule, so neither takes what the other refuses on those grounds.
 */
#include "check/frame/secret_file.h"

#include <new>

#include "base/file.h"
#include "base/utf8.h"
#include "runtime/deadline.h"
#include "runtime/shared_call.h"

namespace glanth {
namespace {

Result<> require_no_nul(std::string_view password) {
  if (password.contains('\0')) return fail("password must not contain NUL");
  return {};
}

// Shared, not kept: each check reads the file again, but while one read of it is in flight the others wait
// for that one.
using SecretRead = Result<std::shared_ptr<const SecretBytes>, FileReadError>;

// One table for the whole process, built on first use. The key is the path as spelled, so two
// spellings of one file are read separately.
SharedCalls<std::string, SecretRead>& secret_reads() {
  static SharedCalls<std::string, SecretRead> reads;
  return reads;
}

// Running out of memory becomes an ENOMEM read error, so that it is handled like any other failed
// read.
SecretRead read_shared_secret(const std::string& path) {
  try {
    auto contents = open_secret_capped(path, kMaxSecretFileSize);
    if (!contents) return std::unexpected(contents.error());
    return std::make_shared<const SecretBytes>(*std::move(contents));
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::os(ENOMEM));
  }
}

// Other waiters may hold the same const bytes, so a caller copies them and cannot move them out.
SecretBytes copy_of(const SecretBytes& contents) {
  SecretBytes copy;
  copy.append(contents.view());
  return copy;
}

CheckResult<> apply_rule(PasswordRule rule, std::string_view password) {
  if (const auto verdict = rule(password); !verdict) return fail_error("password_file: {}", verdict.error());
  return {};
}

}  // namespace

// Both "pw\n" and "pw\r\n" give "pw". Of "pw\n\n" one line end stays, and so does a lone \r at the
// end.
std::string_view without_line_end(std::string_view contents) {
  if (contents.ends_with('\n')) contents.remove_suffix(contents.ends_with("\r\n") ? 2 : 1);
  return contents;
}

// The result is a view into `contents`, which must outlive it. A file with nothing but a line end
// counts as empty.
Result<std::string_view> secret_text(std::string_view contents) {
  const std::string_view text = without_line_end(contents);
  if (text.empty()) return fail("file is empty");
  if (!is_valid_utf8(text)) return fail("not valid UTF-8");
  return text;
}

FileVerdict read_secret_text(const std::string& path, ReadLimit read_by) {
  TRY_ASSIGN(const SecretBytes contents, read_secret_file(path, read_by));
  TRY(secret_text(contents.view()));
  return {};
}

FileVerdict validate_password_file(const std::string& path, ReadLimit read_by) {
  return validate_password_by<require_no_nul>(path, read_by);
}

Result<SecretBytes, FileProblem> read_secret_file(const std::string& path, ReadLimit read_by) {
  TRY(require_absolute(path));
  auto contents = secret_reads().run_until(
      file_pool(), path, [path] { return read_shared_secret(path); }, read_by.deadline, read_by.span);
  // The outer result tells whether the wait ended in time, the inner one whether the read worked.
  // The third star below goes through the shared pointer.
  if (!contents) return std::unexpected(NotReadInTime{read_by.span});
  if (!*contents) return absolute_file_failure(contents->error());
  return copy_of(***contents);
}

// `path` is copied into the read, not moved, since the text for a late read needs it after the
// wait.
Task<CheckResult<SecretBytes>> read_check_file(std::string option, std::string path, ReadLimit read_by) {
  auto contents = co_await with_deadline(
      read_by.deadline, secret_reads().run(file_pool(), path, [path] { return read_shared_secret(path); }));
  if (!contents) {
    co_return fail_error("{}", late_file_text(option, path, {read_by.span}));
  }
  if (!*contents) co_return fail_error("{}: {}", option, file_read_error_text(contents->error()));
  co_return copy_of(***contents);
}

CheckResult<std::string> password_in(std::string_view contents) {
  const auto password = secret_text(contents);
  if (!password) return fail_error("password_file: {}", password.error());
  return std::string(*password);
}

Task<CheckResult<std::string>> read_password_file(std::string path, ReadLimit read_by) {
  CO_TRY_ASSIGN(const SecretBytes contents,
                co_await read_check_file("password_file", std::move(path), read_by));
  co_return password_in(contents.view());
}

Task<CheckResult<std::string>> read_password_by(std::string path, PasswordRule rule, ReadLimit read_by) {
  CO_TRY_ASSIGN(std::string password, co_await read_password_file(std::move(path), read_by));
  // The file may have changed since it was validated, so the rule is applied to what was read now.
  CO_TRY(apply_rule(rule, password));
  co_return password;
}

Task<CheckResult<std::string>> read_password_if_set(std::optional<std::string> path, ReadLimit read_by) {
  if (!path) co_return std::string();
  co_return co_await read_password_file(*std::move(path), read_by);
}

CheckResult<> refuse_nul_in_password(std::string_view password) {
  return apply_rule(require_no_nul, password);
}

}  // namespace glanth
