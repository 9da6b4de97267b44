/*
 * Turns one service record into the row that answers are made from: its backends with parsed
 * addresses, and the DNS choices for a fresh and for a stale view.
 */
#include "daemon/view/service_row.h"

#include <unordered_set>

namespace glanth {
namespace {

std::vector<BackendRow> backend_rows(const ServiceRecord& service) {
  std::unordered_set<std::string_view> pool;
  if (service.pool) pool.insert(service.pool->begin(), service.pool->end());

  std::vector<BackendRow> rows;
  rows.reserve(service.backends.size());
  for (const BackendRecord& backend : service.backends) {
    rows.push_back({.id = backend.id, .ip = IpAddress::parse(backend.ip), .drain = backend.drain});
    // Under another balance in_pool stays empty. Under fastest, a service without a pool gives
    // false for each backend.
    if (service.balance == Balance::Fastest) rows.back().in_pool = pool.contains(backend.id);
  }
  return rows;
}

std::unique_ptr<const DnsChoices> stale_choices(const ServiceRecord& service, const DnsChoices& fresh,
                                                const std::optional<std::string>& site) {
  auto stale = std::make_unique<const DnsChoices>(service, Freshness::Stale, site);
  if (*stale == fresh) return nullptr;
  return stale;
}

}  // namespace

// Members are initialised in the order of their declaration. when_stale is compared with
// when_fresh, so it must stay declared after it.
ServiceRow::ServiceRow(const ServiceRecord& service, std::optional<uint32_t> ttl,
                       std::shared_ptr<RotationState> turns, const std::optional<std::string>& site)
    : name(service.name),
      backends(backend_rows(service)),
      all_down(service.all_down),
      dns_ttl(ttl),
      rotation(std::move(turns)),
      when_fresh(service, Freshness::Fresh, site),
      when_stale(stale_choices(service, when_fresh, site)) {}

}  // namespace glanth
