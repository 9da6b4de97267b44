// Reads the main configuration file and those of its include directory, and merges them. Blocks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/value.h"
#include "daemon/config/problem.h"

namespace glanth {

struct LoadedConfig {
  Table table;
  KeyOrigins origins;
};

struct FileRead {
  std::string name;    // The path, made valid UTF-8.
  std::string sha256;  // In hexadecimal.
};

struct ConfigFiles {
  Result<std::shared_ptr<const LoadedConfig>, ConfigProblems> result;
  std::vector<FileRead> files_read;  // The main file first. Also those that did not parse.
  std::vector<std::string> notes;    // About entries of the include directory that were skipped.
};

// Refuses every file that anyone but root and this user could have written.
ConfigFiles load_config_files(const std::string& main_path);

// The table of one file, whoever owns it, and without its includes.
Result<Table> read_toml_file(const std::string& path);

// The text of such a file, and its table: `path` names the file in problems.
Result<std::string> read_config_text(const std::string& path);
Result<Table> parse_config_text(const std::string& text, const std::string& path);

}  // namespace glanth
