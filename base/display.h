// Making text from outside safe to put in a log line, in the store or on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace glanth {

// Replaces control, invisible and bidirectional characters with \t, \n, \r or \u{1b}, and invalid UTF-8 with
// U+FFFD. Quotes and backslashes stay as they are.
std::string display_safe(std::string_view text);

// `display_safe`, cut to 512 characters of which the last is an ellipsis.
std::string cap_display_text(std::string_view text);

// The text between double quotes. Besides the escapes of `display_safe` it has \", \\, \0, and \u{a0} for
// what shows as a blank that is no space, for every character that `is_nonprinting`, and for a mark that
// would combine with what stands before the text.
std::string quote_text(std::string_view text);

// For a text without quotes around it: the escapes of `quote_text`, and \'.
std::string escape_text(std::string_view text);

// Bytes that need not be text: printable ASCII, \t, \r, \n, \", \', \\, and \x1b for the rest.
std::string escape_bytes(std::string_view bytes);

}  // namespace glanth
