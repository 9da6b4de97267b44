#include "check/dns/options.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "check/frame/list_options.h"
#include "check/frame/text_options.h"

namespace glanth {
namespace {

using namespace dns;

struct NamedType {
  std::string_view name;
  RecordType type;
};

constexpr auto kTypes = std::to_array<NamedType>({
    {"A", RecordType::A},
    {"AAAA", RecordType::Aaaa},
    {"CNAME", RecordType::Cname},
    {"MX", RecordType::Mx},
    {"NS", RecordType::Ns},
    {"PTR", RecordType::Ptr},
    {"SOA", RecordType::Soa},
    {"SRV", RecordType::Srv},
    {"TXT", RecordType::Txt},
});

// By code.
constexpr auto kRcodeNames =
    std::to_array<std::string_view>({"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED",
                                     "YXDOMAIN", "YXRRSET", "NXRRSET", "NOTAUTH", "NOTZONE", "DSOTYPENI"});

std::optional<Name> parse_name(std::string_view text) {
  if (text == ".") return Name();
  if (text.ends_with('.')) text.remove_suffix(1);
  if (!is_name(text, Name::kMaxSize, "-_.")) return std::nullopt;
  return Name::parse(text);
}

Name name_option(OptionReader& reader) {
  require_option(reader, "name");
  if (const auto text = reader.string_option("name")) {
    if (const auto name = parse_name(*text)) return *name;
    reader.add_error("name", "not a valid domain name");
  }
  return {};
}

RecordType type_option(OptionReader& reader) {
  if (const auto text = reader.string_option("type")) {
    for (const auto& [name, type] : kTypes) {
      if (equals_ignoring_case(*text, name)) return type;
    }
    reader.add_error("type", "must be one of A, AAAA, CNAME, MX, NS, PTR, SOA, SRV, TXT");
  }
  return RecordType::A;
}

Transport transport_option(OptionReader& reader) {
  if (const Value* value = reader.find("transport")) {
    if (*value == "tcp") return Transport::Tcp;
    if (*value != "udp") reader.add_error("transport", "must be udp or tcp");
  }
  return Transport::Udp;
}

// The codes after REFUSED answer updates and sessions, never a query.
std::optional<Rcode> parse_expected_rcode(const Value& value) {
  const auto* text = value.as<std::string>();
  for (size_t code = 0; text && code <= std::to_underlying(Rcode::Refused); ++code) {
    if (equals_ignoring_case(*text, kRcodeNames[code])) return static_cast<Rcode>(code);
  }
  return std::nullopt;
}

}  // namespace

DnsOptions parse_dns_options(OptionReader& reader) {
  reader.reject_unknown_keys(
      {"name", "type", "transport", "recursion_desired", "expect_rcode", "expect_answer"});
  return {
      .question = {.name = name_option(reader), .type = type_option(reader)},
      .transport = transport_option(reader),
      .recursion_desired = reader.bool_option("recursion_desired", true),
      .expect_answer = reader.bool_option("expect_answer", false),
      .expect_rcode =
          non_empty_list_option(reader, "expect_rcode", Rcode::NoError, parse_expected_rcode,
                                "must be one of NOERROR, FORMERR, SERVFAIL, NXDOMAIN, NOTIMP, REFUSED"),
  };
}

std::string_view dns_type_name(RecordType type) {
  return std::ranges::find(kTypes, type, &NamedType::type)->name;
}

std::string dns_rcode_name(Rcode rcode) {
  const size_t code = std::to_underlying(rcode);
  return code < kRcodeNames.size() ? std::string(kRcodeNames[code]) : std::to_string(code);
}

}  // namespace glanth
