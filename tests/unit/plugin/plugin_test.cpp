#include <gmock/gmock.h>

#include "plugin/answers.h"
#include "plugin/runner.h"
#include "runtime/loop.h"

namespace glanth {
namespace {

using testing::StartsWith;

TEST(Messages, ACheckRequestHasItsKeysInAFixedOrder) {
  const Table options{{"z", DateTime{"1979-05-27"}}, {"a", 1.0}};
  EXPECT_EQ(encode_request(Request::Check{UINT64_MAX, "web", {"::1", 80}, options, 900}),
            R"({"type":"check","id":18446744073709551615,"service":"web","target":{"ip":"::1","port":80},)"
            R"("options":{"a":1.0,"z":"1979-05-27"},"timeout_ms":900})");
}

TEST(Messages, AnAnswerWithAnOddResultStillHasItsId) {
  const auto answer =
      std::get<Response::Check>(decode_response(R"({"id":3,"reason":null,"type":"check"})").value());
  EXPECT_EQ(answer.id, 3);
  EXPECT_TRUE(answer.result.is_null());
}

TEST(Messages, NamesWhatIsWrongWithALine) {
  for (const auto& [line, error] : std::initializer_list<std::pair<const char*, const char*>>{
           {R"(5)", "invalid type: integer `5`, expected internally tagged enum Response"},
           {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
           {R"({"type":"Hello"})", "unknown variant `Hello`, expected one of `hello`, `validate`, `check`"},
           {R"({"type":"check","type":"check"})", "duplicate field `type`"},
           {R"({"type":"check","id":1,"reason":5})", "invalid type: integer `5`, expected a string"},
           {R"({"type":"validate","id":1,"errors":[{}]})", "missing field `key`"},
       }) {
    EXPECT_THAT(decode_response(line).error(), StartsWith(std::string(error) + " at line 1 column "));
  }
}

TEST(Answers, AValidateAnswerLosesErrorsUntilItsLineFits) {
  // Each of these takes six bytes a character.
  const std::string escaped(512, '\x01');
  EXPECT_EQ(validate_answer(1, OptionErrors(12, {escaped, escaped})).errors.size(), 7);
}

Task<CheckResult<>> throwing_check(Probe, Table) {
  co_await yield();
  throw std::runtime_error("broken");
}

TEST(Runner, AnExceptionIsAnErrorOfThatCheck) {
  const Plugin plugin{.check = throwing_check};
  EXPECT_EQ(encode_response(Loop().run(run_check_task(plugin, {.id = 4, .timeout_ms = 60'000}, IpAddress()))),
            R"({"type":"check","id":4,"result":"error","reason":"check panicked: broken"})");
}

}  // namespace
}  // namespace glanth
