#include "daemon/store/written_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace glanth {
namespace {

constexpr size_t kBytesBetweenReleases = 1 << 20;

}  // namespace

void WrittenPages::add(std::string_view stored_value) {
  if (span_.empty()) span_ = stored_value;
  span_ = {std::min(span_.begin(), stored_value.begin()), std::max(span_.end(), stored_value.end())};
  added_since_release_ += stored_value.size();
}

// Mapping the file afresh would do the same, but would leave LMDB without a map if memory were short.
void WrittenPages::release() {
  if (added_since_release_ < kBytesBetweenReleases) return;
  added_since_release_ = 0;
  const size_t offset_in_page = reinterpret_cast<uintptr_t>(span_.data()) % ::getpagesize();
  ::madvise(const_cast<char*>(span_.data()) - offset_in_page, offset_in_page + span_.size(), MADV_DONTNEED);
}

}  // namespace glanth
