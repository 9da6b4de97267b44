/*
 * Builds the client's messages as byte strings and decodes server errors and a single binary row.
 * The encoders put a body together and leave the type and the length to `message`. `Row::parse`
 * joins the column types of the row description with the values of the data row, and the typed
 * accessors go through `optional_bits`, which checks index, type and size before any bytes are
 * read as a number. Nothing here does any input or output.
 */
#include "check/pgsql/messages.h"

#include "base/bytes.h"
#include "base/encoding.h"
#include "base/hash.h"
#include "base/utf8.h"

namespace glanth::pgsql {
namespace {

// The major version sits in the upper 16 bits and the minor in the lower: 3.0 is 196608.
constexpr uint32_t kProtocolVersion = 3 << 16;
constexpr uint32_t kTlsRequestCode = 80877103;
constexpr uint16_t kBinaryFormat = 1;
// The protocol marks NULL with a length of -1, which reads as this when taken as unsigned. No
// value bytes follow it.
constexpr uint32_t kNullLength = UINT32_MAX;

// The first message of a connection has no type.
std::string message(std::string_view type, std::string_view body) {
  // The length counts itself and the body but not the type: "X" with an empty body becomes five
  // bytes, with a length of 4.
  std::string bytes(type);
  ByteWriter(bytes).u32(sizeof(uint32_t) + body.size()).bytes(body);
  return bytes;
}

}  // namespace

// What an accessor demands of a column: the described type's OID, the exact number of bytes, and a
// name for the error text.
struct Row::Type {
  uint32_t oid;
  size_t size;
  std::string_view name;
};

std::string encode_tls_request() {
  std::string body;
  ByteWriter(body).u32(kTlsRequestCode);
  return message("", body);
}

std::string encode_startup(std::string_view user, std::string_view database) {
  std::string body;
  ByteWriter writer(body);
  writer.u32(kProtocolVersion).c_string("client_encoding").c_string("UTF8");
  writer.c_string("user").c_string(user).c_string("database").c_string(database);
  // The zero byte after the last pair ends the list of parameters.
  writer.c_string("application_name").c_string("glanth-check").u8(0);
  return message("", body);
}

std::string encode_password(std::string_view password) {
  return message("p", std::string(password) + '\0');
}

std::string encode_md5_password(std::string_view user, std::string_view password, std::string_view salt) {
  // The inner digest, of the password followed by the user, is what a server stores. The outer one
  // is taken over its lowercase hex text, not its raw bytes, followed by the salt from the
  // server's request.
  const std::string stored = to_hex(digest(Hash::Md5, std::string(password).append(user)));
  return encode_password("md5" + to_hex(digest(Hash::Md5, stored + std::string(salt))));
}

std::string encode_sasl_start(std::string_view mechanism, std::string_view data) {
  std::string body;
  ByteWriter(body).c_string(mechanism).u32(data.size()).bytes(data);
  return message("p", body);
}

std::string encode_sasl_response(std::string_view data) {
  return message("p", data);
}

std::string encode_terminate() {
  return message("X", "");
}

std::string encode_query(std::string_view statement) {
  std::string parse;
  std::string describe;
  std::string bind;
  std::string execute;
  // Zero parameter types are declared, so a statement must not contain placeholders.
  ByteWriter(parse).c_string("").c_string(statement).u16(0);
  ByteWriter(describe).u8('S').c_string("");
  // After the two empty names for portal and statement come no parameter formats and no
  // parameters, then one result format. A single format applies to all columns, which is what lets
  // `Row` expect fixed sizes.
  ByteWriter(bind).c_string("").c_string("").u16(0).u16(0).u16(1).u16(kBinaryFormat);
  // A row limit of 0 means no limit, so a surplus row does arrive and `query_one` can notice it.
  ByteWriter(execute).c_string("").u32(0);
  return message("P", parse) + message("D", describe) + message("B", bind) + message("E", execute) +
         message("S", "");
}

std::string unparsable_message(std::string_view cause) {
  return fmt::format("error parsing response from server: {}", cause);
}

std::string describe_server_error(std::string_view body) {
  std::optional<std::string_view> state;
  std::optional<std::string_view> text;
  ByteReader reader(body);
  // Each field is a type byte and a zero-terminated text, and a zero in place of the type ends the
  // list. Fields other than the code and the message are read past.
  while (const uint8_t field = reader.u8()) {
    const std::string_view value = reader.c_string();
    if (field == 'C') state = value;
    if (field == 'M') text = value;
  }
  if (!reader.ok() || !state || !text) return unparsable_message("malformed error message");
  // The text may be in another encoding, as an error can come before the server has applied
  // `client_encoding`.
  return utf8_lossy(fmt::format("{}: {}", *state, *text));
}

Result<Row> Row::parse(std::string_view description, std::string_view data) {
  ByteReader fields(description);
  ByteReader values(data);
  const size_t count = fields.u16();
  // Both messages carry their own count. They must agree, because the loop below steps through the
  // two readers in parallel.
  if (values.u16() != count) return fail("query returned an unexpected number of columns");
  Row row;
  row.columns_.resize(count);
  for (auto& [type, value] : row.columns_) {
    fields.c_string();
    fields.skip(6);  // table, attribute number
    type = fields.u32();
    fields.skip(8);  // size, modifier, format
    // A NULL leaves `value` without content, which keeps it apart from an empty value of length 0.
    if (const uint32_t length = values.u32(); length != kNullLength) value = values.bytes(length);
  }
  // Tested once after the loop: a reader that ran short in any column makes the whole row fail, so
  // no half-read row gets out.
  if (!fields.ok() || !values.ok()) return std::unexpected(unparsable_message("malformed row"));
  return row;
}

Result<int32_t> Row::integer(size_t column) const {
  TRY_ASSIGN(const uint64_t number, bits(column, {.oid = 23, .size = 4, .name = "int4"}));
  // Restores the sign: 0xFFFFFFFF becomes -1.
  return static_cast<int32_t>(number);
}

Result<bool> Row::boolean(size_t column) const {
  TRY_ASSIGN(const uint64_t flag, bits(column, {.oid = 16, .size = 1, .name = "bool"}));
  return flag != 0;
}

Result<std::optional<double>> Row::optional_real(size_t column) const {
  TRY_ASSIGN(const auto number, optional_bits(column, {.oid = 701, .size = 8, .name = "float8"}));
  if (!number) return std::nullopt;
  // The eight bytes are already the IEEE 754 pattern, so they are reinterpreted and not converted:
  // 0x3FF8000000000000 is 1.5.
  return std::bit_cast<double>(*number);
}

Result<std::optional<uint64_t>> Row::optional_bits(size_t column, const Type& type) const {
  if (column >= columns_.size()) return fail("invalid column `{}`", column);
  const auto& [oid, value] = columns_[column];
  // The type is compared even for a NULL, so a column of the wrong type is an error and not a
  // missing value.
  if (oid != type.oid || (value && value->size() != type.size)) {
    return fail("error deserializing column {}: not of type {}", column, type.name);
  }
  if (!value) return std::nullopt;
  return ByteReader(*value).number(type.size);
}

Result<uint64_t> Row::bits(size_t column, const Type& type) const {
  TRY_ASSIGN(const auto number, optional_bits(column, type));
  if (!number) return fail("error deserializing column {}: the value is NULL", column);
  return *number;
}

}  // namespace glanth::pgsql
