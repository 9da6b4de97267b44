/*
 * Passes lists of config changes to log_audit_events and compares the captured log with the exact
 * text, both the sentence and the fields after it. The lines must come in the order of the
 * changes.
 */
#include "daemon/server/audit.h"

#include <gmock/gmock.h>

#include "tests/unit/support/captured_log.h"

namespace glanth {
namespace {

using testing::ElementsAre;

TEST(Audit, ReportsChangesOfThePeerGroup) {
  CapturedLog log;
  const std::vector<ConfigChange> changes{
      PeerMemberRemoved{*SocketAddress::parse("192.0.2.1:7")},
      PeerMemberAdded{*SocketAddress::parse("[2001:db8::1]:7")},
      PeersChanged{{"previous_secret_file", "-", "/old"}, "next_start"},
  };
  log_audit_events(changes);
  EXPECT_THAT(
      log.take(),
      ElementsAre("INFO glanth_daemon::audit: reload: peer 192.0.2.1:7 removed "
                  "change=peer_member_removed peer=192.0.2.1:7",
                  "INFO glanth_daemon::audit: reload: peer [2001:db8::1]:7 added "
                  "change=peer_member_added peer=[2001:db8::1]:7",
                  "INFO glanth_daemon::audit: reload: [peers] previous_secret_file was -, now /old "
                  "change=peers_changed field=previous_secret_file from=- to=/old applies=next_start"));
}

TEST(Audit, OnlyCountsTheChangesAfterTheFiftieth) {
  CapturedLog log;
  std::vector<ConfigChange> changes(50, ServiceAdded{"web", 1});
  log_audit_events(changes);
  // These 50 lines serve as the expected start of the second log, since take empties the capture
  // and the next call writes them all again.
  auto expected = log.take();
  EXPECT_EQ(expected.size(), 50);

  // As the 51st change it gets no line of its own, so its name db does not appear; it only makes
  // the count 1.
  changes.emplace_back(ServiceRemoved{"db", 1});
  log_audit_events(changes);
  expected.emplace_back("INFO glanth_daemon::audit: reload: and 1 more changes change=more omitted=1");
  EXPECT_EQ(log.take(), expected);
}

}  // namespace
}  // namespace glanth
