/*
 * Exercises the plugin side of the line protocol: how messages are written and read, how a check
 * is run, and how a server keeps slow work apart. Most tests call one function on fixed input. The
 * last puts a PluginServer on its own thread between two pipes, fills it with validations that
 * block on `hold`, and expects a check sent after them to be answered first.
 */
#include <gmock/gmock.h>
#include <poll.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/fd.h"
#include "plugin/answers.h"
#include "plugin/line_reader.h"
#include "plugin/runner.h"
#include "plugin/server.h"
#include "runtime/blocking_pool.h"
#include "runtime/loop.h"

namespace glanth {
namespace {

using testing::StartsWith;

TEST(Messages, ACheckRequestHasItsKeysInAFixedOrder) {
  // The options are written in key order, a before z, whatever order they were given in, and 1.0
  // keeps its fraction.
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
  // A key and a message of 512 characters take 2 x 512 x 6 = 6144 bytes, so twelve errors take
  // 73,728; five of them are dropped.
  EXPECT_EQ(validate_answer(1, OptionErrors(12, {escaped, escaped})).errors.size(), 7);
}

Task<CheckResult<>> throwing_check(Probe, Table) {
  // The yield makes the throw come after the check was suspended and resumed, not in its first
  // run.
  co_await yield();
  throw std::runtime_error("broken");
}

TEST(Runner, AnExceptionIsAnErrorOfThatCheck) {
  const Plugin plugin{.check = throwing_check};
  EXPECT_EQ(encode_response(Loop().run(run_check_task(plugin, {.id = 4, .timeout_ms = 60'000}, IpAddress()))),
            R"({"type":"check","id":4,"result":"error","reason":"check panicked: broken"})");
}

// Validations that wait, as for files on a mount that hangs, until the test lets them go.
struct Hold {
  std::mutex mutex;
  std::condition_variable let_go;
  bool held = true;

  void release() {
    // Without the lock a validation could read held as true, miss the notification and then wait
    // for good.
    const std::scoped_lock lock(mutex);
    held = false;
    let_go.notify_all();
  }
} hold;

OptionErrors held_validation(const Table&) {
  std::unique_lock lock(hold.mutex);
  hold.let_go.wait(lock, [] { return !hold.held; });
  return {};
}

// As a login's key derivation does.
Task<CheckResult<>> deriving_check(Probe, Table) {
  // This needs a thread for blocking work, so the check would hang here if the validations had
  // used them all up.
  co_return co_await run_blocking([] { return CheckResult<>(); });
}

bool readable_within(int fd, std::chrono::milliseconds patience) {
  pollfd polled{.fd = fd, .events = POLLIN};
  return ::poll(&polled, 1, static_cast<int>(patience.count())) == 1;
}

TEST(Server, ValidationsThatWaitHoldUpNoCheck) {
  const Plugin plugin{.name = "held", .validate = held_validation, .check = deriving_check, .most_loops = 1};
  auto requests = make_pipe().value();
  auto answers = make_pipe().value();
  // Declared after the plugin and the pipes, so the thread is joined before they are destroyed.
  std::jthread serving(
      [&plugin, input = std::move(requests.read_end), output = std::move(answers.write_end)] {
        PluginServer server(plugin, output.get());
        EXPECT_TRUE(server.serve(input.get()));
      });

  // As many as the daemon asks at once, each holding a thread of its own until released.
  std::string lines;
  for (uint64_t id = 1; id <= 128; ++id) lines += encode_request(Request::Validate{.id = id}) + '\n';
  lines += encode_request(Request::Check{.id = 200, .target = {"127.0.0.1", 1}, .timeout_ms = 60'000}) + '\n';
  ASSERT_TRUE(write_all(requests.write_end.get(), lines));

  // No validation can end before the release, so what becomes readable here is not an answer to
  // one. The minute only bounds a failure.
  const bool answered = readable_within(answers.read_end.get(), 60s);
  // The release and the closing of the pipe come before the assertion: a failed ASSERT returns,
  // and the jthread's destructor would wait for a server still held by its validations or its open
  // input.
  hold.release();
  requests.write_end = Fd();
  ASSERT_TRUE(answered);
  LineReader read(answers.read_end.get());
  EXPECT_EQ(read.next().value(), R"({"type":"check","id":200,"result":"up"})");
  for (uint64_t id = 1; id <= 128; ++id) {
    EXPECT_EQ(read.next().value(), encode_response(Response::Validate{.id = id}));
  }
}

}  // namespace
}  // namespace glanth
