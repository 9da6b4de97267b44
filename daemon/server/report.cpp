/*
 * Puts the outcome of a configuration load into the log, for the first start and for reloads
 * alike. The functions keep no state and only choose level and wording.
 */
#include "daemon/server/report.h"

#include "base/utf8.h"

namespace glanth {

// One line with the count, then one for each problem. The path goes through utf8_lossy since a
// file name need not be valid UTF-8.
void report_config_problems(std::string_view path, const ConfigProblems& problems) {
  kCliLog.error("invalid config {}: {} error(s)", utf8_lossy(path), problems.size());
  for (const ConfigProblem& problem : problems) kCliLog.error("{}", problem_line(problem));
}

void report_unfinished_load(std::string_view path, std::string_view reason) {
  kCliLog.error("{}", unfinished_load_text(path, reason));
}

std::string unfinished_load_text(std::string_view path, std::string_view reason) {
  return fmt::format("config {} not loaded: {}", utf8_lossy(path), reason);
}

// The digest is a field only; the text has just the name.
void log_config_file_read(const std::vector<FileRead>& files) {
  for (const FileRead& file : files) {
    kCliLog.info({{"file", file.name}, {"sha256", file.sha256}}, "config file read: {}", file.name);
  }
}

void log_config_warnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) kCliLog.warn("{}", warning);
}

void log_config_remarks(const std::vector<std::string>& remarks) {
  for (const std::string& remark : remarks) kCliLog.info("{}", remark);
}

}  // namespace glanth
