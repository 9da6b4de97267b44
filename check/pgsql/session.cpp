/*
 * Reads framed messages from one PostgreSQL connection and runs single-row queries over them.
 * `receive` turns a server error into a failure and passes over what may arrive at any time, so
 * `query_one` sees only the replies to its own statement. A query is written in one go, and its
 * replies are collected until ReadyForQuery.
 */
#include "check/pgsql/session.h"

#include "base/bytes.h"

namespace glanth::pgsql {
namespace {

using enum MessageType;

constexpr size_t kLengthSize = 4;
constexpr size_t kMaxMessageSize = 1 << 20;
constexpr std::string_view kWrongRowCount = "query returned an unexpected number of rows";

}  // namespace

Task<CheckResult<Message>> Session::receive() {
  while (true) {
    CO_TRY_ASSIGN(const std::string header, co_await read_exactly(1 + kLengthSize));
    ByteReader reader(header);
    const auto type = static_cast<MessageType>(reader.u8());
    const size_t length = reader.u32();
    // The length counts its own four bytes. Without the lower bound a length of 3 would wrap
    // around in the subtraction below, and the upper one limits how much a server can make this
    // side read for one message.
    if (length < kLengthSize || length > kMaxMessageSize) {
      co_return failure(unparsable_message("invalid message length"));
    }
    CO_TRY_ASSIGN(std::string body, co_await read_exactly(length - kLengthSize));
    // The body has been read in full first, because the failure text is made from it.
    if (type == Error) co_return failure(describe_server_error(body));
    if (type != Notice && type != Notification && type != ParameterStatus) {
      co_return Message{type, std::move(body)};
    }
  }
}

Task<CheckResult<Row>> Session::query_one(std::string_view statement) {
  CO_TRY(co_await write(encode_query(statement)));
  std::string description;
  std::optional<std::string> data;
  while (true) {
    CO_TRY_ASSIGN(Message message, co_await receive());
    switch (message.type) {
      case RowDescription: description = std::move(message.body); break;
      case DataRow:
        if (data) co_return failure(kWrongRowCount);
        data = std::move(message.body);
        break;
      case ReadyForQuery:
        if (!data) co_return failure(kWrongRowCount);
        // Parsed only at ReadyForQuery and not at the row itself, so that after a good query no
        // reply is left over for the next one to trip on.
        co_return decoded(Row::parse(description, *data));
      case ParseComplete:
      case ParameterDescription:
      case NoData:
      case BindComplete:
      case CommandComplete:
      case EmptyQuery: break;
      default: co_return failure(kUnexpectedMessage);
    }
  }
}

}  // namespace glanth::pgsql
