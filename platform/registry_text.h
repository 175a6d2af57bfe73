// Text helpers of the registry: the hive keeps names and text values as UTF-8
// and compares names by a case-folded form.
//
// Thread-safety: all functions are pure and may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::registry {

// UTF-8 of `text`; nullopt when it holds a code point that UTF-8 cannot carry
// (a surrogate or a value past U+10FFFF).
std::optional<std::string> ToUtf8(std::wstring_view text);

// The wide text of `utf8`; malformed sequences become U+FFFD.
std::wstring FromUtf8(std::string_view utf8);

// The form under which names are compared and ordered: every character upper
// cased by the C.UTF-8 locale's rules (ASCII only when that locale is
// missing), independent of the process's own locale, then UTF-8.
// nullopt as for ToUtf8.
std::optional<std::string> FoldName(std::wstring_view name);

}  // namespace platform::registry
