#include "daemon/store/mapped_pages.h"

#include <sys/mman.h>

namespace glanth {
namespace {

// Reading a page maps the pages around it too, as far as the system's cache holds them in one piece: some 64
// KiB for each record rewritten, as measured. Some eight records between releases keep a commit's share of
// the map at about two megabytes, for a system call each 16 KiB.
constexpr size_t kBytesBetweenReleases = 16 << 10;

}  // namespace

void MappedPages::note_written(size_t bytes) {
  written_since_release_ += bytes;
  if (written_since_release_ >= kBytesBetweenReleases) release();
}

void MappedPages::release() {
  written_since_release_ = 0;
  // Only the pages that are present cost the system anything to drop.
  if (!map_.empty()) ::madvise(const_cast<std::byte*>(map_.data()), map_.size(), MADV_DONTNEED);
}

}  // namespace glanth
