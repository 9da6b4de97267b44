/*
 * Decides what the zone answers to one request. resolve_query first refuses what it does not
 * serve, then refreshes the view, and only then lets a Lookup match the lower-case name against
 * the services. A Lookup tries the name as a service, then as an SRV owner below one, then as the
 * label of a backend's address. Where it finds nothing, the choice is between a name that exists
 * without such records and one that does not exist.
 */
#include "daemon/dns/zone.h"

#include <algorithm>

#include "base/ascii.h"
#include "daemon/config/names.h"
#include "daemon/dns/log.h"

namespace glanth {
namespace {

using namespace dns;

constexpr answer::Denial kNoData{Rcode::NoError};
constexpr answer::Denial kNoSuchName{Rcode::NxDomain};
constexpr answer::Failure kServerFailure{Rcode::ServFail};

constexpr uint32_t kSoaRefresh = 3600;
constexpr uint32_t kSoaRetry = 600;
constexpr uint32_t kSoaExpire = 86400;

constexpr std::string_view kProtocolLabel = "_tcp";
// Eight groups of four hex digits and seven hyphens: 32 + 7 = 39. An IPv4 label has at most 15
// characters, so the length alone tells the two apart.
constexpr size_t kV6LabelSize = 39;

// The label is read back into an address, so that no backend needs a label made for it.
std::optional<IpAddress> match_ip_label(const ServiceRow& service, std::string_view label) {
  std::string text(label);
  std::ranges::replace(text, '-', label.size() == kV6LabelSize ? ':' : '.');
  const auto address = IpAddress::parse(text);
  // Writing the address out again and comparing admits one spelling only, so each backend has a
  // single name.
  if (!address || ip_label(*address) != label) return std::nullopt;
  const auto found = std::ranges::find(service.backends, address, &BackendRow::ip);
  return found == service.backends.end() ? std::nullopt : address;
}

// One question about a name in the zone, to a view that is ready.
class Lookup {
 public:
  Lookup(RecordType type, ViewReader& view, uint32_t zone_ttl, uint64_t now_ms)
      : type_(type), view_(view), zone_ttl_(zone_ttl), now_ms_(now_ms) {}

  // Nothing unless the name is a service's or one of those that a service has below it.
  std::optional<ZoneAnswer> answer_for(std::string_view name) {
    if (const ServiceRow* service = view_.find_service(name)) return service_answer(*service);
    const auto parts = split_once(name, '.');
    if (!parts) return std::nullopt;
    const auto [label, parent] = *parts;
    // For "_http._tcp.web.example" the label is "_http" and the parent "_tcp.web.example", whose
    // first label is cut off in turn to find the service "web.example".
    if (const ServiceRow* service = find_srv_owner(label, parent)) {
      return type_ == RecordType::Srv ? srv_answer(*service) : kNoData;
    }
    if (const ServiceRow* service = view_.find_service(parent)) return child_answer(*service, label);
    return std::nullopt;
  }

 private:
  uint32_t ttl(const ServiceRow& service) const { return service.dns_ttl.value_or(zone_ttl_); }

  // _anything._tcp.SERVICE
  const ServiceRow* find_srv_owner(std::string_view label, std::string_view parent) {
    if (label.size() < 2 || !label.starts_with('_')) return nullptr;
    const auto parts = split_once(parent, '.');
    return parts && parts->first == kProtocolLabel ? view_.find_service(parts->second) : nullptr;
  }

  // A view that the writer no longer vouches for is chosen from as a client chooses from a stale store.
  ZoneAnswer service_answer(const ServiceRow& service) const {
    const DnsChoices& choices = service.choices(view_.freshness());
    if (type_ == RecordType::A) return address_answer(service, choices.a);
    if (type_ == RecordType::Aaaa) return address_answer(service, choices.aaaa);
    if (type_ == RecordType::Srv) return srv_answer(service);
    return kNoData;
  }

  ZoneAnswer address_answer(const ServiceRow& service, const DnsCandidates& candidates) const {
    const auto address = candidates.choose_dns_backend(*service.rotation, now_ms_);
    if (address) return answer::Address{ttl(service), *address};
    // A denial would tell resolvers that the records do not exist, while here there are backends
    // and all are down.
    if (address.error() == NoAddress::AllDown) return kServerFailure;
    return kNoData;
  }

