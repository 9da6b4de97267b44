/*
 * Parses and writes the small key=value file of secret fingerprints. Parsing is strict, so a
 * damaged file yields nothing rather than part of a record. Writing fills a draft beside the file,
 * syncs it and renames it over the old one, which stays intact if an earlier step fails.
 */
#include "daemon/peers/rotation_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/ascii.h"
#include "base/file.h"
#include "base/utf8.h"

namespace glanth {
namespace {

constexpr size_t kMaxFileSize = 65536;
constexpr size_t kFingerprintDigits = 64;
constexpr mode_t kFileMode = 0600;

bool is_fingerprint(std::optional<std::string_view> text) {
  return text && text->size() == kFingerprintDigits &&
         text->find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string_view pop_line(std::string_view& text) {
  const auto parts = split_once(text, '\n');
  if (!parts) return std::exchange(text, {});
  auto [line, rest] = *parts;
  text = rest;
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

IoResult<> write_new_file(const std::string& path, std::string_view contents) {
  TRY_ASSIGN(const Fd file,
             Fd::adopt(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode)));
  TRY(write_all(file.get(), contents));
  // The data must be on disk before the rename, or a crash could leave the final name on an empty
  // file. A signal only restarts the call.
  while (::fsync(file.get()) != 0) {
    if (errno != EINTR) return fail_errno();
  }
  return {};
}

}  // namespace

std::optional<RotationRecord> RotationRecord::parse(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::optional<std::string_view> current;
  std::optional<std::string_view> replaced;
  std::optional<uint64_t> changed_at;
  while (!text.empty()) {
    const auto line = split_once(pop_line(text), '=');
    if (!line) return std::nullopt;
    const auto [key, value] = *line;
    if (key == "current") {
      current = value;
    } else if (key == "replaced") {
      replaced = value;
    } else {
      // Any key but the two above is taken for changed_at, so an unknown key makes the whole text
      // invalid. Of a repeated key the last counts.
      changed_at = parse_signed_integer<uint64_t>(value);
      if (key != "changed_at" || !changed_at) return std::nullopt;
    }
  }
  if (!is_fingerprint(current)) return std::nullopt;
  // The keys replaced and changed_at come together or not at all.
  if (!replaced && !changed_at) return RotationRecord{std::string(*current)};
  if (!is_fingerprint(replaced) || !changed_at) return std::nullopt;
  return RotationRecord{std::string(*current), Change{std::string(*replaced), *changed_at}};
}

std::string RotationRecord::to_string() const {
  if (!last_change) return fmt::format("current={}\n", current);
  return fmt::format("current={}\nreplaced={}\nchanged_at={}\n", current, last_change->replaced,
                     last_change->changed_at);
}

std::optional<RotationRecord> read_rotation_record(const std::string& path) {
  const auto text = open_capped(path, kMaxFileSize);
  return text ? RotationRecord::parse(*text) : std::nullopt;
}

IoResult<> write_rotation_record(const std::string& path, const RotationRecord& record) {
  // Being in the same directory, the draft can be renamed atomically. One left by an interrupted
  // write is removed first, since O_EXCL would refuse to open it.
  const std::string draft = path + ".new";
  ::unlink(draft.c_str());
  TRY(write_new_file(draft, record.to_string()));
  if (::rename(draft.c_str(), path.c_str()) == 0) return {};
  // Saved before unlink, which may overwrite errno.
  const IoError error = IoError::from_errno();
  ::unlink(draft.c_str());
  return std::unexpected(error);
}

}  // namespace glanth
