// Tables that tsched prints for people, and the same rows for scripts.
//
// For people (TableStyle::kAligned): a header line, then one line per row,
// columns left aligned by the columns a terminal shows (East Asian wide and
// fullwidth characters and emoji take two, combining marks, joiners and
// variation selectors none) and two blanks apart; a cell wider than its
// column's limit is cut on a character boundary and ends with "…".
// For scripts (TableStyle::kTabSeparated, --no-headers): no header, cells
// whole and separated by one tab. Cells are escaped for the terminal in
// both styles (EscapeForTerminal), so a tab or a line end in stored text
// shows as "\t" or "\n" and cannot split a cell or a row.
//
// Stateless; any thread may call.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_context.h"

namespace tsched {

enum class TableStyle { kAligned, kTabSeparated };

// The style a command prints its tables in: kTabSeparated under --no-headers.
TableStyle TableStyleFor(const HostContext& context);

// The widest a name is shown in a table; longer ones are cut with "…".
inline constexpr std::size_t kNameColumns = 40;
// Free text in a table (notes, reasons): cut past this many columns.
inline constexpr std::size_t kNoteColumns = 60;
// A column without a limit.
inline constexpr std::size_t kWholeCell = 0;

// The columns a terminal gives UTF-8 text: a grapheme cluster takes two
// when it starts with a wide or fullwidth character or an emoji (or is an
// emoji by its variation selector), none when it is only marks or format
// characters, else one. Text that is not valid UTF-8 is measured as ICU
// reads it (one column per replacement character).
std::size_t DisplayWidth(std::string_view text);

// `text` when it is at most `limit` columns wide; otherwise its longest
// leading run of whole grapheme clusters that leaves room for "…", then
// "…". A limit of kWholeCell keeps every text whole.
std::string CutToWidth(std::string_view text, std::size_t limit);

// One column of a table of `Row`s: its header, how a row's cell reads, and
// the most columns the cell is shown in (kWholeCell: no limit).
template <typename Row>
struct TableColumn {
  std::string header;
  std::function<std::string(const Row&)> cell;
  std::size_t limit = kWholeCell;
};

// The table's text in `style`, ending in a line end. With no rows: nothing
// for scripts, and `whenEmpty` (a line of its own) for people, or the header
// alone when that is empty.
std::string RenderTextTable(const std::vector<std::string>& headers,
                            const std::vector<std::size_t>& limits,
                            const std::vector<std::vector<std::string>>& rows, TableStyle style,
                            std::string_view whenEmpty = {});

template <typename Row>
std::string RenderTable(const std::vector<TableColumn<Row>>& columns, const std::vector<Row>& rows,
                        TableStyle style, std::string_view whenEmpty = {}) {
  std::vector<std::string> headers;
  std::vector<std::size_t> limits;
  for (const TableColumn<Row>& column : columns) {
    headers.push_back(column.header);
    limits.push_back(column.limit);
  }
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const Row& row : rows) {
    std::vector<std::string>& line = cells.emplace_back();
    line.reserve(columns.size());
    for (const TableColumn<Row>& column : columns) line.push_back(column.cell(row));
  }
  return RenderTextTable(headers, limits, cells, style, whenEmpty);
}

}  // namespace tsched
