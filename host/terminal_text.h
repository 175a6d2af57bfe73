// Text made safe to print on a terminal: what a command shows of stored or
// outside text, and what the client shows of the service's messages.
#pragma once

#include <string>
#include <string_view>

namespace tsched {

// `text` with every control character (C0, DEL, C1, the line separators and
// the bidirectional overrides) and every byte that is not valid UTF-8
// written as an escape (\n, \t, \x1b, \u0085...), so stored text can
// neither break a line or a table nor drive the terminal. Everything else,
// the backslash included, stays as it is.
std::string EscapeForTerminal(std::string_view text);

}  // namespace tsched
