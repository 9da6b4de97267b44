#include "daemon/view/service_row.h"

namespace glanth {

ServiceRow::ServiceRow(ServiceRecord service, std::optional<uint32_t> ttl,
                       std::shared_ptr<RotationState> turns, const std::optional<std::string>& site)
    : record(std::move(service)),
      dns_ttl(ttl),
      rotation(std::move(turns)),
      a(record, DnsFamily::A, site),
      aaaa(record, DnsFamily::Aaaa, site),
      srv(record, site) {}

}  // namespace glanth
