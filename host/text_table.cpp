/*
 * Measures UTF-8 text in terminal columns with ICU and lays out tables from it. DisplayWidth and
 * CutToWidth convert the text to UTF-16, split it into grapheme clusters and sum each cluster's
 * columns; printable ASCII is measured by its byte count. RenderTextTable escapes every cell, cuts
 * cells to their limits in the aligned style, sizes each column to its widest header or cell, and
 * lets JoinLine pad and separate each line.
 */
#include "host/text_table.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace tsched {
namespace {

constexpr char kEllipsis[] = "\u2026";
constexpr std::size_t kEllipsisColumns = 1;
constexpr UChar32 kEmojiPresentationSelector = 0xFE0F;

bool IsPrintableAscii(std::string_view text) {
  // In printable ASCII every byte is one column, so the byte count is the width and ICU is
  // skipped.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// One code point on its own: marks, format characters (joiners, selectors
// count as marks) and controls take no column.
std::size_t CodePointColumns(UChar32 c) {
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
    case U_CONTROL_CHAR:
      return 0;
    default:
      break;
  }
  const int width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (width == U_EA_WIDE || width == U_EA_FULLWIDTH) return 2;
  // A character that is neither wide nor fullwidth takes two columns only if it has default emoji
  // presentation, so U+2764 alone counts one.
  return u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) ? 2 : 1;
}

// A cluster shows as its first code point does; a text-style emoji followed
// by the emoji selector shows as an emoji. The joined parts of a sequence
// (family, flag, skin tone) share the first one's cell.
std::size_t ClusterColumns(const icu::UnicodeString& text, int32_t start, int32_t end) {
  const UChar32 base = text.char32At(start);
  const std::size_t columns = CodePointColumns(base);
  if (columns == 1 && u_hasBinaryProperty(base, UCHAR_EMOJI) &&
      text.indexOf(kEmojiPresentationSelector, start, end - start) >= 0) {
    return 2;
  }
  return columns;
}

// The grapheme iterator of this thread, made once: making one loads rules.
// Null when ICU has no break data here.
icu::BreakIterator* Graphemes() {
  // The iterator is thread_local because setText changes it, so one instance cannot serve two
  // threads at once.
  thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return iterator.get();
}

// The ends of the grapheme clusters of `text`, in order. Without break data,
// each code point with the marks and format characters after it.
std::vector<int32_t> ClusterEnds(const icu::UnicodeString& text) {
  std::vector<int32_t> ends;
  if (icu::BreakIterator* iterator = Graphemes(); iterator != nullptr) {
    iterator->setText(text);
    iterator->first();
    // The boundary at 0 is skipped, so each entry is a cluster's end and the last one is
    // text.length().
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
      ends.push_back(end);
    }
    return ends;
  }
  for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
    // A zero-column code point joins the cluster before it. For e + U+0301, 'e' pushes 1 and the
    // accent moves that end to 2. One at the very start has no cluster to join, so it opens its
    // own.
    if (!ends.empty() && CodePointColumns(text.char32At(at)) == 0) {
      ends.back() = text.moveIndex32(at, 1);
    } else {
      ends.push_back(text.moveIndex32(at, 1));
    }
  }
  return ends;
}

icu::UnicodeString FromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string JoinLine(const std::vector<std::string>& cells,
                     const std::vector<std::size_t>* widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += widths == nullptr ? "\t" : "  ";
    line += cells[i];
    if (widths != nullptr && i + 1 < cells.size()) {
      // The widths come from these same cells, so the subtraction cannot wrap; the last cell gets
      // no pad.
      line.append((*widths)[i] - DisplayWidth(cells[i]), ' ');
    }
  }
  if (widths != nullptr) {
    // An empty last cell leaves no blanks behind.
    while (!line.empty() && line.back() == ' ') line.pop_back();
  }
  // The stripping above also removes spaces at the end of the last cell's own text.
  return line + "\n";
}

}  // namespace

TableStyle TableStyleFor(const HostContext& context) {
  return context.noHeaders ? TableStyle::kTabSeparated : TableStyle::kAligned;
}

std::size_t DisplayWidth(std::string_view text) {
  if (IsPrintableAscii(text)) return text.size();
  const icu::UnicodeString wide = FromUtf8(text);
  std::size_t columns = 0;
  int32_t start = 0;
  for (const int32_t end : ClusterEnds(wide)) {
    columns += ClusterColumns(wide, start, end);
    start = end;
  }
  return columns;
}

std::string CutToWidth(std::string_view text, std::size_t limit) {
  // kWholeCell is 0, so a limit of 0 means no limit rather than an empty cell.
  if (limit == kWholeCell || DisplayWidth(text) <= limit) return std::string(text);
  if (limit <= kEllipsisColumns) return kEllipsis;
  const std::size_t room = limit - kEllipsisColumns;
  // Example: 255 'n' at limit 40 leaves room 39, giving 39 letters and the ellipsis, 40 columns in
  // all.
  if (IsPrintableAscii(text)) return std::string(text.substr(0, room)) + kEllipsis;
  const icu::UnicodeString wide = FromUtf8(text);
  std::size_t columns = 0;
  int32_t kept = 0;
  for (const int32_t end : ClusterEnds(wide)) {
    columns += ClusterColumns(wide, kept, end);
    // Stops at the first cluster that would pass room. For 日本語日本語 at limit 5, room is 4: 日 (2) and
    // 本 (4) fit, but 語 would make 6, so the result is 日本… at 5 columns.
    if (columns > room) break;
    kept = end;
  }
  std::string cut;
  wide.tempSubString(0, kept).toUTF8String(cut);
  return cut + kEllipsis;
}

std::string RenderTextTable(const std::vector<std::string>& headers,
                            const std::vector<std::size_t>& limits,
                            const std::vector<std::vector<std::string>>& rows, TableStyle style,
                            std::string_view whenEmpty) {
  const bool aligned = style == TableStyle::kAligned;
  if (rows.empty() && !aligned) return {};
  if (rows.empty() && !whenEmpty.empty()) return std::string(whenEmpty) + "\n";
  std::vector<std::vector<std::string>> shown;
  shown.reserve(rows.size());
  for (const std::vector<std::string>& row : rows) {
    std::vector<std::string>& cells = shown.emplace_back();
    // Each row is made exactly as long as headers, so missing cells become empty and extra ones
    // are dropped; this keeps widths[i] in range below.
    for (std::size_t i = 0; i < headers.size(); ++i) {
      const std::string escaped = i < row.size() ? EscapeForTerminal(row[i]) : std::string();
      const std::size_t limit = i < limits.size() ? limits[i] : kWholeCell;
      cells.push_back(aligned ? CutToWidth(escaped, limit) : escaped);
    }
  }
  std::string out;
  if (!aligned) {
    for (const std::vector<std::string>& cells : shown) out += JoinLine(cells, nullptr);
    return out;
  }
  std::vector<std::size_t> widths;
  for (const std::string& header : headers) widths.push_back(DisplayWidth(header));
  for (const std::vector<std::string>& cells : shown) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
    }
  }
  out += JoinLine(headers, &widths);
  for (const std::vector<std::string>& cells : shown) out += JoinLine(cells, &widths);
  return out;
}

}  // namespace tsched
