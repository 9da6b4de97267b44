#include "check/diameter/result_code.h"

#include <algorithm>
#include <array>

#include "base/bytes.h"

namespace glanth {
namespace {

constexpr uint32_t kFirstSuccess = 2000;
constexpr uint32_t kLastSuccess = 2999;

struct NamedCode {
  uint32_t code;
  std::string_view name;
};

constexpr auto kNames = std::to_array<NamedCode>({
    {1001, "DIAMETER_MULTI_ROUND_AUTH"},
    {3001, "DIAMETER_COMMAND_UNSUPPORTED"},
    {3002, "DIAMETER_UNABLE_TO_DELIVER"},
    {3003, "DIAMETER_REALM_NOT_SERVED"},
    {3004, "DIAMETER_TOO_BUSY"},
    {3005, "DIAMETER_LOOP_DETECTED"},
    {3006, "DIAMETER_REDIRECT_INDICATION"},
    {3007, "DIAMETER_APPLICATION_UNSUPPORTED"},
    {3008, "DIAMETER_INVALID_HDR_BITS"},
    {3009, "DIAMETER_INVALID_AVP_BITS"},
    {3010, "DIAMETER_UNKNOWN_PEER"},
    {4001, "DIAMETER_AUTHENTICATION_REJECTED"},
    {4002, "DIAMETER_OUT_OF_SPACE"},
    {4003, "ELECTION_LOST"},
    {5001, "DIAMETER_AVP_UNSUPPORTED"},
    {5002, "DIAMETER_UNKNOWN_SESSION_ID"},
    {5003, "DIAMETER_AUTHORIZATION_REJECTED"},
    {5004, "DIAMETER_INVALID_AVP_VALUE"},
    {5005, "DIAMETER_MISSING_AVP"},
    {5006, "DIAMETER_RESOURCES_EXCEEDED"},
    {5007, "DIAMETER_CONTRADICTING_AVPS"},
    {5008, "DIAMETER_AVP_NOT_ALLOWED"},
    {5009, "DIAMETER_AVP_OCCURS_TOO_MANY_TIMES"},
    {5010, "DIAMETER_NO_COMMON_APPLICATION"},
    {5011, "DIAMETER_UNSUPPORTED_VERSION"},
    {5012, "DIAMETER_UNABLE_TO_COMPLY"},
    {5013, "DIAMETER_INVALID_BIT_IN_HEADER"},
    {5014, "DIAMETER_INVALID_AVP_LENGTH"},
    {5015, "DIAMETER_INVALID_MESSAGE_LENGTH"},
    {5016, "DIAMETER_INVALID_AVP_BIT_COMBO"},
    {5017, "DIAMETER_NO_COMMON_SECURITY"},
});

}  // namespace

CheckResult<> diameter_result_code(const DiameterMessage& answer, std::string_view answer_name) {
  const auto avp = std::ranges::find_if(answer.avps, [](const DiameterAvp& each) {
    return each.code == AvpCode::ResultCode && !each.vendor_id;
  });
  if (avp == answer.avps.end()) return fail_down("query: answer without Result-Code");
  if (avp->value.size() != sizeof(uint32_t)) return fail_down("query: malformed Result-Code");

  const uint32_t code = ByteReader(avp->value).u32();
  if (code >= kFirstSuccess && code <= kLastSuccess) return {};
  const auto* named = std::ranges::find(kNames, code, &NamedCode::code);
  if (named == kNames.end()) return fail_down("{}: {}", answer_name, code);
  return fail_down("{}: {} {}", answer_name, code, named->name);
}

}  // namespace glanth
