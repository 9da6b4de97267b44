/*
 * Asks utf8proc for the character's general category and tests it against a fixed list. Space
 * separators (Zs) are not on it, so U+0020 gives false.
 */
#include "base/unicode_category.h"

#include <utf8proc.h>

namespace glanth {

bool is_nonprinting(char32_t character) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(character))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    default: return false;
  }
}

}  // namespace glanth
