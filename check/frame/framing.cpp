#include "check/frame/framing.h"

#include <cerrno>

namespace glanth {
namespace {

bool is_close(const IoError& error, const Framing& framing) {
  if (error.kind() == IoError::Kind::UnexpectedEof) return true;
  return framing.reset_is_close && (error.is(ECONNRESET) || error.is(ECONNABORTED));
}

}  // namespace

Task<CheckResult<std::string>> read_frame(Connection& connection, const Framing& framing,
                                          std::string_view prefix) {
  while (true) {
    CO_TRY_ASSIGN(const size_t size, framing.frame_size(connection.buffered()));
    if (size > framing.max_frame) co_return fail_down("{}{}", prefix, framing.too_large);
    if (size <= connection.buffered().size()) co_return connection.take(size);

    const IoResult<> read = co_await connection.fill_to(size);
    if (!read && is_close(read.error(), framing)) {
      co_return fail_down("{}{}", framing.closed_prefix.value_or(prefix), framing.closed);
    }
    CO_TRY(in_phase(prefix, read));
  }
}

}  // namespace glanth
