// The numbered packets of one MySQL connection, and text queries over them.
#pragma once

#include "check/database/sql_link.h"
#include "check/mysql/packets.h"
#include "check/mysql/verdict.h"

namespace glanth::mysql {

class Session : public SqlLink {
 public:
  using SqlLink::SqlLink;

  Task<CheckResult<>> send(std::string_view payload);

  // The next payload. An error packet is a failure.
  Task<CheckResult<std::string>> receive();

  // The first row of the result, if there is one.
  Task<CheckResult<std::optional<Row>>> first_row(std::string_view statement);

  // The code of the error packet that caused the last failure, if one did.
  std::optional<uint16_t> server_error_code() const { return server_error_code_; }

 private:
  Task<CheckResult<std::vector<std::string>>> read_column_names();

  uint8_t sequence_ = 0;
  std::optional<uint16_t> server_error_code_;
};

}  // namespace glanth::mysql
