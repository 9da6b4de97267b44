#include "check/frame/framing.h"

namespace glanth {

Task<CheckResult<std::string>> read_frame(Connection& connection, const Framing& framing,
                                          std::string_view prefix) {
  while (true) {
    CO_TRY_ASSIGN(const size_t size, framing.frame_size(connection.buffered()));
    if (size > framing.max_frame) co_return fail_down("{}{}", prefix, framing.too_large);
    if (size <= connection.buffered().size()) co_return connection.take(size);

    const auto count = co_await connection.fill(size - connection.buffered().size());
    const bool closed = count ? *count == 0 : count.error().kind() == IoError::Kind::UnexpectedEof;
    if (closed) co_return fail_down("{}{}", prefix, framing.closed);
    if (!count) co_return io_check_error(prefix, count.error());
  }
}

}  // namespace glanth
