/*
 * Builds the text form of a lookup failure, with a fixed upper-case word for its kind placed
 * before the message.
 */
#include "glanth/lookup_result.h"

#include <fmt/core.h>

namespace glanth {

std::string_view to_string(LookupErrorKind kind) {
  switch (kind) {
    case LookupErrorKind::Unavailable: return "UNAVAILABLE";
    case LookupErrorKind::Incompatible: return "INCOMPATIBLE";
    case LookupErrorKind::NotFound: return "NOT_FOUND";
    case LookupErrorKind::AllDown: return "ALL_DOWN";
  }
  std::unreachable();
}

std::string LookupError::to_string() const {
  // The qualified name is needed: a plain to_string here would find only this member, which takes
  // no argument.
  return fmt::format("{}: {}", glanth::to_string(kind), message);
}

}  // namespace glanth
