#include "daemon/checker/transient_read.h"

#include <algorithm>
#include <array>

namespace glanth {
namespace {

// The largest TLS record, so that a read leaves nothing behind in the session.
constexpr size_t kBufferSize = 16384;

thread_local std::array<char, kBufferSize> buffer;

}  // namespace

Task<IoResult<std::string_view>> read_transient(Stream& stream, size_t most) {
  CO_TRY_ASSIGN(const size_t count, co_await stream.read_some({buffer.data(), std::min(most, kBufferSize)}));
  co_return std::string_view(buffer.data(), count);
}

}  // namespace glanth
