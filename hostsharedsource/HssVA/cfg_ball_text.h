// The ball's text layout: how lines are classified, how a section and key are
// found, how a key line is written. Pure functions over a text view; the
// caller holds whatever lock guards the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cfgball {

// The characters trimmed from both ends of every line.
inline bool IsBlank(wchar_t c) {
  return c == 0 || c == L'\t' || c == L'\n' || c == L'\r' || c == L' ';
}

std::wstring_view TrimBlanks(std::wstring_view text);

// Equal length and equal after upper-casing each character.
bool SameName(std::wstring_view a, std::wstring_view b);

enum class LookupMode {
  kFind,             // find the key in the section (an empty key finds nothing)
  kCollectSections,  // list every non-empty header name
  kCollectKeys,      // list every key of the section
};

struct LookupResult {
  bool sectionFound = false;
  std::size_t sectionStart = 0;  // start of the first matching header line
  std::size_t sectionEnd = 0;    // start of the header that first ended it
  bool keyFound = false;
  std::size_t lineStart = 0;   // the key's line, indentation included
  std::size_t lineNext = 0;    // just after its line feed (or the text's end)
  std::size_t valueStart = 0;  // the value, surrounding quotes removed
  std::size_t valueEnd = 0;
};

// Walks the text once. In the collecting modes the names are appended to
// *names (which may throw std::bad_alloc); otherwise names is not used.
LookupResult Lookup(std::wstring_view text, LookupMode mode, std::wstring_view section,
                    std::wstring_view key, std::vector<std::wstring>* names);

// True when a value must be written inside double quotes to read back as it
// was: its first or last character is a tab, line feed, carriage return,
// space or double quote.
bool NeedsQuotes(std::wstring_view value);

// Characters of the line written for key and value: key, "=", quotes,
// value, carriage return and line feed (an empty value: key and line end).
std::size_t KeyLineLength(std::wstring_view key, std::wstring_view value, bool quoted);

// Writes that line at out, which has room for KeyLineLength characters.
void WriteKeyLine(wchar_t* out, std::wstring_view key, std::wstring_view value, bool quoted);

// Where a new key line goes in a found section: just after the line feed that
// ends the section's last non-blank line, or 0 when only blanks precede the
// section's end. appendLineEnd is set when that line is the text's last and
// has no line feed, so one must be added at the text's end first.
std::size_t InsertionPoint(std::wstring_view text, std::size_t sectionEnd, bool* appendLineEnd);

// Where DeleteSection starts removing when the section runs to the text's
// end: back over the blank lines before its header.
std::size_t StartOfTrailingBlankLines(std::wstring_view text, std::size_t headerStart);

// Whether a key, section name or value written by the ball reads back as the
// same key, the same section and the same value.
bool IsStorableKey(std::wstring_view trimmedKey);
bool IsStorableSection(std::wstring_view section);
bool IsStorableValue(std::wstring_view value);

}  // namespace cfgball
