/*
 * Takes a request from bytes to reply: header check, rate limit, full decoding, lookup in the
 * zone, encoding. Each handler works on its own copy of the settings and compares version numbers
 * at every request that passes the header check, so the shared lock is taken only after a change.
 */
#include "daemon/dns/handler.h"

#include "daemon/dns/log.h"

namespace glanth {

DnsContext::DnsContext(const DnsConfig& config, uint32_t serial, std::shared_ptr<const StateTable> table)
    : view(std::move(table)), settings_(config, serial) {}

void DnsContext::configure(const DnsConfig& config) {
  const std::scoped_lock lock(mutex_);
  settings_ = DnsSettings(config, settings_.soa.serial);
  // Raised while the lock is held, so a handler that sees the new number cannot copy the old
  // settings.
  ++version_;
}

DnsSettings DnsContext::settings() const {
  const std::scoped_lock lock(mutex_);
  return settings_;
}

// If configure() runs between the two reads, the version is the older one and the next request
// merely copies again. In the other order the handler would keep stale settings until a further
// change.
DnsHandler::DnsHandler(const DnsContext& context, Transport transport)
    : context_(context),
      transport_(transport),
      version_(context.version()),
      settings_(context.settings()),
      view_(context.view) {}

std::optional<std::string_view> DnsHandler::handle_dns_request(std::string_view bytes,
                                                               const SocketAddress& client) {
  // Answering a response would let two servers keep each other busy for ever.
  const auto header = dns::decode_header(bytes);
  if (!header || header->response) return std::nullopt;

  // Every reply counts, or a flood of garbage from forged addresses would be answered one for one.
  follow_settings();
  const RateVerdict verdict = rate_verdict(client.ip);
  if (verdict == RateVerdict::Drop) return std::nullopt;

  const auto request = dns::decode_message(bytes);
  if (!request) {
    kDnsLog.debug("undecodable DNS request from {}: {}", client, request.error());
    // The questions could not be decoded, so the reply carries none.
    if (verdict == RateVerdict::Truncate) return empty_truncated_response(encoder_, *header, {});
    return format_error_response(encoder_, *header);
  }
  if (verdict == RateVerdict::Truncate) {
    return empty_truncated_response(encoder_, request->header, request->questions);
  }

  const ZoneAnswer answer = resolve_query(*request, view_, settings_, unix_millis_now());
  // The returned view lies in encoder_, which the next reply overwrites.
  return fit_response(encoder_, *request, answer, settings_, transport_);
}

void DnsHandler::follow_settings() {
  const uint64_t latest = context_.version();
  if (std::exchange(version_, latest) != latest) settings_ = context_.settings();
}

// The address of a TCP client cannot be forged.
RateVerdict DnsHandler::rate_verdict(const IpAddress& client) const {
  // Returns ahead of the limiter, so TCP requests do not use up the network's count.
  if (transport_ == Transport::Tcp) return RateVerdict::Allow;
  return context_.rate_limiter->rate_limit_check(client, settings_.rate_limit, monotonic_now());
}

}  // namespace glanth
