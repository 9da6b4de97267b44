/*
 * Turns the parsed replies to AUTH, PING, ROLE and INFO into a pass or a reason for being down.
 * Each judge first tests for the kind of reply it expects. Anything else becomes a reason made
 * from the server's error text or from a short description of the reply.
 */
#include "check/redis/verdict.h"

#include "base/ascii.h"
#include "base/utf8.h"
#include "check/database/lag.h"

namespace glanth::redis {
namespace {

using enum RespReply::Kind;

// Places in the ROLE reply. A replica lists its role, the master's host and port, and then the
// state of the link.
constexpr size_t kRoleNameItem = 0;
constexpr size_t kLinkStateItem = 3;

std::string mask_password(std::string_view text, std::string_view password) {
  std::string masked;
  // The test for an empty password is needed because an empty string is found at 0 each time, and
  // the loop would never end. With the password "abc", "xabcy" becomes "x***y".
  for (size_t at = 0; !password.empty() && (at = text.find(password)) != std::string_view::npos;) {
    masked.append(text.substr(0, at)).append("***");
    text.remove_prefix(at + password.size());
  }
  return masked.append(text);
}

std::unexpected<CheckError> unexpected_answer(std::string_view command, const RespReply& reply,
                                              std::string_view password) {
  if (reply.kind == Error) return fail_down("query: {}", mask_password(reply.text, password));
  return fail_down("query: {} answered {}", command, mask_password(describe_reply(reply), password));
}

std::optional<std::string> bulk_item(const RespReply& array, size_t index) {
  // A null bulk string is a kind of its own, so it counts as missing, like an index past the end.
  if (index >= array.items.size() || array.items[index].kind != Bulk) return std::nullopt;
  return utf8_lossy(array.items[index].text);
}

// How long the link to the master has been idle, from the text of INFO replication.
std::optional<double> redis_replication_lag(std::string_view info) {
  constexpr std::string_view kField = "master_last_io_seconds_ago:";
  for (const std::string_view line : split(info, '\n')) {
    if (!line.starts_with(kField)) continue;
    // INFO ends its lines with "\r\n", so the split leaves a carriage return that must be trimmed
    // before the number is parsed.
    const auto seconds = parse_signed_integer<int64_t>(trim_end(line.substr(kField.size())));
    // Redis reports -1 while the link is down. That is no idle time, so it gives no lag.
    if (seconds && *seconds >= 0) return static_cast<double>(*seconds);
  }
  return std::nullopt;
}

}  // namespace

CheckResult<> judge_auth(const RespReply& reply, std::string_view password) {
  if (reply.kind == Simple && reply.text == "OK") return {};
  if (reply.kind == Error) return fail_down("auth: {}", mask_password(reply.text, password));
  return fail_down("auth: unexpected reply {}", mask_password(describe_reply(reply), password));
}

CheckResult<> judge_ping(const RespReply& reply, std::string_view password) {
  if (reply.kind == Simple && reply.text == "PONG") return {};
  return unexpected_answer("PING", reply, password);
}

CheckResult<> judge_role(const RespReply& reply, DatabaseRole wanted, std::string_view password) {
  if (reply.kind != Array) return unexpected_answer("ROLE", reply, password);
  auto name = bulk_item(reply, kRoleNameItem);
  if (!name) return fail_down("query: ROLE answered an unexpected reply");
  // Redis calls a replica "slave" in this reply. Renaming it first lets the comparison and the
  // reason use one word.
  if (name == "slave") name = "replica";

  const std::string_view wanted_name = wanted == DatabaseRole::Replica ? "replica" : "master";
  if (name != wanted_name) {
    return fail_down("role is {}, want {}", mask_password(*name, password), wanted_name);
  }
  // A master's reply has no link state, so it must be accepted before the item is looked up.
  if (wanted != DatabaseRole::Replica) return {};

  const auto link = bulk_item(reply, kLinkStateItem);
  if (!link) return fail_down("query: ROLE answered a replica without a link state");
  if (link != "connected") {
    return fail_down("replication: link to master is {}", mask_password(*link, password));
  }
  return {};
}

CheckResult<> judge_info(const RespReply& reply, uint64_t max_lag, std::string_view password) {
  if (reply.kind != Bulk) return unexpected_answer("INFO", reply, password);
  // The lag is empty when INFO has no usable field, and is passed on that way.
  return lag_verdict(redis_replication_lag(reply.text), max_lag);
}

}  // namespace glanth::redis
