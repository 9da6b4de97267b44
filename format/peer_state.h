// What a daemon knows of its peer group, as it is stored under `meta/peers` for `status` to show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fields.h"
#include "base/json_writer.h"

namespace glanth {

struct PeerMember {
  std::string addr;
  bool live = false;
  std::vector<std::string> services_off;

  bool operator==(const PeerMember&) const = default;
};

// The member checks the service by another definition.
struct PeerMismatch {
  std::string service;
  std::string member;

  bool operator==(const PeerMismatch&) const = default;
};

// The backend passes here while the votes say that it is down.
struct PeerDisagreement {
  std::string service;
  std::string backend;
  uint32_t down = 0;   // Written, not read back.
  uint32_t fresh = 0;  // Written, not read back.

  bool operator==(const PeerDisagreement&) const = default;
};

// An assigned checker that is live and yet sends no results.
struct PeerSilent {
  std::string service;
  std::string backend;  // Written, not read back.
  std::string member;

  bool operator==(const PeerSilent&) const = default;
};

// A member whose clock is out of limits.
struct PeerClock {
  std::string member;
  int64_t offset_ms = 0;  // Positive when its clock is ahead.

  bool operator==(const PeerClock&) const = default;
};

struct PeerState {
  std::optional<std::string> listen;
  std::vector<PeerMember> members;
  std::vector<PeerMismatch> digest_mismatch;
  std::vector<PeerDisagreement> disagreements;
  std::vector<std::string> services_off;
  std::vector<PeerSilent> silent_checkers;
  std::vector<PeerClock> clock_offsets;

  bool operator==(const PeerState&) const = default;
};

void write_json(JsonWriter& json, const PeerState& state);

// Each record may be an object, or an array of its fields in the order in which they are declared here.
template <>
struct JsonDecoder<PeerState> {
  static Result<PeerState> decode(const Value& value);
};

}  // namespace glanth
