// Text conversions between the wide strings of the variant record and the
// UTF-8 of libxml2.
#pragma once

#include <string>
#include <string_view>

namespace xml_text {

// Encodes wide text as UTF-8. Returns false, leaving *out unspecified, when
// a character cannot appear in an XML document (control characters other
// than tab, line feed and carriage return, surrogates, U+FFFE, U+FFFF or
// anything above U+10FFFF).
bool WideToXmlUtf8(std::wstring_view text, std::string* out);

// Decodes UTF-8 (as libxml2 hands it out); a malformed sequence becomes
// U+FFFD. Null reads as empty.
std::wstring Utf8ToWide(const char* text);
std::wstring Utf8ToWide(std::string_view text);

// UTF-8 of a file path, for messages and the file system; characters that
// UTF-8 cannot encode become '?'.
std::string PathToUtf8(std::wstring_view path);

}  // namespace xml_text
