// The parts of a DNS message (RFC 1035, section 4.1). An enumeration holds any value that the wire can.
#pragma once

#include <cstdint>

#include "dns/name.h"

namespace glanth::dns {

inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kMaxMessageSize = 65535;

// Over TCP every message follows its length (section 4.2.2).
inline constexpr size_t kLengthPrefixSize = 2;

enum class Opcode : uint8_t { Query = 0 };

// Twelve bits, of which the upper eight travel in the OPT record (RFC 6891, section 6.1.3).
enum class Rcode : uint16_t {  // NOLINT(performance-enum-size)
  NoError = 0,
  FormErr = 1,
  ServFail = 2,
  NxDomain = 3,
  NotImp = 4,
  Refused = 5,
  BadVers = 16,
};

enum class RecordType : uint16_t {  // NOLINT(performance-enum-size)
  A = 1,
  Ns = 2,
  Cname = 5,
  Soa = 6,
  Ptr = 12,
  Mx = 15,
  Txt = 16,
  Aaaa = 28,
  Srv = 33,
  Opt = 41,
};

enum class RecordClass : uint16_t { In = 1 };  // NOLINT(performance-enum-size)

enum class Section : uint8_t { Question, Answer, Authority, Additional };

// RA and AD are never set in what we write, and mean nothing in what we read.
struct Header {
  uint16_t id = 0;
  bool response = false;
  Opcode opcode = Opcode::Query;
  bool authoritative = false;
  bool truncated = false;
  bool recursion_desired = false;
  bool checking_disabled = false;
  Rcode rcode = Rcode::NoError;
};

struct Question {
  Name name;
  RecordType type = RecordType::A;
  RecordClass record_class = RecordClass::In;

  bool operator==(const Question&) const = default;
};

// A question section as it stood in a message, which must outlive this.
struct QuestionSection {
  uint16_t count = 0;
  std::string_view bytes;
};

// What an OPT record says of its sender (RFC 6891).
struct Edns {
  uint16_t payload_size = 0;
  uint8_t version = 0;
};

// RFC 2782.
struct SrvData {
  uint16_t priority = 0;
  uint16_t weight = 0;
  uint16_t port = 0;
  Name target;
};

struct SoaData {
  Name primary_server;
  Name mailbox;
  uint32_t serial = 0;
  uint32_t refresh = 0;
  uint32_t retry = 0;
  uint32_t expire = 0;
  uint32_t minimum = 0;
};

// Where things stand in the header's second field and in a compressed name.
namespace bits {

inline constexpr uint16_t kResponse = 0x8000;
inline constexpr int kOpcodeShift = 11;
inline constexpr uint16_t kOpcodeMask = 0xF;
inline constexpr uint16_t kAuthoritative = 0x0400;
inline constexpr uint16_t kTruncated = 0x0200;
inline constexpr uint16_t kRecursionDesired = 0x0100;
inline constexpr uint16_t kCheckingDisabled = 0x0010;
inline constexpr int kRcodeWidth = 4;
inline constexpr uint16_t kRcodeMask = 0xF;

inline constexpr uint16_t kPointer = 0xC000;
inline constexpr uint16_t kPointerOffsetMask = 0x3FFF;

}  // namespace bits
}  // namespace glanth::dns
