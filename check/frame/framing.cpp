#include "check/frame/framing.h"

namespace glanth {

Task<CheckResult<std::string>> read_frame(Connection& connection, const Framing& framing,
                                          std::string_view prefix) {
  while (true) {
    CO_TRY_ASSIGN(const size_t size, framing.frame_size(connection.buffered()));
    if (size > framing.max_frame) co_return fail_down("{}{}", prefix, framing.too_large);
    if (size <= connection.buffered().size()) co_return connection.take(size);

    const IoResult<> read = co_await connection.fill_to(size);
    if (!read && read.error().kind() == IoError::Kind::UnexpectedEof) {
      co_return fail_down("{}{}", prefix, framing.closed);
    }
    CO_TRY(in_phase(prefix, read));
  }
}

}  // namespace glanth
