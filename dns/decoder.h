// Reads DNS messages from outside. The work is linear in their size, and a plain query allocates nothing.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dns/message.h"

namespace glanth::dns {

// What a server needs of a request and a check of a response.
struct Message {
  Header header;
  QuestionSection questions;
  std::optional<Question> question;  // Only when there is exactly one.
  std::vector<RecordType> answer_types;
  std::optional<Edns> edns;
};

// Nothing if the bytes are too few. The response code lacks the bits of an OPT record.
std::optional<Header> decode_header(std::string_view bytes);

// The data of records, and any bytes after the last record, are not examined.
Result<Message> decode_message(std::string_view bytes);

}  // namespace glanth::dns
