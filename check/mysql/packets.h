// The payloads of the MySQL client/server protocol that a login and a text query need. A failure is the text
// that follows the prefix of the phase.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace glanth::mysql {

// The first byte of a server's payload.
inline constexpr char kOk = '\x00';
inline constexpr char kMoreData = '\x01';
inline constexpr char kAuthSwitch = '\xFE';
inline constexpr char kError = '\xFF';

// A login method, and the random bytes that it is to sign.
struct Challenge {
  std::string method;
  std::string nonce;
};

struct Greeting {
  uint32_t capabilities;
  Challenge challenge;

  bool offers_tls() const;
};

struct ServerError {
  uint16_t code;
  std::string state;
  std::string message;

  std::string to_string() const;
};

// Every value is text, or NULL.
using Cell = std::optional<std::string>;

std::string driver_error(std::string_view text);
std::unexpected<std::string> unexpected_packet();

Result<Greeting> parse_greeting(std::string_view payload);
Result<Challenge> parse_auth_switch(std::string_view payload);
ServerError parse_server_error(std::string_view payload);

// The first payload of a query's answer: 0 for one without a result set.
Result<size_t> parse_column_count(std::string_view payload);
Result<std::string> parse_column_name(std::string_view payload);
Result<std::vector<Cell>> parse_row(std::string_view payload, size_t columns);
bool is_end_marker(std::string_view payload);

enum class Security : uint8_t { Plain, Tls };

std::string encode_tls_request(const Greeting& greeting);
std::string encode_login(const Greeting& greeting, Security security, std::string_view user,
                         std::string_view method, std::string_view proof);
std::string encode_query(std::string_view statement);
std::string encode_quit();

// A payload behind its header.
std::string encode_packet(uint8_t sequence, std::string_view payload);

}  // namespace glanth::mysql
