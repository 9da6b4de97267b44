/*
 * Pins the TOML that print_effective_config writes for a merged table, and checks that reading it
 * again gives the same values.
 */
#include "daemon/config/printout.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "daemon/config/key_path.h"
#include "tests/unit/support/config_text.h"

namespace glanth {
namespace {

TEST(Printout, ValuesComeBeforeTablesAndOnlyTablesOfTablesLackAHeader) {
  const Table table = table_of(R"(
    site = "A"
    metrics = {}
    [services."a.b"]
    check_options.floats = [3.0, -0.0, 0.1, 1e3, -inf, nan]
    check_options.at = 1979-05-27 07:32:00.5-07:00
    backends = ["x", { weight = 0x10, addr = 'say "hi"' }, {}, []])");
  // services holds nothing but tables and gets no header of its own, while the empty metrics needs
  // one to survive.
  EXPECT_EQ(print_effective_config({.table = table}, "main\x1b\".toml"), R"(# merged from main\u001b".toml
site = "A"

[metrics]

[services."a.b"]
backends = ["x", { addr = 'say "hi"', weight = 16 }, {}, []]

[services."a.b".check_options]
at = 1979-05-27T07:32:00.5-07:00
floats = [3.0, -0.0, 0.1, 1000.0, -inf, nan]
)");
}

TEST(Printout, AwkwardTextStaysOnItsLineAndReadsBack) {
  const std::string text = std::string("'\"\\\n\r\t\x7f\u0085é") + '\0';
  const Table values{{text, Table{{"", text}, {"a\\b", 1e300}}}};
  Table table = values;
  table["include_dir"] = text;
  // The text also serves as the file name a key came from, where a raw line feed would start a new
  // line. `values` lacks include_dir, so that key must not come back.
  const std::string printed =
      print_effective_config({table, {{key_path(key_path("", text), ""), text}}}, "main");
  EXPECT_EQ(std::ranges::count(printed, '\n'), 5) << printed;
  EXPECT_EQ(table_of(printed), values) << printed;
}

}  // namespace
}  // namespace glanth
