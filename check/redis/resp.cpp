/*
 * Encodes commands and parses replies that may arrive in pieces. The parser reads one element at a
 * time, from a position that only moves forward, and hands each whole element to `complete`, which
 * fits it into the open arrays until the outermost reply is done. Between calls it keeps its place
 * in its members, so the input must always begin at the same byte.
 */
#include "check/redis/resp.h"

#include "base/ascii.h"
#include "base/utf8.h"

namespace glanth::redis {
namespace {

using enum RespReply::Kind;
using Parsed = Result<std::optional<RespReply>>;

constexpr std::string_view kLineEnd = "\r\n";
constexpr size_t kMaxDepth = 8;
constexpr size_t kMaxLineSize = 1 << 20;
constexpr int64_t kMaxBulkSize = 1 << 20;
constexpr int64_t kMaxArraySize = 4096;
constexpr int64_t kNullSize = -1;

}  // namespace

// Sizes are in bytes, so an argument may hold anything, line ends included. PING becomes
// "*1\r\n$4\r\nPING\r\n".
std::string resp_encode(const std::vector<std::string_view>& arguments) {
  std::string command = fmt::format("*{}\r\n", arguments.size());
  for (const std::string_view argument : arguments) {
    command += fmt::format("${}\r\n{}\r\n", argument.size(), argument);
  }
  return command;
}

// A known bulk size means that the length line was taken earlier, so parsing resumes at the data,
// which must not be read as a new element.
Parsed RespParser::parse(std::string_view input) {
  while (true) {
    TRY_ASSIGN(auto element, bulk_size_ ? parse_bulk_data(input) : parse_element(input));
    if (!element) return std::nullopt;
    if (auto reply = complete(*std::move(element))) return reply;
  }
}

// Gives nothing while the element is incomplete.
Parsed RespParser::parse_element(std::string_view input) {
  // Eight open arrays may hold an element, nine may not. This also bounds the recursion below, as
  // each nested call has one more array open.
  if (open_.size() > kMaxDepth) return fail("nested too deeply");
  const auto end = find_line_end(input);
  if (!end) {
    if (input.size() - position_ > kMaxLineSize) return fail("line too long");
    return std::nullopt;
  }
  // Without a type byte, the length computed for `line` below would wrap around.
  if (*end == position_) return fail("empty line");
  const char type = input[position_];
  const std::string_view line = input.substr(position_ + 1, *end - position_ - 1);
  if (!is_valid_utf8(line)) return fail("line is not UTF-8");
  position_ = *end + kLineEnd.size();

  const auto number = parse_signed_integer<int64_t>(line);
  switch (type) {
    case '+': return RespReply{Simple, std::string(line)};
    case '-': return RespReply{Error, std::string(line)};
    case ':':
      if (!number) return fail("bad integer");
      return RespReply{Integer, std::to_string(*number)};
    case '$':
      // Where the line is no number, the optional differs from -1, and the next test refuses it.
      if (number == kNullSize) return RespReply{NullBulk};
      if (!number || *number < 0) return fail("bad bulk length");
      if (*number > kMaxBulkSize) return fail("bulk string too long");
      bulk_size_ = *number;
      return parse_bulk_data(input);
    case '*':
      if (number == kNullSize) return RespReply{NullArray};
      if (!number || *number < 0) return fail("bad array length");
      if (*number > kMaxArraySize) return fail("array too long");
      // Complete already. Were it opened, no element would come to close it.
      if (*number == 0) return RespReply{Array};
      open_.push_back(
          {RespReply{.kind = Array, .length = static_cast<size_t>(*number)}, static_cast<size_t>(*number)});
      return parse_element(input);
    default: return fail("unknown reply type");
  }
}

Parsed RespParser::parse_bulk_data(std::string_view input) {
  const size_t size = *bulk_size_;
  // Waits for the data and its line end together. For "$5\r\nhello\r\n" the position is 4 and 7
  // bytes are needed; afterwards it is 11.
  if (input.size() - position_ < size + kLineEnd.size()) return std::nullopt;
  if (!input.substr(position_ + size).starts_with(kLineEnd)) return fail("bulk string not terminated");
  RespReply reply{Bulk, std::string(input.substr(position_, size))};
  position_ += size + kLineEnd.size();
  bulk_size_.reset();
  return reply;
}

// Of the line that begins at the position. The search goes on where the last one stopped.
std::optional<size_t> RespParser::find_line_end(std::string_view input) {
  // After a bulk string the position is ahead of the last search, so its data is skipped.
  const size_t from = std::max(searched_, position_);
  const size_t end = input.find(kLineEnd, from);
  if (end != std::string_view::npos) {
    // "+OK\r" leaves this at 3. When the line feed arrives, the line end is found at 3, and this
    // becomes 5.
    searched_ = end + kLineEnd.size();
  } else {
    // A carriage return at the end may yet be followed by a line feed.
    searched_ = std::max(from, input.size() - (input.ends_with('\r') ? 1 : 0));
  }
  scanned_ += searched_ - from;
  if (end == std::string_view::npos) return std::nullopt;
  return end;
}

std::optional<RespReply> RespParser::complete(RespReply element) {
  // An element may close several arrays, since each one filled becomes an element of the array
  // around it. In "*2\r\n*1\r\n:1\r\n:2\r\n" the 1 closes the inner array, which leaves the outer
  // one missing 1, and the 2 closes that.
  while (!open_.empty()) {
    OpenArray& array = open_.back();
    if (open_.size() == 1) array.reply.items.push_back(std::move(element));
    if (--array.missing > 0) return std::nullopt;
    // Moved out before `pop_back`, which destroys the array that the reference names.
    element = std::move(array.reply);
    open_.pop_back();
  }
  return element;
}

Parsed resp_parse(std::string_view& input) {
  RespParser parser;
  TRY_ASSIGN(auto reply, parser.parse(input));
  if (reply) input.remove_prefix(parser.taken());
  return reply;
}

std::string describe_reply(const RespReply& reply) {
  switch (reply.kind) {
    case Simple: return "+" + reply.text;
    case Error: return "-" + reply.text;
    case Integer: return ":" + reply.text;
    case Bulk: return fmt::format("a bulk string of {} bytes", reply.text.size());
    case NullBulk: return "a null bulk string";
    // Uses the length, as a nested array has no items to count.
    case Array: return fmt::format("an array of {} items", reply.length);
    case NullArray: return "a null array";
  }
  std::unreachable();
}

}  // namespace glanth::redis
