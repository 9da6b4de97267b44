#include "daemon/store/mapped_pages.h"

#include <sys/mman.h>

namespace glanth {
namespace {

// About a hundred records, and the pages above them in the tree.
constexpr size_t kBytesBetweenReleases = 16 << 10;

}  // namespace

// Reading a page would otherwise map the pages around it too, which no commit reads.
MappedPages::MappedPages(std::span<const std::byte> map) : map_(map) {
  ::madvise(const_cast<std::byte*>(map_.data()), map_.size(), MADV_RANDOM);
}

void MappedPages::note_written(size_t bytes) {
  written_since_release_ += bytes;
  if (written_since_release_ >= kBytesBetweenReleases) release();
}

void MappedPages::release() {
  if (written_since_release_ == 0) return;
  written_since_release_ = 0;
  // Only the pages that are present cost the system anything to drop.
  if (!map_.empty()) ::madvise(const_cast<std::byte*>(map_.data()), map_.size(), MADV_DONTNEED);
}

}  // namespace glanth
