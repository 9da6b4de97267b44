// libglanth: which backend of a service to use, read from the state store of the daemon on this host.
//
//   const auto client = glanth::StoreClient::from_env();
//   if (const auto backend = client.client_lookup("api.svc.glanth")) connect_to(*backend);
//
// Threads. Make one handle and share it: every call may run on any number of threads at once. The library
// starts no thread, never waits for the daemon and logs nothing. A process may hold several handles, but
// must not open the store's files by other means, since closing them would drop the library's locks.
//
// fork(). A child may make new handles and go on using those that it inherited, provided that no other
// thread was inside the library when it was forked. An inherited handle takes its turns from where the
// parent's stood.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "glanth/lookup_result.h"
#include "glanth/service_record.h"

namespace glanth {

// One service as it was read. Times are milliseconds since 1970.
struct ServiceSnapshot {
  std::string service_name;  // In lower case and without a final dot.
  ServiceRecord service_record;
  std::optional<std::string> local_site;
  uint64_t heartbeat_ms = 0;  // When the daemon last wrote the store; 0 after it has shut down.
  uint64_t max_staleness_ms = 0;
  uint64_t now_ms = 0;
  bool is_stale = false;  // No backend counts as healthy then.
};

class StoreClient {
 public:
  // Both read GLANTH_MAX_STALENESS ("3s", "1500ms"). Neither fails or touches the store: the first lookup
  // opens it, and later ones follow it when the daemon replaces it.

  // For the store that GLANTH_STORE names, or else /var/lib/glanth/state.mdb.
  GLANTH_EXPORT static StoreClient from_env();
  GLANTH_EXPORT static StoreClient with_store_path(std::string path);

  // A handle that was moved from may only be assigned to or destroyed.
  GLANTH_EXPORT StoreClient(StoreClient&& other) noexcept;
  GLANTH_EXPORT StoreClient& operator=(StoreClient&& other) noexcept;
  GLANTH_EXPORT ~StoreClient();

  // The backend to use, such as "192.0.2.1:80" or "[2001:db8::1]:80". A `sticky` service gives the same
  // backend for the same key; other services ignore the key, and an empty key is no key.
  GLANTH_EXPORT LookupResult<std::string> client_lookup(std::string_view service,
                                                        std::string_view key = {}) const;

  // The two halves of `client_lookup`, for an application that also wants to see the service.
  GLANTH_EXPORT LookupResult<ServiceSnapshot> lookup_service(std::string_view service) const;
  GLANTH_EXPORT LookupResult<std::string> select_backend(const ServiceSnapshot& snapshot,
                                                         std::string_view key = {}) const;

  // True if another file had taken the store's place and the handle now reads that one. Looks at most once
  // in 100 ms. A lookup that fails or finds the store stale does this by itself.
  GLANTH_EXPORT bool reopen_if_replaced() const;

 private:
  class State;

  explicit StoreClient(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace glanth
