// What the server logs about a load of its configuration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/files.h"
#include "daemon/log/log.h"

namespace glanth {

// The target of what the server says about itself.
inline constexpr Logger kCliLog("glanth_daemon::cli");

// A load that did not end gives its reason, never its problems.
void report_config_problems(std::string_view path, const ConfigProblems& problems);
void report_unfinished_load(std::string_view path, std::string_view reason);

// "config {path} not loaded: {reason}", which check-config writes as it stands.
std::string unfinished_load_text(std::string_view path, std::string_view reason);
void log_config_file_read(const std::vector<FileRead>& files);
void log_config_warnings(const std::vector<std::string>& warnings);
void log_config_remarks(const std::vector<std::string>& remarks);

}  // namespace glanth
