#include "daemon/peers/secret_reader.h"

#include "daemon/peers/log.h"
#include "daemon/peers/moment.h"
#include "daemon/peers/secret_watch.h"
#include "runtime/blocking_pool.h"
#include "runtime/deadline.h"

namespace glanth {
namespace {

// A watch misses some changes, such as those that another host makes on a network file system.
constexpr Duration kPauseWithWatch = 30s;
constexpr Duration kPauseWithoutWatch = 1s;
constexpr Duration kMinPause = 100ms;

constexpr Duration kSlowRead = 5s;

}  // namespace

void SecretReader::follow(const std::string& path) {
  if (path_ == path) return;
  path_ = path;
  job_ = Job(run());
}

Task<> SecretReader::run() {
  const SecretWatch watch(path_);
  while (true) {
    const Instant started = monotonic_now();
    const auto refreshed = co_await catch_exceptions(refresh_peer_secret());
    if (!refreshed) warn(fmt::format("cannot read the secret file: {}", refreshed.error()));
    co_await with_deadline(started + (watch.is_working() ? kPauseWithWatch : kPauseWithoutWatch),
                           watch.changed());
    co_await sleep_until(started + kMinPause);
  }
}

Task<> SecretReader::refresh_peer_secret() {
  const Job slow_read(warn_of_slow_read(monotonic_now()));
  Result<SecretBytes> bytes = co_await run_blocking([read = read_, path = path_] { return read(path); });
  if (!bytes) {
    warn(bytes.error());
  } else {
    rotate_peer_secret(*std::move(bytes));
  }
}

Task<> SecretReader::warn_of_slow_read(Instant started) {
  co_await sleep_until(started + kSlowRead);
  while (true) {
    const auto waited = std::chrono::floor<std::chrono::seconds>(monotonic_now() - started);
    warn(fmt::format("the read has not finished after {}s", waited.count()));
    co_await sleep_for(kPauseWithoutWatch);
  }
}

void SecretReader::rotate_peer_secret(SecretBytes bytes) {
  if (bytes.view() == secrets_.current().bytes()) return;
  const Moment now = Moment::now();
  const RotationRecord::Change change{secrets_.current().fingerprint(), now.unix_seconds()};
  secrets_.rotate(PeerSecret(std::move(bytes)), now.monotonic);
  record_.save_in_background({secrets_.current().fingerprint(), change});
  kPeerTaskLog.info({{"change", "peers_secret_rotated"}, {"secret_file", path_.native()}},
                    "peer secret changed; messages are signed with the previous one for {}s more and it is "
                    "accepted for {}s",
                    kSignWithPreviousFor.count(), kAcceptReplacedFor.count());
}

void SecretReader::warn(std::string_view problem) {
  if (!warning_.admit(monotonic_now())) return;
  kPeerTaskLog.warn("peers.secret_file: {}; keeping the last valid secret", problem);
}

}  // namespace glanth
