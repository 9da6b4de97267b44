#include "base/check_error.h"

namespace glanth {

CheckError classify_io_error(std::string_view prefix, const IoError& error) {
  return {is_local_failure(error) ? CheckError::Class::Error : CheckError::Class::Down,
          fmt::format("{}{}", prefix, error)};
}

}  // namespace glanth
