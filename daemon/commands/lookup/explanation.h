// Every decision of the selection rules for one service, put into words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/records.h"
#include "format/tiers.h"

namespace glanth {

// Whose choice is explained. The two differ in how they share turns among unequal weights.
enum class Chooser : uint8_t { Client, DnsServer };

struct Circumstances {
  Chooser chooser = Chooser::Client;
  Freshness freshness = Freshness::Fresh;
  std::string_view key;
  std::optional<std::string> local_site;
  uint64_t now_ms = 0;
};

// Every list is in the order of the configuration.
struct SelectionExplanation {
  struct Excluded {
    std::string id;
    std::string_view reason;
  };

  struct SlowStart {
    std::string id;
    uint32_t step;
    uint32_t weight;
  };

  std::string service;
  Balance balance;
  OnAllDown on_all_down;
  RuleTier tier;
  std::vector<std::string> candidates;
  std::vector<Excluded> excluded;
  std::vector<SlowStart> slow_start;
  std::string rule;
  std::optional<std::string> chosen;  // Known only where no rotation counter has a say.
};

SelectionExplanation explain_selection(const ServiceRecord& service, const Circumstances& circumstances);

}  // namespace glanth
