// What joins the configuration, the check tasks and the checks: a kind turns a service's options into a
// checker, and the checker runs the checks of that service.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/address.h"
#include "base/check_error.h"
#include "base/clock.h"
#include "base/file.h"
#include "base/options.h"
#include "runtime/file_look.h"
#include "runtime/task.h"

namespace glanth {

struct CheckRequest {
  SocketAddress target;
  std::string_view service;  // Must outlive the check.
  Duration timeout;
};

// Up, or the class (Down or Error) and the reason of the failure.
using CheckOutcome = CheckResult<>;

// Shared by the check tasks of one service, on any of the check loops; one target is always checked on the
// same loop. It must outlive its checks, and any thread may destroy it.
class Checker {
 public:
  virtual ~Checker() = default;

  // Makes current what the checks read from files, before the check's time starts, so that `check_once`
  // finds them without a wait. A read that has not ended by `read_by` fails, naming its file; parsing a
  // changed file counts against neither the time-out nor the latency.
  virtual Task<CheckOutcome> prepare(ReadLimit /*read_by*/) { co_return CheckOutcome(); }

  // Has no time limit of its own: `run_check` cancels it.
  virtual Task<CheckOutcome> check_once(CheckRequest request) = 0;

  virtual CheckOutcome timeout_outcome() const { return fail_down("timeout"); }

  // What one check costs the loop that makes it, in checks that only connect: the check loops are sized and
  // filled by it.
  virtual double loop_cost() const { return 1; }

  // Drops what is kept for a backend whose checks have stopped. Any thread may call it.
  virtual void forget_backend(const SocketAddress& /*target*/) {}
};

using SharedChecker = std::shared_ptr<Checker>;

// A TLS handshake's key exchange and certificate checks, against a bare connection: a millisecond or more
// where OpenSSL's configuration offers P-384 first.
inline constexpr double kTlsHandshakeLoopCost = 100;

struct TimedOutcome {
  CheckOutcome outcome;  // Its reason is safe to display, and capped.
  Duration latency;
};

// One whole check: prepared, then timed and held to the request's time-out.
Task<TimedOutcome> run_check(Checker& checker, CheckRequest request);

class CheckerKind {
 public:
  virtual ~CheckerKind() = default;

  // Stands for the kind in a service's check definition: when it changes, the service's checks start anew.
  virtual std::string identity() const = 0;

  // May read files and wait for a plugin, so it must not be called on a loop.
  virtual Result<SharedChecker, OptionErrors> from_options(const Table& options) const = 0;

  // Begins, with no wait, the looks at files that `from_options` waits for, so that a load's files cost it
  // about the slowest of them rather than their sum, whether they hang or answer slowly. `from_options` takes
  // what they found for as long as the looks are held. A plugin looks at its own.
  virtual HeldLooks start_looks(const Table& /*options*/) const { return {}; }
};

// By the name that a service's `check` key gives.
using KindMap = std::map<std::string, std::shared_ptr<const CheckerKind>, std::less<>>;

}  // namespace glanth
