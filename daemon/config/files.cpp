/*
 * Reads the main file, then the `.toml` files of the directory that its include_dir names, and
 * folds them into one table in which later files win. `load_config_files` leaves the work to a
 * `Loader`, whose methods share the merged table, the list of problems and the outcome being
 * filled in. Each file is opened, judged by owner and mode, read, recorded with its hash and
 * parsed, in that order. A problem in an included file does not stop the others from being read,
 * but a single problem withholds the whole configuration. The remaining entry points skip both the
 * ownership check and the includes.
 */
#include "daemon/config/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/display.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/hash.h"
#include "base/overloaded.h"
#include "base/utf8.h"
#include "daemon/config/merge.h"
#include "daemon/config/toml_parser.h"

namespace glanth {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIncludeDir = "include_dir";

std::unexpected<std::string> cannot_read(const std::string& path, const auto& reason) {
  return fail("cannot read {}: {}", utf8_lossy(path), reason);
}

// A configuration names commands to run, so whoever can write it can act as the daemon.
Result<> check_owner_and_mode(const std::string& path, const struct stat& status) {
  const auto unsafe = unsafe_ownership(status);
  if (!unsafe) return {};
  const std::string name = utf8_lossy(path);
  return std::visit(
      Overloaded{
          [&](const UnsafeOwnership& owned) {
            return fail("{0}: {1}; refusing to load it; to fix it: {2} {0}", name, owned.problem, owned.fix);
          },
          // Refused all the same, as it may be anyone's.
          [&](const UnmappedOwner& unmapped) {
            return fail("{}: {}; refusing to load it; {}", name, unmapped.problem, unmapped.hint);
          },
      },
      *unsafe);
}

// Unlike `open_file` this waits for the writer of a pipe, so that `--config /dev/stdin` works.
Result<OpenFile> open_waiting(const std::string& path) {
  // O_NOCTTY keeps a terminal given as the path from becoming the controlling one, and O_CLOEXEC
  // keeps the descriptor out of programs the daemon starts.
  OpenFile file{.fd = Fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC))};
  if (!file.fd || ::fstat(file.fd.get(), &file.status) != 0) return cannot_read(path, IoError::from_errno());
  return file;
}

Result<std::string> read_text(const std::string& path, const OpenFile& file) {
  auto text = read_file_capped(file, SIZE_MAX);
  // `std::get` throws on any other kind of error; with a cap of SIZE_MAX no file can be too large,
  // which leaves the I/O error.
  if (!text) return cannot_read(path, std::get<IoError>(text.error()));
  if (!is_valid_utf8(*text)) return cannot_read(path, "stream did not contain valid UTF-8");
  return *std::move(text);
}

// Like `quote_text`, with \xFF for each byte that is not UTF-8.
std::string quote_file_name(std::string_view name) {
  std::string inner;
  // Each round copies the valid run and escapes the one byte after it. For the bytes 61 FF 62 the
  // rounds give a\xFF and then b, so the result is "a\xFFb".
  while (!name.empty()) {
    const size_t valid = valid_utf8_length(name);
    const std::string quoted = quote_text(name.substr(0, valid));
    // Drops the quotes that `quote_text` puts around each run, as one pair goes around the whole
    // name at the end.
    inner += quoted.substr(1, quoted.size() - 2);
    if (valid == name.size()) break;
    inner += fmt::format("\\x{:02X}", static_cast<uint8_t>(name[valid]));
    name.remove_prefix(valid + 1);
  }
  return fmt::format("\"{}\"", inner);
}

// Good for one load: `load` moves the members out, hence its && qualifier.
class Loader {
 public:
  ConfigFiles load(const std::string& main_path) && {
    if (auto main = parse_main_file(main_path)) {
      add_includes(*std::move(main), main_path);
    } else {
      report_file(main.error());
    }
    // The list of files read and the notes are returned in both cases, so a failed load can still
    // say what it looked at.
    if (problems_.empty()) {
      files_.result = std::make_shared<const LoadedConfig>(std::move(merged_));
    } else {
      files_.result = std::unexpected(std::move(problems_));
    }
    return std::move(files_);
  }

 private:
  // Sets no key, as the message itself names the file.
  void report_file(std::string message) { problems_.push_back({.message = std::move(message)}); }
  void report_include_dir(std::string message) {
    problems_.push_back({std::string(kIncludeDir), std::move(message)});
  }
  void report_unreadable(const fs::path& directory, const IoError& error) {
    report_include_dir(fmt::format("cannot read directory {}: {}", utf8_lossy(directory.native()), error));
  }

  // Unlike one that had gone before it was examined, one that has gone since cannot be read.
  void report_unopened(const std::string& path, const FileReadError& error) {
    const auto* io = std::get_if<IoError>(&error);
    if (io) return report_file(cannot_read(path, *io).error());
    report_file(cannot_read(path, file_read_error_text(error)).error());
  }

  Result<Table> parse_main_file(const std::string& path) {
    TRY_ASSIGN(OpenFile file, open_waiting(path));
    return parse_file(path, std::move(file));
  }

