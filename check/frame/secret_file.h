// The files that hold a check's password or shared secret. They are read again by every check, off its loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/check_error.h"
#include "base/file.h"
#include "base/secret_bytes.h"
#include "runtime/task.h"

namespace glanth {

inline constexpr size_t kMaxSecretFileSize = 65536;

// Without one line end, if it has any.
std::string_view without_line_end(std::string_view contents);

// The text of a file that holds a password: without its line end, not empty, and UTF-8.
Result<std::string_view> secret_text(std::string_view contents);

// Validators for `OptionReader::file_path_option`. A password of `validate_password_file` holds no NUL.
FileVerdict read_secret_text(const std::string& path, ReadLimit read_by);
FileVerdict validate_password_file(const std::string& path, ReadLimit read_by);

// The file's bytes as they are, with a failure worded for a validator. The read is the one that the checks
// of the file share, and is waited for until `read_by`.
Result<SecretBytes, FileProblem> read_secret_file(const std::string& path, ReadLimit read_by);

// At check time, the bytes of the file that `option` names. They are read off the loop, one read of a path
// at a time however many checks wait for it, so that a file that is slow to answer holds up only the checks
// that read it. A failure is of class Error and begins with "{option}: ", or with "{option}: {path}: " for a
// read that has not ended by `read_by`.
Task<CheckResult<SecretBytes>> read_check_file(std::string option, std::string path, ReadLimit read_by);

// The password that a password file holds. A failure is of class Error and begins with "password_file: ".
CheckResult<std::string> password_in(std::string_view contents);

// At check time, as `read_check_file`.
Task<CheckResult<std::string>> read_password_file(std::string path, ReadLimit read_by);

// For a protocol that cannot send every password: one rule, at validation and at check time.
using PasswordRule = Result<> (*)(std::string_view password);

template <PasswordRule Rule>
FileVerdict validate_password_by(const std::string& path, ReadLimit read_by) {
  TRY_ASSIGN(const SecretBytes contents, read_secret_file(path, read_by));
  TRY_ASSIGN(const std::string_view password, secret_text(contents.view()));
  return Rule(password);
}

Task<CheckResult<std::string>> read_password_by(std::string path, PasswordRule rule, ReadLimit read_by);

// The empty password for an option that is not set; a file never holds that.
Task<CheckResult<std::string>> read_password_if_set(std::optional<std::string> path, ReadLimit read_by);

// For the protocols in which a NUL would end the password early.
CheckResult<> refuse_nul_in_password(std::string_view password);

}  // namespace glanth
