/*
 * Converts the messages between the daemon and a plugin to JSON objects and back. For writing, the
 * variant's current kind selects a write_fields overload, which puts out the type tag first. For
 * reading, the line is parsed as a whole, the tag selects the kind, and the matching read_fields
 * overload fills it. A further kind therefore needs both overloads, a branch in decode_tagged and
 * a place in its error text.
 */
#include "plugin/messages.h"

#include "base/json_fields.h"
#include "base/json_parser.h"
#include "base/json_writer.h"
#include "base/utf8.h"

namespace glanth {

// This specialization and the next must stand before the read_fields overloads, which need them to
// read a target and a list of errors.
template <>
struct JsonDecoder<Target> {
  static Result<Target> decode(const Value& value) {
    JsonFields fields(value, "struct Target");
    Target target;
    fields.required("ip", target.ip);
    fields.required("port", target.port);
    // The calls to required return no error to test here; the outcome of all of them comes from
    // finish.
    return fields.finish(std::move(target));
  }
};

template <>
struct JsonDecoder<ValidateError> {
  static Result<ValidateError> decode(const Value& value) {
    JsonFields fields(value, "struct ValidateError");
    ValidateError error;
    fields.required("key", error.key);
    fields.required("message", error.message);
    return fields.finish(std::move(error));
  }
};

namespace {

// A hello carries no id, unlike the other two kinds.
void write_fields(JsonWriter& json, const Request::Hello& hello) {
  json.field("type", "hello").field("protocol", hello.protocol);
}

void write_fields(JsonWriter& json, const Request::Validate& validate) {
  json.field("type", "validate").field("id", validate.id).field("options", validate.options);
}

void write_fields(JsonWriter& json, const Request::Check& check) {
  json.field("type", "check").field("id", check.id).field("service", check.service);
  // The target is written by hand as a nested object. Its keys must match those in the decoder for
  // Target above.
  json.key("target")
      .begin_object()
      .field("ip", check.target.ip)
      .field("port", check.target.port)
      .end_object();
  json.field("options", check.options).field("timeout_ms", check.timeout_ms);
}

void write_fields(JsonWriter& json, const Response::Hello& hello) {
  json.field("type", "hello").field("protocol", hello.protocol);
  json.field("name", hello.name).field("version", hello.version);
}

void write_fields(JsonWriter& json, const Response::Validate& validate) {
  json.field("type", "validate").field("id", validate.id).key("errors").begin_array();
  // Here too the keys are a pair with a decoder, the one for ValidateError.
  for (const auto& [key, message] : validate.errors) {
    json.begin_object().field("key", key).field("message", message).end_object();
  }
  json.end_array();
}

void write_fields(JsonWriter& json, const Response::Check& check) {
  json.field("type", "check").field("id", check.id).field("result", check.result);
  // An absent reason is left out altogether, and the reading side accepts that.
  if (check.reason) json.field("reason", *check.reason);
}

void read_fields(JsonFields& fields, Request::Hello& hello) {
  fields.required("protocol", hello.protocol);
}

void read_fields(JsonFields& fields, Request::Validate& validate) {
  fields.required("id", validate.id);
  fields.optional("options", validate.options);
}

void read_fields(JsonFields& fields, Request::Check& check) {
  fields.required("id", check.id);
  fields.required("target", check.target);
  fields.required("timeout_ms", check.timeout_ms);
  // A line may lack these two, although the writer always puts them in.
  fields.optional("service", check.service);
  fields.optional("options", check.options);
}

void read_fields(JsonFields& fields, Response::Hello& hello) {
  fields.required("protocol", hello.protocol);
  fields.required("name", hello.name);
  fields.required("version", hello.version);
}

void read_fields(JsonFields& fields, Response::Validate& validate) {
  fields.required("id", validate.id);
  fields.required("errors", validate.errors);
}

void read_fields(JsonFields& fields, Response::Check& check) {
  fields.required("id", check.id);
  // An answer without a result still decodes, so the result has to be looked at by whoever takes
  // the message.
  fields.optional("result", check.result);
  fields.optional("reason", check.reason);
}

// Takes either family's variant. No line end is added, so the sender has to supply it.
std::string encode(const auto& message) {
  std::string line;
  JsonWriter json(line);
  json.begin_object();
  std::visit([&](const auto& kind) { write_fields(json, kind); }, message);
  json.end_object();
  return line;
}

// Family is Request or Response; both name their kinds Hello, Validate and Check and their variant
// Any.
template <typename Family>
Result<typename Family::Any> decode_tagged(const Value& value, std::string_view expected) {
  JsonFields fields(value, expected);
  // Read as a plain Value first, so that a type that is not a string gets an error of its own.
  Value tag;
  fields.required("type", tag);
  // Without a type there is no tag to look at, so this must be tested before the tag is used.
  TRY(fields.status());
  const auto* type = tag.as<std::string>();
  if (!type) return invalid_type(tag, "variant identifier");

  // Starts from a default message of the chosen kind. read_fields returns nothing, so a missing or
  // wrong field shows only in what finish gives back.
  const auto read_as = [&](auto kind) {
    read_fields(fields, kind);
    return fields.finish<typename Family::Any>(std::move(kind));
  };
  if (*type == "hello") return read_as(typename Family::Hello());
  if (*type == "validate") return read_as(typename Family::Validate());
  if (*type == "check") return read_as(typename Family::Check());
  return fail("unknown variant `{}`, expected one of `hello`, `validate`, `check`", *type);
}

// The fields are looked at only when the whole line has been read, so that is where a problem is placed.
template <typename Family>
Result<typename Family::Any> decode(std::string_view line, std::string_view expected) {
  TRY_ASSIGN(const Value value, parse_json(line));
  auto message = decode_tagged<Family>(value, expected);
  // The column is the length of the line without trailing white space: an unknown type in
  // {"type":"ping"} is reported at column 15. Errors from parse_json have already been returned
  // above and do not get this addition.
  if (!message) return fail("{} at line 1 column {}", message.error(), trim_end(line).size());
  return message;
}

}  // namespace

std::string encode_request(const Request::Any& request) {
  return encode(request);
}

std::string encode_response(const Response::Any& response) {
  return encode(response);
}

// Requests and responses use the same three type words, so the tag does not tell them apart. The
// caller has to know which side sent the line and pick the function to match.
Result<Request::Any> decode_request(std::string_view line) {
  return decode<Request>(line, "internally tagged enum Request");
}

Result<Response::Any> decode_response(std::string_view line) {
  return decode<Response>(line, "internally tagged enum Response");
}

}  // namespace glanth
