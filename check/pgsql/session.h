// The messages of one PostgreSQL connection, and queries over them.
#pragma once

#include "check/database/sql_link.h"
#include "check/pgsql/messages.h"

namespace glanth::pgsql {

class Session : public SqlLink {
 public:
  using SqlLink::SqlLink;

  // The next message but for those that a server may send at any time. An error message is a failure.
  Task<CheckResult<Message>> receive();

  // The result must have exactly one row.
  Task<CheckResult<Row>> query_one(std::string_view statement);
};

}  // namespace glanth::pgsql
