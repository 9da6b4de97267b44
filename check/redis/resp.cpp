#include "check/redis/resp.h"

#include "base/ascii.h"
#include "base/utf8.h"

namespace glanth::redis {
namespace {

using enum RespReply::Kind;
using Parsed = Result<std::optional<RespReply>>;

constexpr std::string_view kLineEnd = "\r\n";
constexpr int kMaxDepth = 8;
constexpr size_t kMaxLineSize = 1 << 20;
constexpr int64_t kMaxBulkSize = 1 << 20;
constexpr int64_t kMaxArraySize = 4096;
constexpr int64_t kNullSize = -1;

Parsed parse_bulk(std::optional<int64_t> size, std::string_view& input) {
  if (!size || *size < kNullSize) return fail("bad bulk length");
  if (*size == kNullSize) return RespReply{NullBulk};
  if (*size > kMaxBulkSize) return fail("bulk string too long");
  if (input.size() < *size + kLineEnd.size()) return std::nullopt;
  if (!input.substr(*size).starts_with(kLineEnd)) return fail("bulk string not terminated");
  RespReply reply{Bulk, std::string(input.substr(0, *size))};
  input.remove_prefix(*size + kLineEnd.size());
  return reply;
}

Parsed parse_array(std::optional<int64_t> size, std::string_view& input, int depth) {
  if (!size || *size < kNullSize) return fail("bad array length");
  if (*size == kNullSize) return RespReply{NullArray};
  if (*size > kMaxArraySize) return fail("array too long");
  RespReply reply{Array};
  while (std::ssize(reply.items) < *size) {
    TRY_ASSIGN(auto item, resp_parse(input, depth + 1));
    if (!item) return std::nullopt;
    reply.items.push_back(*std::move(item));
  }
  return reply;
}

}  // namespace

std::string resp_encode(const std::vector<std::string_view>& arguments) {
  std::string command = fmt::format("*{}\r\n", arguments.size());
  for (const std::string_view argument : arguments) {
    command += fmt::format("${}\r\n{}\r\n", argument.size(), argument);
  }
  return command;
}

Parsed resp_parse(std::string_view& input, int depth) {
  if (depth > kMaxDepth) return fail("nested too deeply");
  const size_t end = input.find(kLineEnd);
  if (end == std::string_view::npos) {
    if (input.size() > kMaxLineSize) return fail("line too long");
    return std::nullopt;
  }
  if (end == 0) return fail("empty line");
  const char type = input.front();
  const std::string_view line = input.substr(1, end - 1);
  if (!is_valid_utf8(line)) return fail("line is not UTF-8");
  input.remove_prefix(end + kLineEnd.size());

  const auto number = parse_signed_integer<int64_t>(line);
  switch (type) {
    case '+': return RespReply{Simple, std::string(line)};
    case '-': return RespReply{Error, std::string(line)};
    case ':':
      if (!number) return fail("bad integer");
      return RespReply{Integer, std::to_string(*number)};
    case '$': return parse_bulk(number, input);
    case '*': return parse_array(number, input, depth);
    default: return fail("unknown reply type");
  }
}

std::string describe_reply(const RespReply& reply) {
  switch (reply.kind) {
    case Simple: return "+" + reply.text;
    case Error: return "-" + reply.text;
    case Integer: return ":" + reply.text;
    case Bulk: return fmt::format("a bulk string of {} bytes", reply.text.size());
    case NullBulk: return "a null bulk string";
    case Array: return fmt::format("an array of {} items", reply.items.size());
    case NullArray: return "a null array";
  }
  std::unreachable();
}

}  // namespace glanth::redis
