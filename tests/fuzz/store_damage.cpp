// A store file as it may be found at start: the daemon must come up, moving it aside if it is damaged, and
// then commit and read what it keeps.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "base/fd.h"
#include "daemon/store/saved_history.h"
#include "daemon/store/state_store.h"
#include "runtime/deadline.h"
#include "runtime/loop.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {
namespace {

constexpr std::array kFiles = {"state.mdb", "state.mdb-lock", "state.mdb.writer", "state.mdb.corrupt"};

const std::string& directory() {
  static const std::string made = [] {
    std::string pattern = "/tmp/glanth-fuzz-store-XXXXXX";
    require(::mkdtemp(pattern.data()) != nullptr);
    std::atexit([] {
      for (const char* file : kFiles) ::unlink((directory() + "/" + file).c_str());
      ::rmdir(directory().c_str());
    });
    return pattern;
  }();
  return made;
}

void write_store_file(const std::string& path, std::string_view contents) {
  const Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  require(file &&
          ::write(file.get(), contents.data(), contents.size()) == static_cast<ssize_t>(contents.size()));
}

StoreBatch some_records() {
  StoreBatch batch;
  for (int i = 0; i < 8; ++i) {
    batch.write(fmt::format("svc/{}", i), std::string(i % 4 == 0 ? 6000 : 300, 'r'));
    batch.write(fmt::format("hist/{}", i), R"({"backends":{}})");
  }
  return batch;
}

}  // namespace

void fuzz(std::string_view input) {
  const StoreConfig config{.path = directory() + "/state.mdb", .map_size = uint64_t{4} << 20};
  for (const char* suffix : {"-lock", ".corrupt"}) ::unlink((config.path + suffix).c_str());
  write_store_file(config.path, input);

  auto opened = open_store(config);
  if (!opened) return;  // Not damage, such as a file of another version of LMDB: it is left as it is.
  const auto store = std::make_shared<StateStore>(*std::move(opened));
  std::ignore = Loop().run(read_saved_history(store, never));
  for (int i = 0; i < 2; ++i) {
    const auto committed = store->commit(some_records());
    require(committed.has_value() || committed.error().code == MDB_MAP_FULL);
  }
  require(store->check_reader_slots().has_value());
}

}  // namespace glanth
