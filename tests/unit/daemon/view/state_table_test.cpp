/*
 * Checks how a StateTable hands services from a writer to its readers. install() replaces the
 * whole list, publish_service_row() replaces one row by its position in that list, and answer()
 * refreshes a reader before it looks a name up. The tests cover readiness, the rotation that
 * outlives rows and reloads, and readers on other threads.
 */
#include "daemon/view/state_table.h"

#include <gmock/gmock.h>

#include <thread>

namespace glanth {
namespace {

ServiceRecord service(std::string name, std::initializer_list<const char*> ips) {
  ServiceRecord record{.name = std::move(name)};
  for (const char* ip : ips) record.backends.push_back({.id = ip, .ip = ip, .state = HealthState::Healthy});
  return record;
}

void install(StateTable& table, std::initializer_list<ServiceRecord> records) {
  std::vector<PublishedService> services;
  for (const ServiceRecord& record : records) services.push_back({.record = record});
  table.replace_services(std::move(services), std::nullopt);
}

std::string answer(ViewReader& reader, std::string_view name) {
  if (!reader.refresh()) return "not ready";
  const ServiceRow* row = reader.find_service(name);
  // Moves the rotation on, so two calls in a row may differ.
  return row ? row->when_fresh.a.choose_dns_backend(*row->rotation, 0).value().to_string()
             : "no such service";
}

TEST(StateTable, IsReadyOnceServicesAreInstalledEvenIfThereAreNone) {
  const auto table = std::make_shared<StateTable>();
  ViewReader reader(table);
  EXPECT_EQ(answer(reader, "web"), "not ready");
  EXPECT_FALSE(table->copy_figures());
  install(*table, {});
  EXPECT_EQ(answer(reader, "web"), "no such service");
  EXPECT_TRUE(table->copy_figures());
}

TEST(StateTable, SharesOneRotationAmongReadersRowsAndReloads) {
  const auto table = std::make_shared<StateTable>();
  const ServiceRecord web = service("web", {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"});
  ViewReader one(table);
  ViewReader other(table);
  install(*table, {web});
  EXPECT_EQ(answer(one, "web"), "10.0.0.1");
  table->publish_service_row(0, web);
  EXPECT_EQ(answer(other, "web"), "10.0.0.2");
  // The reload moves web from position 0 to 1, yet its rotation goes on with the third address: it
  // follows the name, not the position.
  install(*table, {service("api", {"10.0.1.1"}), web});
  EXPECT_EQ(answer(one, "web"), "10.0.0.3");

  // Once a reload leaves the service out, its rotation is gone, and web starts again at the first
  // address.
  install(*table, {});
  install(*table, {web});
  EXPECT_EQ(answer(one, "web"), "10.0.0.1");
}

TEST(StateTable, ReadersFollowAWriterThatNeverPauses) {
  const auto table = std::make_shared<StateTable>();
  install(*table, {service("web", {"10.0.0.1"})});
  const auto read_until_last_change = [&] {
    ViewReader reader(table);
    // The empty string is the state before the first answer. "not ready" and "no such service"
    // would fail the check, so a reader must find web in whatever list it meets.
    for (std::string address; address != "10.0.0.3"; address = answer(reader, "web")) {
      EXPECT_THAT(address, testing::AnyOf("", "10.0.0.1", "10.0.0.2"));
      // Holds at any moment because web is last in every list installed here.
      EXPECT_EQ(table->copy_figures()->services.back().row->name, "web");
    }
  };
  const std::jthread readers[] = {std::jthread(read_until_last_change), std::jthread(read_until_last_change)};
  for (int i = 0; i < 500; ++i) {
    install(*table, {service("api", {"10.0.1.1"}), service("web", {"10.0.0.1"})});
    // Position 1 is web only in the two-service list just installed; in the list after it, web is
    // at 0.
    table->publish_service_row(1, service("web", {"10.0.0.2"}));
    install(*table, {service("web", {"10.0.0.1"})});
  }
  // Lets the readers finish. Their threads are joined when the array goes out of scope, so a
  // reader that missed this change would hang the test.
  table->publish_service_row(0, service("web", {"10.0.0.3"}));
}

TEST(NameIndex, KnowsAncestorsByWholeLabels) {
  const NameIndex names({"a.b.c"});
  for (const char* name : {"b.c", "c"}) EXPECT_TRUE(names.has_service_below(name)) << name;
  // The name itself is not below itself, and "bc" and ".c" match no whole labels.
  for (const char* name : {"a.b.c", "c.b", "bc", ".c"}) EXPECT_FALSE(names.has_service_below(name)) << name;
}

}  // namespace
}  // namespace glanth
