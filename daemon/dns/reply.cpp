/*
 * Encodes replies within the size that the client and the transport allow. The record writer adds
 * records for the answer it visits, measures after adding, and rewinds the encoder to a mark when
 * the limit is passed. It changes the caller's header by reference, so the header is handed to the
 * encoder last, once the outcome is known. Two shorter paths build replies without records, for
 * rate-limited and for malformed requests.
 */
#include "daemon/dns/reply.h"

#include <algorithm>

namespace glanth {
namespace {

using namespace dns;

// The size that every DNS client must accept over UDP. A smaller advertised size is raised to it.
constexpr uint16_t kMinPayloadSize = 512;

// Fits the smallest IPv6 link, so that no reply is ever fragmented.
constexpr uint16_t kMaxPayloadSize = 1232;

Header response_header(const Header& request) {
  return {.id = request.id,
          .response = true,
          .opcode = request.opcode,
          .recursion_desired = request.recursion_desired,
          .checking_disabled = request.checking_disabled};
}

// Visits a ZoneAnswer: adds the records that fit the limit, and notes the outcome in the header.
class RecordWriter {
 public:
  RecordWriter(Encoder& encoder, Header& header, const Message& request, const DnsSettings& settings,
               size_t limit)
      : encoder_(encoder), header_(header), request_(request), settings_(settings), limit_(limit) {}

  void operator()(const answer::Failure& failure) { header_.rcode = failure.rcode; }

  // The SOA record tells resolvers how long they may cache the denial (RFC 2308).
  void operator()(const answer::Denial& denial) {
    header_.rcode = denial.rcode;
    add_soa(Section::Authority);
  }

  void operator()(const answer::Soa& /*unused*/) { add_soa(Section::Answer); }

  // One address fits beside any question.
  void operator()(const answer::Address& answer) {
    encoder_.add_address(Section::Answer, request_.question->name, answer.ttl, answer.address);
  }

  void operator()(const answer::Srv& answer) {
    for (const SrvMember& member : answer.members) {
      const Encoder::Mark before = encoder_.mark();
      encoder_.add_srv(Section::Answer, request_.question->name, answer.ttl,
                       {member.priority, member.weight, member.port, *fqdn(member.address, answer.service)});
      // Only the record that went over is taken back. If the third of three does not fit, two
      // stay, the truncated bit is set and the glue is skipped.
      header_.truncated = undo_if_too_long(before);
      if (header_.truncated) return;
    }
    add_glue(answer);
  }

 private:
  bool undo_if_too_long(const Encoder::Mark& before) {
    if (encoder_.size() <= limit_) return false;
    encoder_.rewind(before);
    return true;
  }

  void add_soa(Section section) {
    const Encoder::Mark before = encoder_.mark();
    encoder_.add_soa(section, settings_.zone, settings_.ttl, settings_.soa);
    header_.truncated = undo_if_too_long(before);
  }

  // A client can ask for what is missing here, so its loss is no truncation (RFC 2181, section 9).
  void add_glue(const answer::Srv& answer) {
    // Marked once for the whole loop, so that one address too many removes all the glue and not
    // just the last record.
    const Encoder::Mark before = encoder_.mark();
    for (const SrvMember& member : answer.members) {
      // Members may share an address. With addresses A, B, A the search for the third finds the
      // first, so A is added once.
      const SrvMember& first = *std::ranges::find(answer.members, member.address, &SrvMember::address);
      if (&first != &member) continue;
      encoder_.add_address(Section::Additional, *fqdn(member.address, answer.service), answer.ttl,
                           member.address);
      if (undo_if_too_long(before)) return;
    }
  }

  Encoder& encoder_;
  Header& header_;
  const Message& request_;
  const DnsSettings& settings_;
  size_t limit_;
};

}  // namespace

std::string_view fit_response(Encoder& encoder, const Message& request, const ZoneAnswer& answer,
                              const DnsSettings& settings, Transport transport) {
  // An advertised 4096 becomes 1232, and 100 becomes 512. The same number goes out in our own OPT
  // record, even over TCP, where it does not limit the reply.
  const uint16_t payload_size =
      std::clamp(request.edns.value_or(Edns()).payload_size, kMinPayloadSize, kMaxPayloadSize);
  const size_t limit = transport == Transport::Udp ? payload_size : kMaxMessageSize;
  // OPT is added after the records and without a check, so its room is set aside beforehand.
  const size_t reserved = request.edns ? Encoder::kOptSize : 0;

  Header header = response_header(request.header);
  header.authoritative = !std::holds_alternative<answer::Failure>(answer);
  encoder.begin(request.questions);
  std::visit(RecordWriter(encoder, header, request, settings, limit - reserved), answer);
  // Must follow the visit, which sets the rcode: OPT holds the upper bits of an extended one.
  if (request.edns) encoder.add_opt({.payload_size = payload_size}, header.rcode);
  return encoder.finish(header);
}

// Keeps the questions but adds neither records nor OPT, so the reply stays small.
std::string_view empty_truncated_response(Encoder& encoder, const Header& request,
                                          const QuestionSection& questions) {
  Header header = response_header(request);
  header.truncated = true;
  encoder.begin(questions);
  return encoder.finish(header);
}

std::string_view format_error_response(Encoder& encoder, const Header& request) {
  Header header = response_header(request);
  header.rcode = Rcode::FormErr;
  // The request did not decode, so there are no questions to repeat. The client matches the reply
  // by its id.
  encoder.begin(QuestionSection());
  return encoder.finish(header);
}

}  // namespace glanth