  Result<Table> parse_file(const std::string& path, OpenFile file) {
    // Judges the status taken from the open descriptor, so the file that is checked is the file
    // that is read, even if the path is replaced meanwhile.
    TRY(check_owner_and_mode(path, file.status));
    TRY_ASSIGN(const std::string text, read_text(path, file));
    // Recorded before parsing, so that a file with a syntax error is listed too.
    files_.files_read.push_back({utf8_lossy(path), to_hex(sha256(text))});
    return parse_toml(text, utf8_lossy(path));
  }

  void add_includes(Table main, const fs::path& main_path) {
    const Value* include_dir = find(main, kIncludeDir);
    if (!include_dir) {
      // Without includes no origins are recorded: `origins` stays empty when everything comes from
      // the main file.
      merged_.table = std::move(main);
      return;
    }
    const auto* name = include_dir->as<std::string>();
    if (!name) return report_include_dir("must be a string");
    if (name->empty()) return report_include_dir("must not be empty");

    // A relative name is taken from the main file's directory: /etc/glanth/main.toml with "conf.d"
    // gives /etc/glanth/conf.d, while an absolute name replaces it. This must come before the
    // merge, which moves away the table that `name` points into.
    const fs::path directory = main_path.parent_path() / *name;
    // The main file is laid down first, so that every included file can override it.
    merge_include(merged_.table, std::move(main), utf8_lossy(main_path.native()), merged_.origins);
    if (!check_directory(directory)) return;
    for (const std::string& path : keep_regular_files(list_candidates(directory))) include(path);
  }

  // Whether the directory can be listed. An unsafe one can: its files may have problems to report too.
  bool check_directory(const fs::path& directory) {
    const auto status = file_status(directory);
    if (!status) {
      report_unreadable(directory, status.error());
      return false;
    }
    if (!S_ISDIR(status->st_mode)) {
      report_include_dir(fmt::format("{} is not a directory", utf8_lossy(directory.native())));
      return false;
    }
    if (const Result<> safe = check_owner_and_mode(directory, *status); !safe) report_file(safe.error());
    return true;
  }

  std::vector<std::string> list_candidates(const fs::path& directory) {
    std::vector<std::string> paths;
    std::error_code error;
    // A failed `increment` sets `error` and makes the iterator the end one, so the loop stops and
    // the failure is reported below it.
    for (fs::directory_iterator entry(directory, error); entry != fs::end(entry); entry.increment(error)) {
      const std::string name = entry->path().filename();
      if (!is_valid_utf8(name)) {
        files_.notes.push_back(fmt::format("{}: skipping {}: the name is not valid UTF-8",
                                           utf8_lossy(directory.native()), quote_file_name(name)));
      } else if (!name.starts_with('.') && name.ends_with(".toml")) {
        paths.push_back(directory / name);
      }
    }
    if (error) report_unreadable(directory, IoError::os(error.value()));
    // Directory order is arbitrary, and the last file merged wins. Sorting is by bytes, so
    // 10-a.toml comes before 20-b.toml, but also before 9-c.toml.
    std::ranges::sort(paths);
    return paths;
  }

  std::vector<std::string> keep_regular_files(const std::vector<std::string>& paths) {
    std::vector<std::string> regular;
    for (const std::string& path : paths) {
      const auto status = file_status(path);
      if (status && S_ISREG(status->st_mode)) regular.push_back(path);
      // An entry that vanished after the listing is dropped quietly; any other failure is a
      // problem. A directory named x.toml is dropped quietly as well.
      if (!status && !status.error().is(ENOENT)) report_file(cannot_read(path, status.error()).error());
    }
    return regular;
  }

  // The entry was a regular file when it was listed; what is opened is judged again, as another file may have
  // taken its place, and a pipe must not hold up the load.
  void include(const std::string& path) {
    auto file = open_regular_file(path);
    if (!file) return report_unopened(path, file.error());
    auto table = parse_file(path, *std::move(file));
    if (!table) return report_file(table.error());
    const std::string name = utf8_lossy(path);
    // Looks at the top level only, and goes on to merge, which does no harm as the report already
    // rules out a result.
    for (const std::string_view key : {std::string_view("store"), kIncludeDir}) {
      if (table->contains(key)) {
        report_file(fmt::format("{}: {} is only allowed in the main config file", name, key));
      }
    }
    merge_include(merged_.table, *std::move(table), name, merged_.origins);
  }

  LoadedConfig merged_;
  ConfigProblems problems_;
  ConfigFiles files_;
};

}  // namespace

ConfigFiles load_config_files(const std::string& main_path) {
  return Loader().load(main_path);
}

Result<Table> read_toml_file(const std::string& path) {
  TRY_ASSIGN(const std::string text, read_config_text(path));
  return parse_config_text(text, path);
}

Result<std::string> read_config_text(const std::string& path) {
  TRY_ASSIGN(const OpenFile file, open_waiting(path));
  return read_text(path, file);
}

Result<Table> parse_config_text(const std::string& text, const std::string& path) {
  return parse_toml(text, utf8_lossy(path));
}

}  // namespace glanth
