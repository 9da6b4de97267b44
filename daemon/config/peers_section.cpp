/*
 * Turns the [peers] table into a `PeersConfig` and checks its values against one another.
 * Encryption, the listen address, the members and the secret files are each read even when an
 * earlier one was refused, so their problems are reported together. The checks between listen and
 * members need both, and so come after them. `start_peers_looks` works from the raw table instead,
 * to begin looking at the secret files separately from the parsing.
 */
#include <algorithm>

#include "daemon/config/addresses.h"
#include "daemon/config/secret_file.h"
#include "daemon/config/sections.h"

namespace glanth {
namespace {

// The count includes this daemon, whose own address must be listed: two members mean one other
// peer.
constexpr size_t kMinMembers = 2;
constexpr size_t kMaxMembers = 64;

void read_encryption(const TableReader& section, PeersConfig& peers) {
  peers.encrypt = section.get_bool("encrypt").value_or(peers.encrypt);
  // Unless written, it is the opposite of `encrypt`: with encrypt = false plaintext is accepted.
  // The report below therefore needs an explicit false for both.
  peers.accept_plaintext = section.get_bool("accept_plaintext").value_or(!peers.encrypt);
  if (!peers.encrypt && !peers.accept_plaintext) {
    section.report("accept_plaintext",
                   "accept_plaintext = false needs encrypt = true: this daemon would send the plaintext "
                   "messages it refuses");
  }

  const Value* cipher = section.find("cipher");
  // The default cipher may be spelled out even with encryption off; only the other one is then
  // reported.
  if (!cipher || *cipher == "chacha20-poly1305") return;
  if (*cipher != "aes-256-gcm") {
    section.report("cipher", R"(cipher must be "chacha20-poly1305" or "aes-256-gcm")");
  } else if (!peers.encrypt) {
    section.report("cipher",
                   R"(cipher = "aes-256-gcm" needs encrypt = true: this daemon sends no encrypted messages)");
  } else {
    peers.cipher = PeerCipher::Aes256Gcm;
  }
}

std::optional<SocketAddress> get_listen(const TableReader& section) {
  section.require("listen", "missing: this daemon's peer address");
  const Value* value = section.find("listen");
  if (!value) return std::nullopt;
  const auto listen = section.read_address(*value, section.path_of("listen"), "listen address");
  if (listen && listen->ip.is_unspecified()) {
    section.report("listen", "listen must be a specific address, not 0.0.0.0 or ::");
  }
  // An unspecified address is returned despite the report, so that the members' address family can
  // still be checked against it.
  return listen;
}

std::vector<SocketAddress> get_members(const TableReader& section) {
  section.require("members", "missing: the addresses of every member");
  const Array* array = get_address_array(section, "members");
  if (!array) return {};
  auto members = read_addresses(section, "members", *array, "member");
  // Counts the entries as written, so a malformed one does not also cause a report about the
  // number of members.
  if (array->size() < kMinMembers || array->size() > kMaxMembers) {
    section.report("members", fmt::format("members must list {} to {} addresses", kMinMembers, kMaxMembers));
  }
  return members;
}

void check_listen_against_members(const TableReader& section, const PeersConfig& peers) {
  const Value* written = section.find("members");
  if (!written) return;
  // An unspecified address has been reported already and is not reported again for being absent
  // from the members.
  if (!peers.listen.ip.is_unspecified() && std::ranges::count(peers.members, peers.listen) == 0) {
    section.report("listen", "listen must be one of members");
  }
  const auto* array = written->as<Array>();
  for (size_t i = 0; array && i < array->size(); ++i) {
    // Parsed again from the written array so that the index reported is the one in the file.
    // Entries that do not parse are passed over here.
    const auto member = parse_address((*array)[i]);
    if (member && member->ip.is_v4() != peers.listen.ip.is_v4()) {
      section.report_at(section.path_of("members", i),
                        "member must be of the same address family (IPv4 or IPv6) as listen");
    }
  }
}

std::optional<std::string> get_secret_file(const TableReader& section, std::string_view key) {
  const std::string* path = section.get_string(key);
  if (!path) return std::nullopt;
  const auto looked = look_at_secret_file(*path);
  // Two layers: no look at all leaves nothing to report, while a look that failed is reported. The
  // path is returned in every case.
  if (looked && !*looked) section.report(key, looked->error());
  return *path;
}

}  // namespace

// Reports nothing itself: a missing section, a value of the wrong type or a path that is not
// absolute just starts no look. The caller holds what is returned.
HeldLooks start_peers_looks(const TableReader& root) {
  HeldLooks looks;
  const Value* section = root.find("peers");
  const auto* peers = section ? section->as<Table>() : nullptr;
  for (const char* key : {"secret_file", "previous_secret_file"}) {
    const Value* value = peers ? find(*peers, key) : nullptr;
    const auto* path = value ? value->as<std::string>() : nullptr;
    if (path && path->starts_with('/')) looks.push_back(start_secret_file_look(*path));
  }
  return looks;
}

std::optional<PeersConfig> parse_peers_section(const TableReader& root) {
  const auto section = root.get_table("peers");
  if (!section) return std::nullopt;
  section->walk_table_keys(
      {"listen", "members", "secret_file", "previous_secret_file", "encrypt", "accept_plaintext", "cipher"});

  PeersConfig peers;
  read_encryption(*section, peers);
  const auto listen = get_listen(*section);
  peers.members = get_members(*section);
  // Without a usable address `peers.listen` is still the default one, and comparing the members
  // with it would give misleading reports.
  if (listen) {
    peers.listen = *listen;
    check_listen_against_members(*section, peers);
  }
  section->require("secret_file", "missing: the file holding the peer secret");
  peers.secret_file = get_secret_file(*section, "secret_file").value_or("");
  peers.previous_secret_file = get_secret_file(*section, "previous_secret_file");
  return peers;
}

}  // namespace glanth