  ZoneAnswer srv_answer(const ServiceRow& service) const {
    // No backends at all means no SRV records, which is a denial; backends of which none can be
    // offered are a failure, below.
    if (service.backends.empty()) return kNoData;
    std::vector<SrvMember> members =
        service.choices(view_.freshness()).srv.next_members(*service.rotation, now_ms_);
    if (members.empty() || !have_target_names(members, service.name)) return kServerFailure;
    return answer::Srv{ttl(service), service.name, std::move(members)};
  }

  // The configuration vouches for this within its own zone, but a reload replaces the zone and the services
  // one after the other.
  static bool have_target_names(const std::vector<SrvMember>& members, std::string_view service) {
    // No address label is longer than an IPv6 one, so if that fits with its dot, all do: a service
    // name of 20 characters needs 39 + 1 + 20 = 60. Only longer names have each member tried.
    if (kV6LabelSize + 1 + service.size() <= kMaxDnsNameLength) return true;
    for (const SrvMember& member : members) {
      if (fqdn(member.address, service)) continue;
      kDnsLog.debug("SRV target name for {} under {} is too long", member.address, service);
      return false;
    }
    return true;
  }

  std::optional<ZoneAnswer> child_answer(const ServiceRow& service, std::string_view label) const {
    // "_tcp" below a service has no records itself, but SRV names lie below it, so it must not be
    // denied as a name.
    if (label == kProtocolLabel) return kNoData;
    const auto address = match_ip_label(service, label);
    if (!address) return std::nullopt;
    // The name exists whichever type is asked for, so AAAA for an IPv4 label is no data rather
    // than no such name.
    if (type_ != (address->is_v4() ? RecordType::A : RecordType::Aaaa)) return kNoData;
    // The name stands for this one backend, so neither its health nor the rotation is consulted.
    return answer::Address{ttl(service), *address};
  }

  RecordType type_;
  ViewReader& view_;
  uint32_t zone_ttl_;
  uint64_t now_ms_;
};

// The order decides which code a request with several faults gets. Passing also guarantees a
// question, which resolve_query then dereferences without a check.
std::optional<Rcode> reason_to_refuse(const Message& request, const Name& zone) {
  if (request.edns && request.edns->version != 0) return Rcode::BadVers;
  if (request.header.opcode != Opcode::Query) return Rcode::NotImp;
  if (!request.question) return Rcode::FormErr;
  if (request.question->record_class != RecordClass::In) return Rcode::Refused;
  if (!request.question->name.is_within(zone)) return Rcode::Refused;
  return std::nullopt;
}

}  // namespace

// The configuration keeps the zone short enough for both names of the SOA.
DnsSettings::DnsSettings(const DnsConfig& config, uint32_t serial)
    : zone(Name::parse(config.zone).value()),
      ttl(config.ttl),
      rate_limit(config.rate_limit),
      soa{.primary_server = Name::parse("ns." + config.zone).value(),
          .mailbox = Name::parse("hostmaster." + config.zone).value(),
          .serial = serial,
          .refresh = kSoaRefresh,
          .retry = kSoaRetry,
          .expire = kSoaExpire,
          .minimum = config.ttl} {}

std::optional<Name> fqdn(const IpAddress& address, std::string_view service) {
  Name name;
  if (!name.append_label(ip_label(address)) || !name.append_text(service)) return std::nullopt;
  return name;
}

ZoneAnswer resolve_query(const Message& request, ViewReader& view, const DnsSettings& settings,
                         uint64_t now_ms) {
  if (const auto rcode = reason_to_refuse(request, settings.zone)) return answer::Failure{*rcode};
  // Must come before the Lookup, which expects a view that is ready to read.
  if (!view.refresh()) return kServerFailure;

  const Question& question = *request.question;
  Name::TextBuffer buffer;
  const auto name = question.name.lower_text(buffer);
  if (!name) return kNoSuchName;

  // The apex exists even when no service bears its name, so it is never answered with NxDomain.
  const bool is_apex = question.name == settings.zone;
  if (is_apex && question.type == RecordType::Soa) return answer::Soa{};
  if (auto found = Lookup(question.type, view, settings.ttl, now_ms).answer_for(*name)) {
    return *std::move(found);
  }
  // With a service "a.b.example", the name "b.example" has no records but exists. NxDomain would
  // let a resolver conclude that nothing lies below it either.
  return is_apex || view.has_service_below(*name) ? kNoData : kNoSuchName;
}

}  // namespace glanth
