/*
 * Builds a small tree of directories and links and checks which steps `lookup_steps` reports for
 * paths through it. `steps_inside` drops the steps above the tree, which depend on the machine,
 * and turns the rest, or the error, into short texts. In these cases a directory is listed once, a
 * link only if it lies in the sticky directory, and the file at the end not at all.
 */
#include "base/path_lookup.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

using ::testing::ElementsAreArray;

// The steps inside the directory, as "directory NAME" or "link NAME" relative to it, "." for itself.
std::vector<std::string> steps_inside(const std::string& root, const std::string& path) {
  const auto steps = lookup_steps(path);
  if (!steps) return {steps.error().to_string()};
  std::vector<std::string> inside;
  for (const LookupStep& step : *steps) {
    if (!step.path.starts_with(root)) continue;
    const std::string name = step.path == root ? "." : step.path.substr(root.size() + 1);
    inside.push_back(fmt::format("{} {}", step.kind == LookupStep::Kind::Link ? "link" : "directory", name));
  }
  return inside;
}

TEST(PathLookup, FollowsTheNamesAsTheSystemDoes) {
  const TempDir dir;
  // The temporary directory may itself be reached through a link. The steps carry resolved paths,
  // so an unresolved root would not match as their prefix.
  const std::string root = std::filesystem::canonical(dir.path("")).string();
  // The umask can take bits from the mode given to mkdir, so the sticky directory gets its mode
  // again from chmod.
  for (const char* folder : {"a", "b", "sticky", "sticky/c"})
    ::mkdir(fmt::format("{}/{}", root, folder).c_str(), 0755);
  ::chmod((root + "/sticky").c_str(), 01777);
  dir.write("a/prog", "");
  for (const auto& [link, target] : std::initializer_list<std::pair<const char*, std::string>>{
           {"rel", "a/prog"},
           {"b/back", "../a"},
           {"abs", root + "/a"},
           {"loop", "loop2"},
           {"loop2", "./loop"},
           {"sticky/prog", "../a/prog"},
           {"dangling", "a/none"},
       }) {
    ::symlink(target.c_str(), fmt::format("{}/{}", root, link).c_str());
  }
  // In `b/back/prog` the link text `../a` leads from `b` through the root again, which is not
  // repeated, and on to `a`. `a/prog/../prog` fails because `prog` is a file, and `..` cannot be
  // looked up in it.
  for (const auto& [path, steps] : std::initializer_list<std::pair<std::string, std::vector<std::string>>>{
           {"a/prog", {"directory .", "directory a"}},
           {"rel", {"directory .", "directory a"}},
           {"b/back/prog", {"directory .", "directory b", "directory a"}},
           {"abs//./prog", {"directory .", "directory a"}},
           // The name `..` is looked up in the directory that it leaves, which may not be one.
           {"sticky/c/../../a/prog",
            {"directory .", "directory sticky", "directory sticky/c", "directory a"}},
           {"a/prog/../prog", {"Not a directory (os error 20)"}},
           {"sticky/prog", {"directory .", "directory sticky", "link sticky/prog", "directory a"}},
           {"loop", {"Too many levels of symbolic links (os error 40)"}},
           {"dangling", {"No such file or directory (os error 2)"}},
           {"none/prog", {"No such file or directory (os error 2)"}},
       }) {
    EXPECT_THAT(steps_inside(root, root + "/" + path), ElementsAreArray(steps)) << path;
  }
  // A relative path is refused, even one that would exist under the root.
  EXPECT_THAT(steps_inside(root, "a/prog"), ElementsAreArray({"Invalid argument (os error 22)"}));
}

TEST(PathLookup, GivesEachDirectoryOnceAndTheStatusOfTheLinkItself) {
  const TempDir dir;
  const std::string root = std::filesystem::canonical(dir.path("")).string();
  ::mkdir((root + "/sticky").c_str(), 01777);
  ::chmod((root + "/sticky").c_str(), 01777);
  ::symlink("..", (root + "/sticky/up").c_str());
  // Each `up` leads back to the root, so the walk enters the root and `sticky` three times and
  // follows the link twice.
  const auto steps = lookup_steps(root + "/sticky/up/sticky/up/sticky");
  ASSERT_TRUE(steps) << steps.error().to_string();
  EXPECT_THAT(steps_inside(root, root + "/sticky/up/sticky/up/sticky"),
              ElementsAreArray({"directory .", "directory sticky", "link sticky/up"}));
  // The link leads to a directory, so a status taken through it would not say S_ISLNK.
  EXPECT_TRUE(S_ISLNK(steps->back().status.st_mode));
}

}  // namespace
}  // namespace glanth
