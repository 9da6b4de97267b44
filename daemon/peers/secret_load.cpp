#include "daemon/peers/secret_load.h"

#include "base/file.h"
#include "daemon/config/secret_file.h"
#include "daemon/peers/log.h"

namespace glanth {
namespace {

Result<PeerSecret> read_secret(std::string_view key, const std::string& path) {
  auto bytes = check_secret_file(path);
  if (!bytes) return fail("peers.{}: {}", key, bytes.error());
  return PeerSecret(*std::move(bytes));
}

Result<uint64_t> modification_time(const std::string& path) {
  const auto status = file_status(path);
  if (status) return saturating_cast<uint64_t>(status->st_mtime);
  return fail("peers.secret_file: cannot read the modification time of {}: {}", path, status.error());
}

// A secret that changed while the daemon was stopped did so when its file was modified.
RotationRecord updated(const std::optional<RotationRecord>& saved, std::string current,
                       uint64_t modified_at) {
  if (!saved) return {std::move(current)};
  if (saved->current == current) return *saved;
  return {std::move(current), RotationRecord::Change{saved->current, modified_at}};
}

// A forgotten `previous_secret_file` must not bring an old secret back to life at every start.
std::optional<ReplacedSecret> resume_rotation(PeerSecret previous, const RotationRecord& record, Moment now) {
  const auto& change = record.last_change;
  if (change && change->replaced == previous.fingerprint()) {
    const std::chrono::seconds age(saturating_sub(now.unix_seconds(), change->changed_at));
    if (age < kAcceptReplacedFor) {
      kPeerTaskLog.info(
          "peer secret changed {}s ago; messages are signed with the previous secret (previous_secret_file) "
          "until {}s and it is accepted until {}s after that change",
          age.count(), kSignWithPreviousFor.count(), kAcceptReplacedFor.count());
      return ReplacedSecret{std::move(previous), now.monotonic - age};
    }
  }
  kPeerTaskLog.info(
      "peers.previous_secret_file is ignored: it is not the secret this daemon replaced less than {}s ago",
      kAcceptReplacedFor.count());
  return std::nullopt;
}

}  // namespace

Result<LoadedSecrets> load_peer_secrets(const PeersConfig& config, const std::string& record_path,
                                        Moment now) {
  TRY_ASSIGN(PeerSecret current, read_secret("secret_file", config.secret_file));
  std::optional<PeerSecret> previous;
  if (config.previous_secret_file) {
    TRY_ASSIGN(previous, read_secret("previous_secret_file", *config.previous_secret_file));
  }
  TRY_ASSIGN(const uint64_t modified_at, modification_time(config.secret_file));
  const std::optional<RotationRecord> saved = read_rotation_record(record_path);
  const RotationRecord record = updated(saved, current.fingerprint(), modified_at);

  std::optional<ReplacedSecret> replaced;
  if (previous && previous->bytes() != current.bytes()) {
    if (saved) {
      replaced = resume_rotation(*std::move(previous), record, now);
    } else {
      kPeerTaskLog.info(
          "peers.previous_secret_file is ignored: there is no record of the secrets this daemon used ({}), "
          "as at the first start of this version; it is used from the next change on",
          record_path);
    }
  }
  LoadedSecrets loaded{PeerSecrets(std::move(current), std::move(replaced))};
  if (saved != record) loaded.unsaved_record = record;
  return loaded;
}

}  // namespace glanth
