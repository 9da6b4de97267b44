// Which address a DNS answer gives. DnsCandidates is immutable and RotationState guards itself, so any
// number of threads may choose at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/address.h"
#include "base/result.h"
#include "format/selection.h"

namespace glanth {

enum class DnsFamily : uint8_t { A, Aaaa };

constexpr std::string_view to_string(DnsFamily family) {
  return family == DnsFamily::A ? "A" : "AAAA";
}

// The backend's address, if it is one of that family. An IPv4-mapped address is IPv6.
std::optional<IpAddress> address_in_family(const BackendRecord& backend, DnsFamily family);

// Whose turn it is among one family's addresses. It outlives the candidates, which change with their health.
class FamilyRotation {
 public:
  uint64_t next_turn() { return counter_.fetch_add(1, std::memory_order_relaxed); }

  // Spreads each candidate's turns evenly: the weights 5, 1, 1 give A A B A C A A. Starts anew when an
  // address or a weight is not what it was last time. Gives a position in both lists.
  size_t smooth_weighted_pick(const std::vector<IpAddress>& addresses, const Candidates& candidates,
                              const Weights& weights);

 private:
  struct Entry {
    IpAddress address;
    uint32_t weight = 0;
    int64_t current = 0;
  };

  std::atomic<uint64_t> counter_ = 0;
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// One for each service.
struct RotationState {
  FamilyRotation a;
  FamilyRotation aaaa;
  std::atomic<uint64_t> srv = 0;
};

enum class NoAddress : uint8_t { NoBackendOfFamily, AllDown };

// What a service offers to queries of one family.
class DnsCandidates {
 public:
  DnsCandidates(const ServiceRecord& service, DnsFamily family, Freshness freshness,
                const std::optional<std::string>& site);

  Result<IpAddress, NoAddress> choose_dns_backend(RotationState& rotation, uint64_t now_ms) const;

  bool operator==(const DnsCandidates&) const = default;

 private:
  DnsFamily family_;
  Balance balance_;
  bool has_backends_ = false;
  Candidates candidates_;
  std::vector<IpAddress> addresses_;  // One for each candidate.
};

// An address as one DNS label: "192-0-2-10", or all eight groups of four digits for IPv6.
std::string ip_label(const IpAddress& address);

}  // namespace glanth
