/*
 * Loads configs from a real temporary directory, since modes, links and file types matter here. A
 * test first puts its includes into conf.d, then calls `load`, which writes main.toml and reads it
 * together with the directory it names. `problems` and `names` reduce the returned ConfigFiles to
 * lists that can be compared. One test hands the merged table on to validate_config, and the last
 * reads the store settings alone.
 */
#include "daemon/config/files.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/unit/support/config_text.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

class Files : public testing::Test {
 protected:
  // Mode 0700 has no write bit for group or others, which loading would report as a problem.
  Files() { ::mkdir(path("conf.d").c_str(), 0700); }

  std::string path(std::string_view name) const { return dir.path(name); }
  ConfigFiles load(std::string_view main) const { return load_config_files(dir.write("main.toml", main)); }

  static std::vector<std::string> problems(const ConfigFiles& files) {
    return problem_lines(files.result ? ConfigProblems() : files.result.error());
  }

  static std::vector<std::string> names(const ConfigFiles& files) {
    std::vector<std::string> names;
    // A name without a slash is kept whole, as npos + 1 wraps to 0.
    for (const FileRead& file : files.files_read) names.push_back(file.name.substr(file.name.rfind('/') + 1));
    return names;
  }

  TempDir dir;
};

TEST_F(Files, OnlyVisibleRegularTomlFilesAreIncludedInNameOrder) {
  for (const char* name : {"b.toml", "a.toml", "B.toml"}) dir.write(std::string("conf.d/") + name, "");
  // None of these may be parsed: their contents are invalid TOML and would show up as a problem.
  for (const char* name : {".hidden.toml", "c.TOML", "notes.txt", "q\"\xFF.toml"}) {
    dir.write(std::string("conf.d/") + name, "not toml");
  }
  ASSERT_EQ(::mkdir(path("conf.d/d.toml").c_str(), 0700), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, so a loader that simply
  // opened it would hang this test.
  ASSERT_EQ(::mkfifo(path("conf.d/f.toml").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("missing", path("conf.d/x.toml").c_str()), 0);

  const ConfigFiles files = load("include_dir = 'conf.d'");
  EXPECT_THAT(problems(files), ElementsAre());
  EXPECT_THAT(names(files), ElementsAre("main.toml", "B.toml", "a.toml", "b.toml"));
  EXPECT_EQ(files.files_read.back().sha256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The name with the broken encoding earns a note; the other skipped entries pass silently.
  EXPECT_THAT(files.notes,
              ElementsAre(path("conf.d") + R"(: skipping "q\"\xFF.toml": the name is not valid UTF-8)"));
}

TEST_F(Files, TablesMergeAndEverythingElseIsReplaced) {
  dir.write("conf.d/1.toml", "t = { kept = 'one', list = [3], shape = { x = 1 } }");
  dir.write("conf.d/2.toml", "t = { inner = { b = 2 }, list = [4] }");
  const ConfigFiles files =
      load("include_dir = 'conf.d'\nt = { inner = { a = 1 }, list = [1, 2], shape = 'flat' }");
  // The array goes from [1, 2] to [3] to [4] and is not joined, shape turns from a string into a
  // table, and inner, a table on both sides, collects keys from two files.
  EXPECT_EQ(files.result.value()->table.at("t"),
            table_of("kept = 'one'\nlist = [4]\nshape = { x = 1 }\ninner = { a = 1, b = 2 }"));
}

TEST_F(Files, ProblemNamesTheFileOfItsKeyOrOfTheNearestAroundIt) {
  const std::string first =
      dir.write("conf.d/1.toml", "services.'a.b'.backends = [{ addr = '10.0.0.1:80', x = 1 }]");
  const std::string second = dir.write("conf.d/2.toml", "services.'a.b'.fall = 1\n[peers]");
  const ConfigFiles files = load("include_dir = 'conf.d'\nservices.'a.b'.rise = 0");
  const auto lines = problem_lines(validate_config(*files.result.value(), builtin_checkers()).error());
  // The three skipped lines are the missing listen, members and secret_file of the empty [peers].
  // The missing check has no file of its own and is charged to 2.toml, the last one to add to that
  // service.
  EXPECT_THAT(std::vector(lines.begin() + 3, lines.end()),
              ElementsAre("site: site is required when [peers] is set",
                          "services.\"a.b\".rise: rise must be at least 1 (in " + path("main.toml") + ")",
                          "services.\"a.b\".backends[0].x: unknown key (in " + first + ")",
                          "services.\"a.b\".check: missing required key (in " + second + ")"));
}

TEST_F(Files, EveryProblemOfTheIncludesIsCollected) {
  const std::string a = dir.write("conf.d/a.toml", "x = ");
  const std::string b = dir.write("conf.d/b.toml", "include_dir = 'x'\n[store]");
  const std::string c = dir.write("conf.d/c.toml", "# \xFF");
  const std::string d = dir.write("conf.d/d.toml", "");
  const std::string loop = path("conf.d/z.toml");
  ASSERT_EQ(::symlink("z.toml", loop.c_str()), 0);
  ASSERT_EQ(::chmod(d.c_str(), 0646), 0);
  // The sticky bit does not excuse the group's write permission.
  ASSERT_EQ(::chmod(path("conf.d").c_str(), 01775), 0);

  const ConfigFiles files = load("include_dir = 'conf.d'");
  EXPECT_THAT(
      problems(files),
      ElementsAre(
          StartsWith(path("conf.d") + ": writable by group or others (mode 1775)"),
          StartsWith("cannot read " + loop + ": "), StartsWith(a + ":1:"),
          b + ": store is only allowed in the main config file",
          b + ": include_dir is only allowed in the main config file",
          "cannot read " + c + ": stream did not contain valid UTF-8",
          d + ": writable by group or others (mode 0646); refusing to load it; to fix it: chmod g-w,o-w " +
              d));
  // a.toml counts as read although it does not parse; the files refused for their encoding or mode
  // do not.
  EXPECT_THAT(names(files), ElementsAre("main.toml", "a.toml", "b.toml"));
}

TEST_F(Files, IncludeDirMustNameADirectory) {
  // The path with the NUL must be refused: a C call would stop at that byte and open conf.d, which
  // exists. A relative path starts at the directory of the main file.
  const std::pair<const char*, std::string> cases[] = {
      {"5", "must be a string"},
      {"''", "must not be empty"},
      {"'main.toml'", path("main.toml") + " is not a directory"},
      {"'/nowhere'", "cannot read directory /nowhere: No such file or directory (os error 2)"},
      {R"("conf.d\u0000x")", "cannot read directory "},
  };
  for (const auto& [value, message] : cases) {
    EXPECT_THAT(problems(load(std::string("include_dir = ") + value)),
                ElementsAre(StartsWith("include_dir: " + message)));
  }
}

TEST_F(Files, StoreSettingsIgnoreTheModeAndEveryOtherKey) {
  const std::string main = dir.write("main.toml", "bogus = 1\ninclude_dir = 5\nstore.path = 'x.mdb'");
  ASSERT_EQ(::chmod(main.c_str(), 0666), 0);
  // The unknown key, the wrong type of include_dir and the 0666 mode go unreported here, yet keys
  // inside [store] are still checked.
  EXPECT_EQ(read_store_settings(main).value().path, "x.mdb");
  EXPECT_THAT(problem_lines(read_store_settings(dir.write("bad.toml", "store.x = 1")).error()),
              ElementsAre("store.x: unknown key"));
}

}  // namespace
}  // namespace glanth
