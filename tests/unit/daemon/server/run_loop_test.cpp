#include "daemon/server/run_loop.h"

#include <gmock/gmock.h>

#include <stdexcept>

#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

// No key of the store can be this long, so the writer has a failed commit to log, and that is made to throw.
constexpr size_t kUnstorableNameSize = 1000;

TEST(RunLoop, ExitsWithStatus70AndWithoutAShutdownWhenTheWriterFails) {
  std::vector<std::string> messages;
  set_log_level(LogLevel::Info);
  divert_log([&messages](const LogEvent& event) {
    if (event.target == "glanth_daemon::writer") throw std::runtime_error("broken");
    messages.emplace_back(event.message);
  });

  Loop loop;
  const TempDir folder;
  const Config config{.store = {.path = folder.path("state.mdb")},
                      .services = {{.name = std::string(kUnstorableNameSize, 'a')}}};
  PluginSet plugins;
  ServerSignals signals = ServerSignals::install().value();
  EXPECT_EQ(loop.run(RunLoop("glanth.toml", config, {}, plugins, signals, {}).run()), 70);

  divert_log({});
  EXPECT_THAT(messages,
              testing::ElementsAre(testing::StartsWith("glanth started"), "state writer panicked; exiting"));
}

}  // namespace
}  // namespace glanth
