// The validations that one load asks of a plugin, sent together as the load begins: a plugin that takes its
// time over each, as over a file on a hung mount, then costs the load that time once rather than once for
// each service. They are made on the loop that runs the load, asked on the plugin's loop, and waited for on
// the thread that validates the configuration.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "daemon/plugin/host.h"
#include "runtime/loop.h"
#include "runtime/wakeup.h"

namespace glanth {

// How long a plugin has for one validation, counted from when the validation comes to it.
inline constexpr std::chrono::seconds kValidationTime = 5s;

// The check options of the services whose `check` names the plugin, in the order in which they are validated.
// A service that the validation reads otherwise is asked about on its own.
std::vector<Table> options_to_validate(const Table& root, std::string_view plugin);

class AskedValidation {
 public:
  // The answer, or nothing if there was none within `kValidationTime` of the call, which then gives the
  // request up: the plugin did not answer it in time.
  std::optional<PluginLink::Answer> wait();

  void settle(PluginLink::Answer answer);

  // For a validation that the load will not wait for, as one that ended before it came to the service: it is
  // not held against the plugin, and not sent if it has not been yet.
  void abandon();

  // On the plugin's loop. Once it is false, the validation is not to be sent.
  bool is_wanted() const { return wanted_; }
  Task<> timed_out() const { return timed_out_.wait(); }
  const Wakeup& unwanted() const { return unwanted_; }

 private:
  std::mutex mutex_;
  std::condition_variable settled_;
  std::optional<PluginLink::Answer> answer_;
  std::atomic<bool> wanted_ = true;
  Wakeup timed_out_;
  Wakeup unwanted_;
};

class PluginValidations {
 public:
  // Sends a validate for each of the options, in their order.
  PluginValidations(const std::shared_ptr<PluginHost>& host, const LoopHandle& loop,
                    std::vector<Table> options);
  PluginValidations(const PluginValidations&) = delete;
  PluginValidations& operator=(const PluginValidations&) = delete;

  // Abandons those that were not taken.
  ~PluginValidations();

  // The validation that was sent for these options and not yet taken, if there is one.
  std::shared_ptr<AskedValidation> take(const Table& options);

 private:
  std::mutex mutex_;
  // By the request as the plugin reads it, which is what its answer is to; requests alike in the order sent.
  std::multimap<std::string, std::shared_ptr<AskedValidation>> sent_;
};

}  // namespace glanth
