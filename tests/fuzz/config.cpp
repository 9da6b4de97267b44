// A configuration file: parsed, validated, printed and read back. Validation starts no process.
#include "base/json_writer.h"
#include "base/utf8.h"
#include "daemon/checker/builtin.h"
#include "daemon/config/printout.h"
#include "daemon/config/toml_parser.h"
#include "daemon/config/validate.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {

void fuzz(std::string_view input) {
  if (!is_valid_utf8(input)) return;
  auto table = parse_toml(input, "fuzz.toml");
  if (!table) return;
  // Loading refuses it, so neither validation nor the printout ever sees one.
  if (const Value* folder = find(*table, "include_dir"); folder && !folder->as<std::string>()) return;
  const LoadedConfig loaded{.table = *table};
  std::ignore = validate_config(loaded, builtin_checkers());

  const auto reread = parse_toml(print_effective_config(loaded, "fuzz.toml"), "printout");
  table->erase("include_dir");
  // As JSON, since a NaN does not equal itself.
  require(reread && to_json(*reread) == to_json(*table));
}

}  // namespace glanth
