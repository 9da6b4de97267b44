/*
 * Gives the text of the GLANTH_VERSION macro, fixed at compile time.
 */
#include "base/version.h"

namespace glanth {

std::string_view version() {
  return GLANTH_VERSION;
}

}  // namespace glanth
