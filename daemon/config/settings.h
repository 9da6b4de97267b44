// The settings that [defaults] and every service share.
#pragma once

#include <array>
#include <string_view>

#include "daemon/config/config.h"
#include "daemon/config/table_reader.h"

namespace glanth {

inline constexpr std::array<std::string_view, 9> kSettingKeys{
    "interval", "timeout", "slow_start", "rise", "fall", "jitter", "on_all_down", "balance", "peers"};

// The table's settings, with the inherited value for each that is absent or refused.
ServiceSettings parse_service_settings(const TableReader& table, const ServiceSettings& inherited);

}  // namespace glanth
