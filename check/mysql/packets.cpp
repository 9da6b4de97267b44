/*
 * Translates between the payloads of the MySQL protocol and the structs that the login and the
 * queries use. It does no I/O and keeps no state: Session adds the headers through
 * `encode_packet`, checks the order and hands over bare payloads. The parsers that can fail read
 * their fields first and ask the reader afterwards whether it ran out, so one check covers a
 * payload cut short at any field. The flags sent at login decide what the server sends later, so
 * the encoders and parsers must agree.
 */
#include "check/mysql/packets.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/utf8.h"

namespace glanth::mysql {
namespace {

constexpr std::endian kOrder = std::endian::little;

// LOCAL INFILE is not among these, and a server that asks for a file all the same is refused.
constexpr uint32_t kLongPassword = 1 << 0;
constexpr uint32_t kProtocol41 = 1 << 9;
constexpr uint32_t kSsl = 1 << 11;
constexpr uint32_t kTransactions = 1 << 13;
constexpr uint32_t kSecureConnection = 1 << 15;
constexpr uint32_t kPluginAuth = 1 << 19;

constexpr uint8_t kProtocolVersion = 10;
constexpr uint8_t kUtf8mb4 = 45;
// The same 1 MiB that Session accepts as the largest payload, so the two belong together.
constexpr uint32_t kAnnouncedMaxPacket = 1 << 20;
constexpr uint8_t kQuitCommand = 0x01;
constexpr uint8_t kQueryCommand = 0x03;

constexpr size_t kLoginFillerSize = 23;
constexpr size_t kGreetingFillerSize = 10;
constexpr size_t kStateSize = 5;

// A greeting has its nonce in two parts, and a NUL after the second.
constexpr int kNonceHeadSize = 8;
constexpr int kNonceTailSize = 12;

// The first byte of a length that does not fit in it, or of no length at all.
constexpr uint8_t kNoLength = 0xFB;
constexpr uint8_t kTwoBytesFollow = 0xFC;
constexpr uint8_t kThreeBytesFollow = 0xFD;
constexpr uint8_t kEightBytesFollow = 0xFE;
constexpr uint8_t kInvalidLength = 0xFF;

constexpr char kNullCell = '\xFB';
constexpr char kEndMarker = '\xFE';
constexpr size_t kMaxColumns = 4096;
constexpr size_t kMaxColumnNameSize = 1024;

// Reads an integer of one, three, four or nine bytes. The byte 0x05 alone is 5, while 0xFC 0x00
// 0x01 is 256. No value means that the first byte does not begin a length.
std::optional<uint64_t> read_length(ByteReader& reader) {
  switch (const uint8_t first = reader.u8()) {
    case kNoLength:
    case kInvalidLength: return std::nullopt;
    case kTwoBytesFollow: return reader.u16();
    case kThreeBytesFollow: return reader.u24();
    case kEightBytesFollow: return reader.u64();
    default: return first;
  }
}

std::string_view read_text(ByteReader& reader) {
  // A missing length becomes a request for more bytes than a payload can hold, so it shows up in
  // the caller's check of `reader.ok()`.
  return reader.bytes(read_length(reader).value_or(SIZE_MAX));
}

// Some servers end such a field with a NUL, and some with the payload.
std::string_view before_nul(std::string_view field) {
  // Without a NUL, `find` gives `npos` and `substr` keeps the whole field.
  return field.substr(0, field.find('\0'));
}

bool begins_with_version_number(std::string_view version) {
  const auto pieces = split(version, '.');
  // The third piece need only begin with a digit: "8.0.36-log" passes, while "8.0" has too few
  // pieces.
  return pieces.size() >= 3 && parse_integer<uint32_t>(pieces[0]) && parse_integer<uint32_t>(pieces[1]) &&
         !pieces[2].empty() && is_digit(pieces[2].front());
}

std::string login_header(const Greeting& greeting, Security security) {
  uint32_t capabilities = kLongPassword | kProtocol41 | kSecureConnection;
  // These two are asked for only if the server offers them. `encode_login` tests the same plugin
  // bit before it writes the method name, so the flag and the payload agree.
  capabilities |= greeting.capabilities & (kTransactions | kPluginAuth);
  if (security == Security::Tls) capabilities |= kSsl;
  std::string payload;
  // The header is 4 + 4 + 1 + 23 = 32 bytes. Sent alone it is the TLS request; with the user and
  // proof behind it, it is the login.
  ByteWriter(payload, kOrder).u32(capabilities).u32(kAnnouncedMaxPacket).u8(kUtf8mb4).zeros(kLoginFillerSize);
  return payload;
}

}  // namespace

bool Greeting::offers_tls() const {
  return (capabilities & kSsl) != 0;
}

std::string ServerError::to_string() const {
  return fmt::format("ERROR {} ({}): {}", code, state, message);
}

std::string driver_error(std::string_view text) {
  return fmt::format("Driver error: `{}'", text);
}

std::unexpected<std::string> unexpected_packet() {
  return std::unexpected(driver_error("Unexpected packet."));
}

Result<Greeting> parse_greeting(std::string_view payload) {
  ByteReader reader(payload, kOrder);
  if (reader.u8() != kProtocolVersion) return unexpected_packet();
  const std::string_view version = reader.c_string();
  reader.skip(4);  // connection id
  Greeting greeting{};
  greeting.challenge.nonce = reader.bytes(kNonceHeadSize);
  reader.skip(1);
  greeting.capabilities = reader.u16();
  reader.skip(3);  // character set, status
  // The flags come in two halves. The TLS bit, 11, is in the first, and the plugin bit, 19, is in
  // this one.
  greeting.capabilities |= uint32_t{reader.u16()} << 16;
  const int nonce_size = reader.u8();
  reader.skip(kGreetingFillerSize);
  // At least 13 bytes are taken: a stated size of 21 gives max(13, 13), and a size of 0 gives
  // max(13, -8). The sizes are signed so that the subtraction can go below zero. Only the first 12
  // bytes join the nonce, which makes 20 in all.
  const std::string_view tail = reader.bytes(std::max(kNonceTailSize + 1, nonce_size - kNonceHeadSize));
  greeting.challenge.nonce += tail.substr(0, kNonceTailSize);
  greeting.challenge.method = before_nul(reader.rest());
  if (!reader.ok()) return unexpected_packet();
  if (!begins_with_version_number(version)) {
    return std::unexpected(
        driver_error(fmt::format("Can't parse server version from string `{}'.", version)));
  }
  return greeting;
}

Result<Challenge> parse_auth_switch(std::string_view payload) {
  // The caller has already seen the marker byte, so the payload is not empty. Nothing after that
  // byte means the oldest method, which has no name on the wire.
  ByteReader reader(payload.substr(1));
  if (reader.at_end()) return Challenge{.method = "mysql_old_password"};
  const std::string_view method = reader.c_string();
  if (!reader.ok()) return unexpected_packet();
  return Challenge{std::string(method), std::string(reader.rest())};
}

ServerError parse_server_error(std::string_view payload) {
  ByteReader reader(payload.substr(1), kOrder);
  ServerError error{.code = reader.u16(), .state = "HY000"};
  // The state is optional and takes six bytes with its '#'. From "#42000Denied" come the state
  // 42000 and the message "Denied"; without the '#', HY000 stays and all the rest is message.
  if (reader.rest().starts_with('#') && reader.rest().size() > kStateSize) {
    error.state = utf8_lossy(reader.bytes(1 + kStateSize).substr(1));
  }
  error.message = utf8_lossy(reader.rest());
  return error;
}

Result<size_t> parse_column_count(std::string_view payload) {
  ByteReader reader(payload, kOrder);
  const auto count = read_length(reader);
  // An OK packet begins with 0x00, which reads as the count 0, so a statement without a result set
  // needs no case of its own. A request for a local file begins with 0xFB, which is no length, and
  // fails here.
  if (!reader.ok() || !count || *count > kMaxColumns) return unexpected_packet();
  return *count;
}

Result<std::string> parse_column_name(std::string_view payload) {
  constexpr int kFieldsBeforeName = 4;  // catalog, schema, table, original table
  ByteReader reader(payload, kOrder);
  for (int i = 0; i < kFieldsBeforeName; ++i) read_text(reader);
  const std::string_view name = read_text(reader);
  if (!reader.ok() || name.size() > kMaxColumnNameSize) return unexpected_packet();
  return std::string(name);
}

Result<std::vector<Cell>> parse_row(std::string_view payload, size_t columns) {
  ByteReader reader(payload, kOrder);
  std::vector<Cell> cells(columns);
  for (Cell& cell : cells) {
    // NULL has to be found before `read_text`, which would take its byte for a bad length. The
    // cell then stays without a value, unlike an empty string, which has the length 0.
    if (reader.rest().starts_with(kNullCell)) {
      reader.skip(1);
    } else {
      cell = read_text(reader);
    }
  }
  if (!reader.ok()) return unexpected_packet();
  return cells;
}

// A row can begin with the same byte, but only when a length of eight bytes follows.
bool is_end_marker(std::string_view payload) {
  // A row that begins with 0xFE has eight bytes of length behind it, so it is at least 9 bytes
  // long. An end packet stays within 8.
  return payload.starts_with(kEndMarker) && payload.size() <= sizeof(uint64_t);
}

std::string encode_tls_request(const Greeting& greeting) {
  return login_header(greeting, Security::Tls);
}

std::string encode_login(const Greeting& greeting, Security security, std::string_view user,
                         std::string_view method, std::string_view proof) {
  std::string payload = login_header(greeting, security);
  ByteWriter writer(payload);
  // The size of the proof is a single byte, so a proof must stay below 256 bytes. The ones sent at
  // login have 0, 20 or 32.
  writer.c_string(user).u8(proof.size()).bytes(proof);
  if ((greeting.capabilities & kPluginAuth) != 0) writer.c_string(method);
  return payload;
}

std::string encode_query(std::string_view statement) {
  std::string payload;
  ByteWriter(payload).u8(kQueryCommand).bytes(statement);
  return payload;
}

std::string encode_quit() {
  return {kQuitCommand};
}

std::string encode_packet(uint8_t sequence, std::string_view payload) {
  std::string packet;
  // The size field has 24 bits and counts the payload without the header. A quit with sequence 0
  // becomes 01 00 00 00 01.
  ByteWriter(packet, kOrder).u24(payload.size()).u8(sequence).bytes(payload);
  return packet;
}

}  // namespace glanth::mysql
