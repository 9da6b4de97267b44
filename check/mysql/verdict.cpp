/*
 * Turns the first row of an answer into a number or a judgement on replication. Columns are found
 * by name, the current one before the older, and their text is gathered into a ReplicaStatus
 * before anything is judged. A missing column or unreadable value is therefore reported ahead of a
 * stopped thread.
 */
#include "check/mysql/verdict.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "check/database/lag.h"

namespace glanth::mysql {
namespace {

// A column's current name, then its older one.
using Names = std::initializer_list<std::string_view>;

struct ReplicationThread {
  std::string running;
  std::string last_error;
};

struct ReplicaStatus {
  std::optional<double> lag;
  ReplicationThread io;
  ReplicationThread sql;
};

// Used for messages only. The text O'Brien becomes 'O''Brien', and bytes that are not UTF-8 are
// shown in hex.
std::string sql_literal(const Cell& cell) {
  if (!cell) return "NULL";
  if (!is_valid_utf8(*cell)) return "0x" + to_hex(*cell);
  std::string literal = "'";
  for (const char c : *cell) literal.append(c == '\'' ? 2 : 1, c);
  return literal + "'";
}

CheckResult<size_t> find_column(const Row& row, Names names) {
  for (const std::string_view name : names) {
    const auto column = std::ranges::find(row.names, name);
    // The index also fits `row.cells`, because `parse_row` makes one cell for each name.
    if (column != row.names.end()) return column - row.names.begin();
  }
  return fail_down("query: replica status has no {} column", *names.begin());
}

CheckResult<std::string> replica_status_text(const Row& row, Names names) {
  TRY_ASSIGN(const size_t column, find_column(row, names));
  // NULL turns into empty text: as an error it adds no cause, and as a running state it is not
  // "Yes".
  std::string text = row.cells[column].value_or("");
  if (!is_valid_utf8(text)) {
    return fail_down("query: replica status column {} is not text", row.names[column]);
  }
  return text;
}

CheckResult<std::optional<double>> replica_status_lag(const Row& row) {
  TRY_ASSIGN(const size_t column, find_column(row, {"Seconds_Behind_Source", "Seconds_Behind_Master"}));
  const Cell& cell = row.cells[column];
  // NULL means that the lag is unknown, which must not be confused with a lag of 0.
  if (!cell) return std::nullopt;
  if (parse_signed_integer<int64_t>(*cell) == 0) return 0.0;  // "-0" too
  if (const auto seconds = parse_signed_integer<uint64_t>(*cell)) return static_cast<double>(*seconds);
  return fail_down("query: replica status column Seconds_Behind_Master is not a number");
}

CheckResult<ReplicaStatus> mysql_replica_status(const Row& row) {
  ReplicaStatus status;
  TRY_ASSIGN(status.lag, replica_status_lag(row));
  TRY_ASSIGN(status.io.running, replica_status_text(row, {"Replica_IO_Running", "Slave_IO_Running"}));
  TRY_ASSIGN(status.io.last_error, replica_status_text(row, {"Last_IO_Error"}));
  TRY_ASSIGN(status.sql.running, replica_status_text(row, {"Replica_SQL_Running", "Slave_SQL_Running"}));
  TRY_ASSIGN(status.sql.last_error, replica_status_text(row, {"Last_SQL_Error"}));
  return status;
}

CheckResult<> judge_thread(std::string_view name, const ReplicationThread& thread) {
  // Any other state fails, "Connecting" too: with the last error "timeout" the message ends in "IO
  // thread is Connecting: timeout".
  if (thread.running == "Yes") return {};
  const std::string cause = thread.last_error.empty() ? "" : ": " + thread.last_error;
  return fail_down("replication: {} thread is {}{}", name, thread.running, cause);
}

}  // namespace

CheckResult<int64_t> integer_of(const std::optional<Row>& row, std::string_view label) {
  if (!row) return fail_down("query: {} answered no row", label);
  const Cell& cell = row->cells.front();
  // NULL is parsed as empty text, which is no integer, so it ends in the message below as
  // "answered NULL".
  if (const auto number = parse_signed_integer<int64_t>(cell.value_or(""))) return *number;
  return fail_down("query: {} answered {}, want an integer", label, sql_literal(cell));
}

CheckResult<> mysql_replica_verdict(const std::optional<Row>& row, std::optional<uint64_t> max_lag) {
  if (!row) return fail_down("role is not a replica, want replica");
  TRY_ASSIGN(const ReplicaStatus status, mysql_replica_status(*row));
  TRY(judge_thread("IO", status.io));
  TRY(judge_thread("SQL", status.sql));
  // The threads are judged first, since the error of a stopped one says more than its lag. Without
  // a limit the lag is not judged, though its column must still be there and readable.
  return max_lag ? lag_verdict(status.lag, *max_lag) : CheckResult<>();
}

}  // namespace glanth::mysql
