#include "check/file_looks.h"

#include <gmock/gmock.h>

#include <mutex>
#include <set>
#include <thread>

#include "runtime/thread_start.h"

namespace glanth {
namespace {

std::mutex lookers_mutex;
std::set<std::thread::id> lookers;

FileVerdict look_on_a_recorded_thread(const std::string& /*path*/, ReadLimit /*read_by*/) {
  const std::scoped_lock lock(lookers_mutex);
  lookers.insert(std::this_thread::get_id());
  return {};
}

// The threads that looked at three files, and whether every file got its verdict.
std::pair<std::set<std::thread::id>, bool> look_at_three() {
  {
    const std::scoped_lock lock(lookers_mutex);
    lookers.clear();
  }
  std::vector<FileLook> looks;
  for (const char* key : {"ca_file", "cert_file", "key_file"}) {
    looks.push_back({.key = key, .path = "/etc/hosts", .validate = look_on_a_recorded_thread});
  }
  const FileVerdicts verdicts = look_at_files(looks, 1s);
  const std::scoped_lock lock(lookers_mutex);
  return {lookers, verdicts.size() == looks.size()};
}

// The looks run at once, each on a thread of its own but the last. Refused those threads, as at the system's
// limit, they run one after another on the thread that asked.
TEST(FileLooks, LookOnTheirOwnThreadsOrOnTheCallersWhenThreadsAreRefused) {
  const auto [given, all_judged] = look_at_three();
  EXPECT_TRUE(all_judged);
  EXPECT_EQ(given.size(), 3U);

  refuse_threads_in_tests(true);
  const auto [refused, all_judged_refused] = look_at_three();
  const size_t asked = thread_starts_refused_in_tests();
  refuse_threads_in_tests(false);
  EXPECT_TRUE(all_judged_refused);
  EXPECT_THAT(refused, testing::ElementsAre(std::this_thread::get_id()));
  EXPECT_EQ(asked, 2U);
}

}  // namespace
}  // namespace glanth
