/*
 * Reads the ball's line-based text. ReadLine sorts one line into blank, comment, header, unclosed
 * header, key or ignored. Lookup walks those lines once, either to find a section's extent and a
 * key's line and value, or to collect header or key names. The remaining helpers decide how a key
 * line is written (quoting, length, placement) and whether a name or value would read back
 * unchanged. A writer sizes a line with KeyLineLength, places it with InsertionPoint and fills it
 * with WriteKeyLine, all from offsets given by the same Lookup.
 */
#include "hostsharedsource/HssVA/cfg_ball_text.h"

#include "platform/text_case.h"

namespace cfgball {
namespace {

enum class LineKind { kBlank, kComment, kHeader, kOpenHeader, kKey, kIgnored };

struct Line {
  std::size_t start = 0;  // first character of the line
  std::size_t next = 0;   // just after its line feed, or the text's end
  LineKind kind = LineKind::kBlank;
  std::wstring_view name;  // header name or key
  std::size_t valueStart = 0;
  std::size_t valueEnd = 0;
};

// Classifies the line that starts at start.
Line ReadLine(std::wstring_view text, std::size_t start) {
  Line line;
  line.start = start;
  std::size_t lineFeed = text.find(L'\n', start);
  line.next = lineFeed == std::wstring_view::npos ? text.size() : lineFeed + 1;

  // Both ends are trimmed of blanks, the line's own CR and LF included, so a line holding only
  // blanks stays kBlank with no name.
  std::size_t first = start;
  std::size_t last = line.next;
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  if (first == last) return line;

  const wchar_t lead = text[first];
  if (lead == L'#' || lead == L';') {
    line.kind = LineKind::kComment;
    return line;
  }
  if (lead == L'[') {
    // The name is everything up to the first ']', untrimmed, so "[ a ]" names " a " and "[]" names
    // the empty string; whatever follows the ']' is ignored.
    std::wstring_view body = text.substr(first + 1, last - first - 1);
    std::size_t close = body.find(L']');
    if (close == std::wstring_view::npos) {
      line.kind = LineKind::kOpenHeader;
    } else {
      line.kind = LineKind::kHeader;
      line.name = body.substr(0, close);
    }
    return line;
  }
  if (lead == L'=') {
    line.kind = LineKind::kIgnored;
    return line;
  }

  line.kind = LineKind::kKey;
  std::wstring_view body = text.substr(first, last - first);
  std::size_t equals = body.find(L'=');
  // A key with no '=' gets an empty value placed at the line's trimmed end.
  if (equals == std::wstring_view::npos) {
    line.name = body;
    line.valueStart = line.valueEnd = last;
    return line;
  }
  std::size_t keyEnd = equals;
  while (keyEnd > 0 && IsBlank(body[keyEnd - 1])) --keyEnd;
  line.name = body.substr(0, keyEnd);
  std::size_t valueStart = first + equals + 1;
  while (valueStart < last && IsBlank(text[valueStart])) ++valueStart;
  std::size_t valueEnd = last;
  // One pair of enclosing quotes is removed after blanks are skipped, so k = "a b" yields the
  // value a b; a lone quote (length 1) is kept.
  if (valueEnd - valueStart >= 2 && text[valueStart] == L'"' && text[valueEnd - 1] == L'"') {
    ++valueStart;
    --valueEnd;
  }
  line.valueStart = valueStart;
  line.valueEnd = valueEnd;
  return line;
}

// Just after the line feed that ends the last non-blank line before pos, or
// 0 when only blanks precede pos. noLineEnd is set when that line runs to the
// text's end without a line feed.
std::size_t AfterLastNonBlankLine(std::wstring_view text, std::size_t pos, bool* noLineEnd) {
  *noLineEnd = false;
  // Stepping back over blanks also crosses whole blank lines, since LF and CR count as blanks.
  std::size_t back = pos;
  while (back > 0 && IsBlank(text[back - 1])) --back;
  if (back == 0) return 0;
  // back sits just after the last non-blank character, so the first line feed at or after it ends
  // that line. For "a=1\r\n\r\n[b]" with pos 7, back is 3 and the result is 5, which leaves the
  // blank line after the returned point.
  std::size_t lineFeed = text.substr(0, pos).find(L'\n', back);
  if (lineFeed != std::wstring_view::npos) return lineFeed + 1;
  if (pos == text.size()) {
    *noLineEnd = true;
    return text.size();
  }
  return pos;  // pos starts a line, so a line feed precedes it; kept for safety
}

}  // namespace

std::wstring_view TrimBlanks(std::wstring_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

bool SameName(std::wstring_view a, std::wstring_view b) { return platform::EqualsNoCase(a, b); }

LookupResult Lookup(std::wstring_view text, LookupMode mode, std::wstring_view section,
                    std::wstring_view key, std::vector<std::wstring>* names) {
  LookupResult result;
  // The unnamed section runs from the start of the text.
  bool inSection = mode != LookupMode::kCollectSections && section.empty();
  // For the unnamed section, sectionFound starts true with sectionStart 0; collecting sections
  // never enters any section.
  result.sectionFound = inSection;
  bool endKnown = false;

  for (std::size_t pos = 0; pos < text.size();) {
    Line line = ReadLine(text, pos);
    pos = line.next;

    if (line.kind == LineKind::kHeader || line.kind == LineKind::kOpenHeader) {
      // A header name is listed each time it appears, so duplicates repeat; unclosed headers are
      // not listed.
      if (mode == LookupMode::kCollectSections) {
        if (line.kind == LineKind::kHeader && !line.name.empty()) names->emplace_back(line.name);
        continue;
      }
      // A repeated header re-enters the section, so its later keys still count, but only the first
      // header's start and the first ending header are kept. An empty header "[]" matches the
      // unnamed section.
      if (line.kind == LineKind::kHeader && SameName(line.name, section)) {
        if (!result.sectionFound) {
          result.sectionFound = true;
          result.sectionStart = line.start;
        }
        inSection = true;
      } else if (inSection) {
        inSection = false;
        if (!endKnown) {
          endKnown = true;
          result.sectionEnd = line.start;
        }
      }
    } else if (line.kind == LineKind::kKey && inSection) {
      if (mode == LookupMode::kCollectKeys) {
        names->emplace_back(line.name);
      } else if (!result.keyFound && !key.empty() && SameName(line.name, key)) {
        result.keyFound = true;
        result.lineStart = line.start;
        result.lineNext = line.next;
        result.valueStart = line.valueStart;
        result.valueEnd = line.valueEnd;
      }
    }

    // The walk stops early only once the section has ended and nothing more is sought; otherwise a
    // later repeat of the header could still hold the key.
    if (mode == LookupMode::kFind && endKnown && (result.keyFound || key.empty())) break;
  }
  // A section that no header ends runs to the text's end.
  if (result.sectionFound && !endKnown) result.sectionEnd = text.size();
  return result;
}

// A value such as "x" is quoted so that the reader strips only the added pair: it is written as
// ""x"" and reads back as "x".
bool NeedsQuotes(std::wstring_view value) {
  auto special = [](wchar_t c) {
    return c == L'\t' || c == L'\n' || c == L'\r' || c == L' ' || c == L'"';
  };
  return !value.empty() && (special(value.front()) || special(value.back()));
}

std::size_t KeyLineLength(std::wstring_view key, std::wstring_view value, bool quoted) {
  // Two characters are for CR LF; a value adds '=' and, when quoted, two quotes. Key k with value
  // ab, quoted, gives 1+2+1+2+2 = 8 for k="ab" CR LF.
  std::size_t length = key.size() + 2;
  if (!value.empty()) length += 1 + value.size() + (quoted ? 2 : 0);
  return length;
}

void WriteKeyLine(wchar_t* out, std::wstring_view key, std::wstring_view value, bool quoted) {
  // copy returns the count it wrote, so adding out moves out past it. An empty value writes only
  // the key, which ReadLine reads back as a key with an empty value.
  out = key.copy(out, key.size()) + out;
  if (!value.empty()) {
    *out++ = L'=';
    if (quoted) *out++ = L'"';
    out = value.copy(out, value.size()) + out;
    if (quoted) *out++ = L'"';
  }
  *out++ = L'\r';
  *out = L'\n';
}

std::size_t InsertionPoint(std::wstring_view text, std::size_t sectionEnd, bool* appendLineEnd) {
  return AfterLastNonBlankLine(text, sectionEnd, appendLineEnd);
}

std::size_t StartOfTrailingBlankLines(std::wstring_view text, std::size_t headerStart) {
  bool noLineEnd = false;
  // Starting removal here takes the blank lines between the earlier content and the header along
  // with the section.
  std::size_t start = AfterLastNonBlankLine(text, headerStart, &noLineEnd);
  // A header that starts the text has nothing before it.
  return noLineEnd ? headerStart : start;
}

bool IsStorableKey(std::wstring_view trimmedKey) {
  // Each refusal matches how ReadLine would misread the line. An empty key or a leading '#', ';'
  // or '[' would read as blank, comment or header, an '=' would split the key, and a line feed
  // would split the line.
  if (trimmedKey.empty()) return false;
  const wchar_t lead = trimmedKey.front();
  if (lead == L'#' || lead == L';' || lead == L'[') return false;
  return trimmedKey.find_first_of(L"=\n") == std::wstring_view::npos;
}

bool IsStorableSection(std::wstring_view section) {
  // A ']' would end the header name early, and a line feed would break the header line.
  return section.find_first_of(L"]\n") == std::wstring_view::npos;
}

bool IsStorableValue(std::wstring_view value) {
  return value.find(L'\n') == std::wstring_view::npos;
}

}  // namespace cfgball
