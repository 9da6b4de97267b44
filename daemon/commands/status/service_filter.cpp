/*
 * Narrows a status, which it takes by value and edits, to the one service whose name equals the
 * normalized argument, along with that service's history.
 */
#include "daemon/commands/status/service_filter.h"

#include "base/ascii.h"

namespace glanth {

Result<StoreStatus> find_status_service(StoreStatus status, const std::optional<std::string>& name) {
  if (!name) return status;
  const std::string wanted = normalize_dns_name(*name);
  std::erase_if(status.services, [&](const ServiceRecord& service) { return service.name != wanted; });
  std::erase_if(status.histories, [&](const auto& history) { return history.first != wanted; });
  // Quotes the name as typed.
  if (status.services.empty()) return fail("service {} not found", *name);
  return status;
}

}  // namespace glanth
