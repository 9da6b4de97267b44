/*
 * Builds a message front to back in one buffer. begin makes room for the header and writes the
 * question, the add methods append records and count them by section, and finish fills in the
 * header last, once the counts are final. full_names_ records where whole names lie, so that later
 * names can point into them. rewind takes the buffer, the counts and that list back together.
 */
#include "dns/encoder.h"

#include <utility>

namespace glanth::dns {
namespace {

constexpr size_t kFieldSize = 2;
constexpr size_t kQuestionTailSize = 2 * kFieldSize;

unsigned flags_of(const Header& header) {
  unsigned flags = std::to_underlying(header.opcode) << bits::kOpcodeShift;
  if (header.response) flags |= bits::kResponse;
  if (header.authoritative) flags |= bits::kAuthoritative;
  if (header.truncated) flags |= bits::kTruncated;
  if (header.recursion_desired) flags |= bits::kRecursionDesired;
  if (header.checking_disabled) flags |= bits::kCheckingDisabled;
  // A code too large for these bits needs add_opt as well, which writes the upper ones.
  return flags | (std::to_underlying(header.rcode) & bits::kRcodeMask);
}

}  // namespace

void Encoder::begin(const Question& question) {
  // The default size of a mark is that of the header, so this also forgets the names of the
  // previous message.
  rewind({.counts = {1}});
  write_full_name(question.name);
  out().u16(std::to_underlying(question.type)).u16(std::to_underlying(question.record_class));
}

void Encoder::begin(const QuestionSection& echoed) {
  rewind({.counts = {echoed.count}});
  out().bytes(echoed.bytes);
  // The first name of a message has nothing to point to, so it is written in full.
  if (echoed.count == 1) full_names_.push_back({kHeaderSize, echoed.bytes.size() - kQuestionTailSize});
}

template <typename WriteData>
void Encoder::add_record(Section section, const Name& owner, RecordType type, uint32_t ttl,
                         WriteData write_data) {
  ++counts_[std::to_underlying(section)];
  write_name(owner);
  out().u16(std::to_underlying(type)).u16(std::to_underlying(RecordClass::In)).u32(ttl).zeros(kFieldSize);
  const size_t data_start = size();
  write_data();
  // The length was written as zero, because it is known only now: names within the data may have
  // been compressed.
  out().patch(data_start - kFieldSize, size() - data_start, kFieldSize);
}

void Encoder::add_address(Section section, const Name& owner, uint32_t ttl, const IpAddress& address) {
  const RecordType type = address.is_v4() ? RecordType::A : RecordType::Aaaa;
  add_record(section, owner, type, ttl, [&] { out().bytes(address.bytes()); });
}

void Encoder::add_srv(Section section, const Name& owner, uint32_t ttl, const SrvData& srv) {
  add_record(section, owner, RecordType::Srv, ttl, [&] {
    out().u16(srv.priority).u16(srv.weight).u16(srv.port);
    write_full_name(srv.target);  // RFC 2782 forbids compression here.
  });
}

void Encoder::add_soa(Section section, const Name& owner, uint32_t ttl, const SoaData& soa) {
  add_record(section, owner, RecordType::Soa, ttl, [&] {
    write_name(soa.primary_server);
    write_name(soa.mailbox);
    out().u32(soa.serial).u32(soa.refresh).u32(soa.retry).u32(soa.expire).u32(soa.minimum);
  });
}

void Encoder::add_opt(const Edns& edns, Rcode rcode) {
  ++counts_[std::to_underlying(Section::Additional)];
  out().bytes(Name().wire()).u16(std::to_underlying(RecordType::Opt)).u16(edns.payload_size);
  // The four zero bytes are the flags and an empty data length. With the root name's one byte, the
  // record comes to 1 + 2 + 2 + 1 + 1 + 4 = 11 bytes, as kOptSize says.
  out().u8(std::to_underlying(rcode) >> bits::kRcodeWidth).u8(edns.version).zeros(2 * kFieldSize);
}

void Encoder::rewind(const Mark& mark) {
  bytes_.resize(mark.size);
  counts_ = mark.counts;
  // A mark is taken between records, so a name that starts before it also ends before it.
  std::erase_if(full_names_, [&](const Span& name) { return name.offset >= mark.size; });
}

std::string_view Encoder::finish(const Header& header) {
  size_t offset = 0;
  const auto fill = [&](unsigned field) {
    out().patch(std::exchange(offset, offset + kFieldSize), field, kFieldSize);
  };
  fill(header.id);
  fill(flags_of(header));
  for (const uint16_t count : counts_) fill(count);
  return bytes_;
}

void Encoder::write_full_name(const Name& name) {
  const Span span{size(), name.wire().size()};
  // A pointer has 14 bits for the offset, so a name that reaches past 16383 is written but not
  // remembered.
  if (span.offset + span.size <= bits::kPointerOffsetMask) full_names_.push_back(span);
  out().bytes(name.wire());
}

// RFC 1035, section 4.1.4. Only a suffix in the same letter case is shared, so every name keeps its own.
void Encoder::write_name(const Name& name) {
  const std::string_view wire = name.wire();
  for (std::string_view suffix = wire; suffix.size() > 1; suffix = without_first_label(suffix)) {
    if (const auto offset = find_written(suffix)) {
      out().bytes(wire.substr(0, wire.size() - suffix.size())).u16(bits::kPointer | *offset);
      return;
    }
  }
  write_full_name(name);
}

std::optional<size_t> Encoder::find_written(std::string_view suffix) const {
  for (const auto& [offset, size] : full_names_) {
    if (std::string_view(bytes_).substr(offset, size).ends_with(suffix)) return offset + size - suffix.size();
  }
  return std::nullopt;
}

std::string with_length_prefix(std::string_view message) {
  std::string frame;
  ByteWriter(frame).number(message.size(), kLengthPrefixSize).bytes(message);
  return frame;
}

}  // namespace glanth::dns
