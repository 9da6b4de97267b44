/*
 * Decodes a message front to back. decode_header unpacks the fixed header, then a Decoder walks
 * the sections with one reader and keeps the question, the answer types and the OPT data. Reads
 * are checked in groups, after the last of them. The header must come first, because an OPT record
 * adds upper bits to the response code found there.
 */
#include "dns/decoder.h"

#include <utility>

#include "base/bytes.h"

namespace glanth::dns {
namespace {

constexpr size_t kIdAndFlagsSize = 4;

// One for each label of the longest name; a longer chain can only be meant to waste time.
constexpr int kMostPointers = Name::kMaxSize / 2;

struct Record {
  Name owner;
  RecordType type;
  uint16_t record_class;
  uint32_t ttl;
};

std::unexpected<std::string> ends_early() {
  return fail("unexpected end of message");
}

// Appends labels up to the root or a compression pointer, and gives the offset that the pointer holds.
Result<std::optional<size_t>> read_labels(ByteReader& reader, Name& name) {
  while (true) {
    const uint8_t length = reader.u8();
    // The bytes C0 0C are a pointer to offset 12, the first byte after the header.
    if ((length << 8 & bits::kPointer) == bits::kPointer) {
      const size_t offset = (length << 8 | reader.u8()) & bits::kPointerOffsetMask;
      if (!reader.ok()) return ends_early();
      return offset;
    }
    // Lengths from 64 to 191 end here: their top two bits mark neither a plain label nor a
    // pointer.
    if (length > Name::kMaxLabelSize) return fail("unknown label type");
    const std::string_view label = reader.bytes(length);
    // Tested before the check for the root, so that a name cut short does not pass for a complete
    // one.
    if (!reader.ok()) return ends_early();
    if (label.empty()) return std::nullopt;
    if (!name.append_label(label)) return fail("name is longer than {} bytes", Name::kMaxSize);
  }
}

class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : bytes_(bytes), reader_(bytes) {}

  Result<> read_sections(Message& message) {
    reader_.skip(kIdAndFlagsSize);
    const uint16_t questions = reader_.u16();
    const uint16_t answers = reader_.u16();
    const uint16_t authorities = reader_.u16();
    const uint16_t additionals = reader_.u16();

    TRY(read_questions(questions, message));
    // Authority records are read only to get past them. The two counts are added as int, so the
    // sum does not wrap at 65535.
    for (int i = 0; i < answers + authorities; ++i) {
      TRY_ASSIGN(const Record record, read_record());
      if (i < answers) message.answer_types.push_back(record.type);
    }
    for (int i = 0; i < additionals; ++i) {
      TRY_ASSIGN(const Record record, read_record());
      if (record.type == RecordType::Opt) TRY(apply_opt(record, message));
    }
    return {};
  }

 private:
  size_t position() const { return bytes_.size() - reader_.rest().size(); }

  // What a pointer names must lie wholly between the header and the labels that led to it. That rules out
  // loops, and lets a question section be copied into a reply as it is.
  Result<> read_name(Name& name) {
    size_t start = position();
    // reader_ stops behind the first pointer, which is where the record or question goes on. The
    // rest of the chain is read through separate readers.
    TRY_ASSIGN(auto pointer, read_labels(reader_, name));
    for (int followed = 0; pointer; ++followed) {
      if (*pointer < kHeaderSize || *pointer >= start || followed == kMostPointers) {
        return fail("bad compression pointer");
      }
      // A name that starts at 30 and points to 12 goes on in bytes 12 to 29 alone. Then start
      // becomes 12, so a further pointer would have to go lower still; as offsets only fall, the
      // chain must end.
      ByteReader earlier(bytes_.substr(*pointer, start - *pointer));
      start = *pointer;
      TRY_ASSIGN(pointer, read_labels(earlier, name));
    }
    return {};
  }

  Result<> read_questions(uint16_t count, Message& message) {
    for (int i = 0; i < count; ++i) {
      // A new question each time, since read_name appends to the name it is given. With several
      // questions each is still read, to find where the section ends, and the last is dropped
      // below.
      Question& question = message.question.emplace();
      TRY(read_name(question.name));
      question.type = RecordType{reader_.u16()};
      question.record_class = RecordClass{reader_.u16()};
      if (!reader_.ok()) return ends_early();
    }
    if (count != 1) message.question.reset();
    message.questions = {count, bytes_.substr(kHeaderSize, position() - kHeaderSize)};
    return {};
  }

  Result<Record> read_record() {
    Record record;
    TRY(read_name(record.owner));
    record.type = RecordType{reader_.u16()};
    record.record_class = reader_.u16();
    record.ttl = reader_.u32();
    // The inner read takes the length of the data, and the skip passes over that many bytes.
    reader_.skip(reader_.u16());
    if (!reader_.ok()) return ends_early();
    return record;
  }

  // RFC 6891, section 6.1.
  static Result<> apply_opt(const Record& opt, Message& message) {
    if (message.edns) return fail("more than one OPT record");
    if (opt.owner != Name()) return fail("the owner of the OPT record is not the root");
    // OPT gives the usual fields another use: the class is the payload size, and the TTL holds the
    // upper response code bits, the version and 16 flag bits, which are ignored here.
    message.edns = {.payload_size = opt.record_class, .version = static_cast<uint8_t>(opt.ttl >> 16)};
    // A top byte of 1 with a header code of 0 gives 1 << 4, which is response code 16.
    const uint32_t upper_bits = opt.ttl >> 24 << bits::kRcodeWidth;
    message.header.rcode = static_cast<Rcode>(upper_bits | std::to_underlying(message.header.rcode));
    return {};
  }

  std::string_view bytes_;
  ByteReader reader_;
};

}  // namespace

std::optional<Header> decode_header(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  ByteReader reader(bytes);
  const uint16_t id = reader.u16();
  const uint16_t flags = reader.u16();
  return Header{
      .id = id,
      .response = (flags & bits::kResponse) != 0,
      .opcode = static_cast<Opcode>(flags >> bits::kOpcodeShift & bits::kOpcodeMask),
      .authoritative = (flags & bits::kAuthoritative) != 0,
      .truncated = (flags & bits::kTruncated) != 0,
      .recursion_desired = (flags & bits::kRecursionDesired) != 0,
      .checking_disabled = (flags & bits::kCheckingDisabled) != 0,
      .rcode = static_cast<Rcode>(flags & bits::kRcodeMask),
  };
}

Result<Message> decode_message(std::string_view bytes) {
  const auto header = decode_header(bytes);
  if (!header) return ends_early();
  Message message{.header = *header};
  TRY(Decoder(bytes).read_sections(message));
  return message;
}

}  // namespace glanth::dns
