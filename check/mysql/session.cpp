/*
 * Frames payloads into numbered packets and runs text queries over them. Sends and receives share
 * one counter, which a query sets back to 0, so an answer must be read to its end before the next
 * statement goes out.
 */
#include "check/mysql/session.h"

#include "base/bytes.h"

namespace glanth::mysql {
namespace {

constexpr size_t kHeaderSize = 4;
constexpr size_t kMaxPayloadSize = 1 << 20;

}  // namespace

Task<CheckResult<>> Session::send(std::string_view payload) {
  return write(encode_packet(sequence_++, payload));
}

Task<CheckResult<std::string>> Session::receive() {
  CO_TRY_ASSIGN(const std::string header, co_await read_exactly(kHeaderSize));
  ByteReader reader(header, std::endian::little);
  const size_t size = reader.u24();
  // The counter is one byte and wraps from 255 to 0, so a long result does not break the order.
  if (reader.u8() != sequence_++) co_return failure(driver_error("Packet out of order."));
  // Tested before the read, so a stated size above 1 MiB is never waited for.
  if (size > kMaxPayloadSize) co_return failure(driver_error("Packet too large."));

  CO_TRY_ASSIGN(std::string payload, co_await read_exactly(size));
  if (!payload.starts_with(kError)) co_return payload;
  const ServerError error = parse_server_error(payload);
  server_error_code_ = error.code;
  co_return failure(error.to_string());
}

Task<CheckResult<std::optional<Row>>> Session::first_row(std::string_view statement) {
  sequence_ = 0;
  server_error_code_.reset();
  CO_TRY(co_await send(encode_query(statement)));
  CO_TRY_ASSIGN(const auto names, co_await read_column_names());

  std::optional<Row> first;
  while (!names.empty()) {
    CO_TRY_ASSIGN(const std::string payload, co_await receive());
    if (is_end_marker(payload)) break;
    // Later rows are read and dropped up to the end marker; left unread, they would be taken for
    // the next query's answer.
    if (first) continue;
    CO_TRY_ASSIGN(auto cells, decoded(parse_row(payload, names.size())));
    first = Row{names, std::move(cells)};
  }
  co_return first;
}

Task<CheckResult<std::vector<std::string>>> Session::read_column_names() {
  CO_TRY_ASSIGN(const std::string head, co_await receive());
  CO_TRY_ASSIGN(const size_t count, decoded(parse_column_count(head)));
  std::vector<std::string> names(count);
  if (count == 0) co_return names;
  for (std::string& name : names) {
    CO_TRY_ASSIGN(const std::string definition, co_await receive());
    CO_TRY_ASSIGN(name, decoded(parse_column_name(definition)));
  }
  // The login does not ask the server to leave out this packet, so it separates the columns from
  // the rows.
  CO_TRY_ASSIGN(const std::string end, co_await receive());
  if (!is_end_marker(end)) co_return failure(unexpected_packet().error());
  co_return names;
}

}  // namespace glanth::mysql
