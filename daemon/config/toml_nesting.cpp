#include "daemon/config/toml_nesting.h"

#include <algorithm>
#include <vector>

namespace glanth {
namespace {

// The offset of the last byte of the string that begins at `start`. One that is not closed ends with its
// line or with the text, so that the parser gets to report it.
size_t string_end(std::string_view text, size_t start) {
  const char quote = text[start];
  const std::string_view triple = quote == '"' ? R"(""")" : "'''";
  const bool multi_line = text.substr(start).starts_with(triple);
  for (size_t at = start + (multi_line ? triple.size() : 1); at < text.size(); ++at) {
    if (quote == '"' && text[at] == '\\') {
      ++at;
    } else if (!multi_line && (text[at] == quote || text[at] == '\n')) {
      return at;
    } else if (text.substr(at).starts_with(triple)) {
      // Its content may end in quotes too.
      return std::min(text.find_first_not_of(quote, at), text.size()) - 1;
    }
  }
  return text.size() - 1;
}

}  // namespace

std::optional<size_t> find_excess_nesting(std::string_view text) {
  std::vector<size_t> inside_brackets{0};  // The depth at the top level and inside each open bracket.
  size_t depth = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    switch (text[at]) {
      case '"':
      case '\'': at = string_end(text, at); break;
      case '#': at = std::min(text.find('\n', at), text.size()) - 1; break;
      case '.': ++depth; break;
      case '[':
      case '{': inside_brackets.push_back(++depth); break;
      case ']':
      case '}':
        if (inside_brackets.size() > 1) inside_brackets.pop_back();
        break;
      case ',':
      case '\n': depth = inside_brackets.back(); break;
      default: break;
    }
    if (depth > kMaxTomlNesting) return at;
  }
  return std::nullopt;
}

}  // namespace glanth
