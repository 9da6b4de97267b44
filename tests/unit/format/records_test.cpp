/*
 * Decodes service and history records from JSON and compares what to_json writes for them with
 * exact text, so key order, spacing and number forms are all fixed. Refused input comes back as an
 * error text, which the tests compare in part or whole.
 */
#include "format/records.h"

#include <gmock/gmock.h>

namespace glanth {
namespace {

using testing::HasSubstr;

// Doubled braces are how fmt writes a single one. The given members come after a name, so a case
// can repeat `name` to get the duplicate error.
std::string service_with(std::string_view members) {
  return fmt::format(R"({{"name":"web","on_all_down":"open","all_down":false,{}}})", members);
}

std::string backend_with(std::string_view members) {
  return service_with(fmt::format(R"("backends":[{{"id":"a","ip":"b",{}}}])", members));
}

TEST(ServiceRecord, IsWrittenBackByteForByte) {
  // The second backend shows what is left out rather than written as null or false: checked_state
  // and drain. An empty pool stays `[]`.
  const std::string_view text =
      R"({"name":"web","on_all_down":"closed","balance":"fastest","all_down":true,)"
      R"("slow_start_ms":18446744073709551615,"backends":[)"
      R"({"id":"[::1]:80","ip":"::1","port":80,"weight":5,"site":"ams","backup":true,"drain":true,)"
      R"("checked_state":"healthy","state":"unhealthy","checked_at":1,"reason":"a \"é\"\n","latency_us":2,)"
      R"("recovered_at":3},)"
      R"({"id":"10.0.0.1:0","ip":"10.0.0.1","port":0,"weight":0,"site":null,"backup":false,)"
      R"("state":"unknown","checked_at":null,"reason":null,"latency_us":null,"recovered_at":null}],"pool":[]})";
  EXPECT_EQ(to_json(decode_service_record(text).value()), text);
}

TEST(ServiceRecord, ToleratesAbsentKeysUnknownKeysAndUnknownWords) {
  const std::string_view old_form =
      R"( {"backends":[{"state":"Healthy","x":1,"x":[{}],"port":1,"ip":"b",)"
      R"("id":"a"}],"pool":null,"all_down":false,"on_all_down":"?","name":"n"} )";
  // An absent weight becomes 1 and an absent balance round-robin, while a null pool is dropped.
  // Words match by case, so `Healthy` is unrecognized; the unknown key `x` may even come twice.
  EXPECT_EQ(
      to_json(decode_service_record(old_form).value()),
      R"({"name":"n","on_all_down":"unknown","balance":"round-robin","all_down":false,"slow_start_ms":0,)"
      R"("backends":[{"id":"a","ip":"b","port":1,"weight":1,"site":null,"backup":false,)"
      R"("state":"unrecognized","checked_at":null,"reason":null,"latency_us":null,"recovered_at":null}]})");
  EXPECT_EQ(decode_service_record(service_with(R"("balance":"Sticky","backends":[])"))->balance,
            Balance::Unrecognized);
}

TEST(ServiceRecord, RefusesWhatTheRulesCannotUse) {
  // A null balance is refused though the key may be absent. 65536 is one past the largest u16, and
  // 80.0 is refused for its form although its value is whole.
  const std::pair<std::string, std::string_view> cases[] = {
      {R"({"on_all_down":"open","all_down":true})", "missing field `name`"},
      {service_with(R"("pool":[])"), "missing field `backends`"},
      {service_with(R"("backends":[],"name":"web")"), "duplicate field `name`"},
      {service_with(R"("backends":[],"balance":null)"), "invalid type: null"},
      {service_with(R"("backends":[],"slow_start_ms":-1)"), "invalid value"},
      {service_with(R"("backends":[])") + "x", "line 1"},
      {backend_with(R"("port":80)"), "missing field `state`"},
      {backend_with(R"("state":"healthy","port":65536)"), "expected u16"},
      {backend_with(R"("state":"healthy","port":80.0)"), "expected u16"},
  };
  for (const auto& [text, problem] : cases) {
    const auto record = decode_service_record(text);
    ASSERT_FALSE(record) << text;
    EXPECT_THAT(record.error(), HasSubstr(problem)) << text;
  }
}

TEST(ServiceHistory, SortsBackendsAndKeepsTheLaterOfARepeatedOne) {
  // The empty `b` comes first, so keeping the earlier one would lose the change at 7.
  const auto history = decode_service_history(
      R"({"backends":{"b":[],"a":[],"b":[{"to":"healthy","from":"unknown","at":7}]}})");
  EXPECT_EQ(to_json(history.value()),
            R"({"backends":{"a":[],"b":[{"at":7,"from":"unknown","to":"healthy","reason":null}]}})");
  EXPECT_EQ(decode_service_history(R"({"backends":{"a":[{"at":1}]}})").error(), "missing field `from`");
}

}  // namespace
}  // namespace glanth
