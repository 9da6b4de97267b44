/*
 * Asks a plugin about many services ahead of time and keeps the answers until the validating
 * thread takes them. The constructor files each request under its encoded text and posts one task
 * to the plugin's loop, which sends them through a window of limited size. `take` hands out a
 * request, whose `wait` blocks its thread until `settle` brings the answer from the loop. Either
 * side may find the other gone: a waiter that gives up ends the request, and whatever is never
 * taken is abandoned.
 */
#include "daemon/plugin/validations.h"

#include "runtime/job.h"
#include "runtime/race.h"

namespace glanth {
namespace {

// A plugin's request queue is shared with the checks of its services, which must not find it full because
// a load has many services.
constexpr size_t kMostInFlight = 128;

// Belongs to the plugin's loop.
struct Window {
  // A plain number, as it is changed on one loop only.
  size_t in_flight = 0;
  Wakeup freed;
};

// Gives its place in the window back whether it was answered, timed out or was never sent;
// otherwise `ask_all` would wait for room for good.
Task<> ask(std::shared_ptr<PluginHost> host, Table options, std::shared_ptr<AskedValidation> into,
           std::shared_ptr<Window> window) {
  if (into->is_wanted()) {
    auto first = co_await race(
        host->link.ask(Request::Validate{.options = std::move(options)}, kValidationTime, &into->unwanted()),
        into->timed_out());
    // If the waiter has timed out there is nobody to settle for, and the answer is dropped.
    if (first.index() == 0) into->settle(std::get<0>(std::move(first)));
  }
  --window->in_flight;
  window->freed.notify();
}

using Asks = std::vector<std::pair<Table, std::shared_ptr<AskedValidation>>>;

std::string request_for(const Table& options) {
  return encode_request(Request::Validate{.options = options});
}

// With 200 validations, 128 go out and the next waits for a free place.
Task<> ask_all(std::shared_ptr<PluginHost> host, Asks asks) {
  const auto window = std::make_shared<Window>();
  for (auto& [options, into] : asks) {
    while (window->in_flight == kMostInFlight && into->is_wanted()) co_await window->freed.wait();
    // One given up while it waited for room takes no place, and the loop goes on to the next.
    if (!into->is_wanted()) continue;
    ++window->in_flight;
    detach(ask(host, std::move(options), std::move(into), window));
  }
}

}  // namespace

std::vector<Table> options_to_validate(const Table& root, std::string_view plugin) {
  std::vector<Table> options;
  const Value* services = find(root, "services");
  if (!services || !services->as<Table>()) return options;
  for (const auto& [name, value] : *services->as<Table>()) {
    const Table* service = value.as<Table>();
    const Value* check = service ? find(*service, "check") : nullptr;
    if (!check || !check->as<std::string>() || *check->as<std::string>() != plugin) continue;
    const Value* given = find(*service, "check_options");
    // A service without options, or with something other than a table there, is asked about with
    // an empty table.
    options.push_back(given && given->as<Table>() ? *given->as<Table>() : Table());
  }
  return options;
}

std::optional<PluginLink::Answer> AskedValidation::wait() {
  std::unique_lock lock(mutex_);
  if (settled_.wait_for(lock, kValidationTime, [this] { return answer_.has_value(); })) return answer_;
  // Cleared before the wake-up: a request not yet sent is then skipped, and one under way loses
  // its race.
  wanted_ = false;
  timed_out_.notify();
  return std::nullopt;
}

void AskedValidation::abandon() {
  wanted_ = false;
  unwanted_.notify();
}

void AskedValidation::settle(PluginLink::Answer answer) {
  {
    const std::scoped_lock lock(mutex_);
    answer_ = std::move(answer);
  }
  settled_.notify_all();
}

PluginValidations::PluginValidations(const std::shared_ptr<PluginHost>& host, const LoopHandle& loop,
                                     std::vector<Table> options) {
  Asks asks;
  for (Table& each : options) {
    auto asked = std::make_shared<AskedValidation>();
    // The text is made before the options are moved into `asks`.
    sent_.emplace(request_for(each), asked);
    asks.emplace_back(std::move(each), std::move(asked));
  }
  if (asks.empty()) return;
  loop.post([task = ask_all(host, std::move(asks))]() mutable { detach(std::move(task)); });
}

PluginValidations::~PluginValidations() {
  for (const auto& [request, asked] : sent_) asked->abandon();
}

// Services with the same options each get a validation of their own: of two sent alike, the first
// call takes the earlier, the second the later, and a third gets null.
std::shared_ptr<AskedValidation> PluginValidations::take(const Table& options) {
  const std::scoped_lock lock(mutex_);
  const std::string request = request_for(options);
  // The first of those alike, where `find` may give any.
  const auto sent = sent_.lower_bound(request);
  // `lower_bound` gives the next greater request when there is no equal one.
  if (sent == sent_.end() || sent->first != request) return nullptr;
  auto asked = std::move(sent->second);
  sent_.erase(sent);
  return asked;
}

}  // namespace glanth
