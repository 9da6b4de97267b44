/*
 * Reads the [log] table over the built-in defaults, which stand when the table or a key is absent
 * or a value is refused.
 */
#include "daemon/config/sections.h"

namespace glanth {

LogConfig parse_log_section(const TableReader& root) {
  LogConfig log;
  const auto section = root.get_table("log");
  if (!section) return log;
  section->walk_table_keys({"level", "format"});

  if (const Value* format = section->find("format")) {
    // Compared as a `Value`, so a number or a table is reported with the same message as an
    // unknown word.
    if (*format == "json") {
      log.format = LogFormat::Json;
    } else if (*format != "text") {
      section->report("format", "must be one of text, json");
    }
  }
  if (const std::string* word = section->get_string("level")) {
    const auto level = parse_log_level(*word);
    if (!level) section->report("level", "must be one of trace, debug, info, warn, error");
    log.level = level.value_or(log.level);
  }
  return log;
}

}  // namespace glanth
