// What the rows of a MySQL server say about its health.
#pragma once

#include "base/check_error.h"
#include "check/mysql/packets.h"

namespace glanth::mysql {

// At least one column.
struct Row {
  std::vector<std::string> names;
  std::vector<Cell> cells;
};

// The first column as a number. The label names the query in a failure.
CheckResult<int64_t> integer_of(const std::optional<Row>& row, std::string_view label);

// Judges the first row of the replica status, which is the first replication channel.
CheckResult<> mysql_replica_verdict(const std::optional<Row>& row, std::optional<uint64_t> max_lag);

}  // namespace glanth::mysql
