#include "check/frame/io_failure.h"

namespace glanth {

std::unexpected<CheckError> io_check_error(std::string_view prefix, const IoError& error) {
  return std::unexpected(classify_io_error(error.kind() == IoError::Kind::Tls ? "tls: " : prefix, error));
}

}  // namespace glanth
