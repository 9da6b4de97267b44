/*
 * Compares the owner with the kernel's overflow uid, then looks for it in this process's uid map.
 * Both files are read anew on each call.
 */
#include "base/user_namespace.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/file.h"
#include "base/utf8.h"

namespace glanth {
namespace {

constexpr size_t kMaxProcFileSize = 1 << 16;

// A line of the map: the first uid inside, the first outside, how many follow.
bool line_maps(std::string_view line, uid_t owner) {
  std::vector<uint64_t> numbers;
  for (const std::string_view field : split(line, ' ')) {
    // Columns are padded with spaces, so the split yields empty fields.
    if (field.empty()) continue;
    const auto number = parse_integer<uint64_t>(field);
    if (!number) return false;
    numbers.push_back(*number);
  }
  // Comparing first keeps the unsigned subtraction from wrapping. "0 100000 65536" covers owner
  // 65535, as 65535 - 0 < 65536, but not 65536.
  return numbers.size() == 3 && owner >= numbers[0] && owner - numbers[0] < numbers[2];
}

}  // namespace

bool is_unmapped_owner(uid_t owner) {
  const auto overflow = open_capped("/proc/sys/kernel/overflowuid", kMaxProcFileSize);
  const auto map = open_capped("/proc/self/uid_map", kMaxProcFileSize);
  if (!overflow || !map || parse_integer<uid_t>(trim_end(*overflow)) != owner) return false;
  for (const std::string_view line : split(*map, '\n')) {
    // An overflow uid that the map covers can be a real user.
    if (line_maps(line, owner)) return false;
  }
  return true;
}

}  // namespace glanth
