// The messages of the PostgreSQL protocol, version 3, that a login and a query of one row need. A failure is
// the text that follows the prefix of the phase.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace glanth::pgsql {

enum class MessageType : char {
  Authentication = 'R',
  BackendKeyData = 'K',
  BindComplete = '2',
  CommandComplete = 'C',
  DataRow = 'D',
  EmptyQuery = 'I',
  Error = 'E',
  NoData = 'n',
  Notice = 'N',
  Notification = 'A',
  ParameterDescription = 't',
  ParameterStatus = 'S',
  ParseComplete = '1',
  ReadyForQuery = 'Z',
  RowDescription = 'T',
};

struct Message {
  MessageType type;
  std::string body;
};

std::string encode_tls_request();
std::string encode_startup(std::string_view user, std::string_view database);
std::string encode_password(std::string_view password);
std::string encode_md5_password(std::string_view user, std::string_view password, std::string_view salt);
std::string encode_sasl_start(std::string_view mechanism, std::string_view data);
std::string encode_sasl_response(std::string_view data);
std::string encode_terminate();

// Parse, Describe, Bind, Execute and Sync in one flight; unnamed, for the sake of connection poolers.
std::string encode_query(std::string_view statement);

inline constexpr std::string_view kUnexpectedMessage = "unexpected message from server";

std::string unparsable_message(std::string_view cause);

// "28P01: password authentication failed"
std::string describe_server_error(std::string_view body);

// One row in binary form.
class Row {
 public:
  static Result<Row> parse(std::string_view description, std::string_view data);

  Result<int32_t> integer(size_t column) const;
  Result<bool> boolean(size_t column) const;
  Result<std::optional<double>> optional_real(size_t column) const;

 private:
  struct Column {
    uint32_t type;
    std::optional<std::string> value;
  };
  struct Type;

  Result<std::optional<uint64_t>> optional_bits(size_t column, const Type& type) const;
  Result<uint64_t> bits(size_t column, const Type& type) const;

  std::vector<Column> columns_;
};

}  // namespace glanth::pgsql
