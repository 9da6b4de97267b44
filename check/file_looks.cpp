#include "check/file_looks.h"

#include <thread>

#include "runtime/thread_start.h"

namespace glanth {

FileVerdicts look_at_files(const std::vector<FileLook>& looks, Duration allowed) {
  const ReadLimit limit{from_now(allowed), allowed};
  std::vector<std::optional<FileVerdict>> verdicts(looks.size());
  {
    std::vector<std::jthread> lookers;
    for (size_t i = 0; i < looks.size(); ++i) {
      const auto look = [&, i] { verdicts[i] = looks[i].validate(looks[i].path, limit); };
      // The last look is this thread's own, as is one that the system has no thread for.
      if (i + 1 == looks.size()) {
        look();
        continue;
      }
      if (auto looker = start_thread("a look at a file", look)) {
        lookers.push_back(*std::move(looker));
      } else {
        look();
      }
    }
  }
  FileVerdicts judged;
  for (size_t i = 0; i < looks.size(); ++i) judged.emplace(looks[i].key, *std::move(verdicts[i]));
  return judged;
}

}  // namespace glanth
