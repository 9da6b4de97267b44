// Unicode's general categories, from utf8proc's tables, which follow each Unicode release.
#pragma once

namespace glanth {

// In a category that has no glyph of its own: Cc, Cf, Cs, Co, Cn (unassigned and noncharacters), Zl or Zp.
bool is_nonprinting(char32_t character);

}  // namespace glanth
