// The columns text takes on a terminal, cells cut to a column's limit, and
// the two forms of a table: aligned for people, tab-separated for scripts.
#include "host/text_table.h"

#include <gtest/gtest.h>

#include <cctype>

namespace tsched {
namespace {

// One grapheme cluster that starts with an emoji, so it counts two columns.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // man ZWJ woman ZWJ girl
const std::string kFlag = "\U0001F1EF\U0001F1F5";  // two regional indicators
// Two code points forming one cluster of one column.
const std::string kAccented = "e\u0301";           // e + combining acute

struct WidthCase {
  const char* what;
  std::string text;
  std::size_t columns;
};

class DisplayWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(DisplayWidthTest, CountsTheColumnsATerminalShows) {
  // The case's description is printed when the count is wrong.
  EXPECT_EQ(DisplayWidth(GetParam().text), GetParam().columns) << GetParam().what;
}

// The expected values follow the cluster rule. The conjoining jamo form one cluster counted by its
// first, wide jamo (2). The keycap's '1' is an emoji by its selector (2). 'Caf' + e-acute + space
// + o with two marks is 6. The zero-width space is a format character (0). 'Scan 夜 ' is 8, plus 2
// for the family and 2 for the flag, making 12.
INSTANTIATE_TEST_SUITE_P(
    Texts, DisplayWidthTest,
    ::testing::Values(WidthCase{"empty", "", 0}, WidthCase{"ASCII", "Nightly Scan", 12},
                      WidthCase{"CJK ideographs and kana", "夜間スキャン", 12},
                      WidthCase{"Hangul syllables", "한국어", 6},
                      WidthCase{"Hangul from conjoining jamo", "\u1100\u1161\u11A8", 2},
                      WidthCase{"fullwidth Latin", "ＡＢ", 4},
                      WidthCase{"halfwidth katakana", "ｽｷｬﾝ", 4},
                      WidthCase{"emoji", "\U0001F600", 2},
                      WidthCase{"emoji with skin tone", "\U0001F44D\U0001F3FD", 2},
                      WidthCase{"ZWJ family", kFamily, 2}, WidthCase{"flag", kFlag, 2},
                      WidthCase{"text-style heart", "\u2764", 1},
                      WidthCase{"heart as emoji by its selector", "\u2764\uFE0F", 2},
                      WidthCase{"keycap", "1\uFE0F\u20E3", 2},
                      WidthCase{"combining accents", "Caf" + kAccented + " o\u0308\u0332", 6},
                      WidthCase{"zero-width space", "a\u200Bb", 2},
                      WidthCase{"mixed", "Scan 夜 " + kFamily + kFlag, 12}),
    [](const ::testing::TestParamInfo<WidthCase>& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so every other character of the
      // description becomes '_'.
      for (const char c : std::string(info.param.what)) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      }
      return name;
    });

std::string Repeat(const std::string& unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

struct CutCase {
  const char* what;
  std::string text;
  std::size_t limit;
  std::string shown;
};

class CutToWidthTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutToWidthTest, KeepsWholeCharactersAndTheLimit) {
  const CutCase& c = GetParam();
  const std::string shown = CutToWidth(c.text, c.limit);
  EXPECT_EQ(shown, c.shown) << c.what;
  // Besides matching the exact text, the cut must fit the limit by the same measure that tables
  // use.
  if (c.limit != kWholeCell) {
    EXPECT_LE(DisplayWidth(shown), c.limit) << c.what;
  }
}

// Worked cuts: ab + family + cd at limit 4 leaves room 3, where a and b take 2 and the family
// would make 4, so the result is ab…. At limit 5 the family fits in room 4, and c would make 5.
// Three flags at limit 4 keep one flag (2), since a second would reach 4. Five accented e at limit
// 3 keep two.
INSTANTIATE_TEST_SUITE_P(
    Texts, CutToWidthTest,
    ::testing::Values(
        CutCase{"a 255-character name", std::string(255, 'n'), kNameColumns,
                std::string(39, 'n') + "…"},
        CutCase{"exactly at the limit", std::string(40, 'x'), kNameColumns, std::string(40, 'x')},
        CutCase{"one past the limit", std::string(41, 'x'), kNameColumns,
                std::string(39, 'x') + "…"},
        CutCase{"no limit", std::string(255, 'n'), kWholeCell, std::string(255, 'n')},
        CutCase{"CJK at the limit", "日本語", 6, "日本語"},
        // Two columns left before the ellipsis hold one ideograph, three as well.
        CutCase{"CJK, even room", "日本語日本語", 5, "日本…"},
        CutCase{"CJK, odd room: no half character", "日本語日本語", 6, "日本…"},
        CutCase{"combining accents stay on their letter", Repeat(kAccented, 5), 3,
                kAccented + kAccented + "…"},
        CutCase{"a ZWJ sequence is kept or dropped whole", "ab" + kFamily + "cd", 4, "ab…"},
        CutCase{"a ZWJ sequence that fits", "ab" + kFamily + "cd", 5, "ab" + kFamily + "…"},
        CutCase{"a flag is not split", kFlag + kFlag + kFlag, 4, kFlag + "…"},
        CutCase{"a limit of one column", "abc", 1, "…"}),
    [](const ::testing::TestParamInfo<CutCase>& info) {
      std::string name;
      for (const char c : std::string(info.param.what)) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      }
      return name;
    });

struct Entry {
  std::string name;
  std::string type;
  std::string note;
};

// Only NAME has a limit (kNameColumns); TYPE and NOTE are never cut.
const std::vector<TableColumn<Entry>> kColumns = {
    {"NAME", [](const Entry& e) { return e.name; }, kNameColumns},
    {"TYPE", [](const Entry& e) { return e.type; }},
    {"NOTE", [](const Entry& e) { return e.note; }},
};

TEST(RenderTableTest, AlignsColumnsByDisplayWidthBelowAHeader) {
  const std::vector<Entry> rows = {
      {"Nightly Scan", "SCAN", "ok"},
      {"夜間スキャン", "SCAN", ""},
      {"Family " + kFamily + " " + kFlag, "UPDATE", "後で"},
  };
  const std::string table = RenderTable(kColumns, rows, TableStyle::kAligned);
  // Each name is 12 columns wide (the family and the flag take two each), so NAME gets 8 blanks of
  // pad plus the two-blank gap. The empty note leaves no trailing blanks after SCAN.
  EXPECT_EQ(table,
            "NAME          TYPE    NOTE\n"
            "Nightly Scan  SCAN    ok\n"
            "夜間スキャン  SCAN\n"
            "Family " +
                kFamily + " " + kFlag + "  UPDATE  後で\n");
}

TEST(RenderTableTest, CutsLongNamesButKeepsTheColumnsInLine) {
  const std::string longName = std::string(250, 'a') + "tail";
  const std::string wideName = Repeat("名", 100);
  const std::vector<Entry> rows = {
      {longName, "SCAN", "x"}, {wideName, "SCAN", "y"}, {"short", "S", "z"}};
  const std::string table = RenderTable(kColumns, rows, TableStyle::kAligned);
  EXPECT_EQ(table.find("tail"), std::string::npos);
  // The 254-letter name is cut to 39 letters and the ellipsis, exactly the 40-column limit, so
  // only the two-blank gap follows.
  EXPECT_NE(table.find(std::string(39, 'a') + "…  SCAN"), std::string::npos) << table;
  // The wide name is cut to 39 columns (19 ideographs and the ellipsis),
  // one short of the column: the pad makes up for it.
  EXPECT_NE(table.find(Repeat("名", 19) + "…   SCAN"), std::string::npos) << table;
  // The name column is as wide as its limit, whatever the names under it.
  EXPECT_EQ(table.substr(0, table.find('\n')), "NAME" + std::string(38, ' ') + "TYPE  NOTE");
  // short is 5 columns, padded by 35 to reach 40, plus the gap. TYPE is only 4 wide, so S gets 3
  // pad blanks and the gap.
  EXPECT_NE(table.find("\nshort" + std::string(37, ' ') + "S     z\n"), std::string::npos) << table;
}

TEST(RenderTableTest, ScriptsGetWholeCellsSeparatedByTabsWithoutAHeader) {
  const std::string longName = std::string(255, 'n');
  const std::vector<Entry> rows = {{longName, "SCAN", ""}, {"夜間", "UPDATE", "note"}};
  // The empty note still leaves its tab, unlike the aligned style, which trims the line.
  EXPECT_EQ(RenderTable(kColumns, rows, TableStyle::kTabSeparated),
            longName + "\tSCAN\t\n夜間\tUPDATE\tnote\n");
}

TEST(RenderTableTest, StoredControlCharactersCannotSplitACellOrARow) {
  const std::vector<Entry> rows = {{"two\nlines", "a\tb", "\x1b[2J"}};
  for (const TableStyle style : {TableStyle::kAligned, TableStyle::kTabSeparated}) {
    const std::string table = RenderTable(kColumns, rows, style);
    EXPECT_NE(table.find("two\\nlines"), std::string::npos) << table;
    EXPECT_NE(table.find("a\\tb"), std::string::npos) << table;
    EXPECT_NE(table.find("\\x1b[2J"), std::string::npos) << table;
    // No raw escape byte reaches the output in either style.
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
  }
  EXPECT_EQ(RenderTable(kColumns, rows, TableStyle::kTabSeparated),
            "two\\nlines\ta\\tb\t\\x1b[2J\n");
}

TEST(RenderTableTest, AnEmptyTableSaysSoToPeopleAndNothingToScripts) {
  EXPECT_EQ(RenderTable(kColumns, {}, TableStyle::kAligned, "no tasks"), "no tasks\n");
  // Without a whenEmpty text, people get only the header line, each header padded to its own
  // width.
  EXPECT_EQ(RenderTable(kColumns, {}, TableStyle::kAligned), "NAME  TYPE  NOTE\n");
  EXPECT_EQ(RenderTable(kColumns, {}, TableStyle::kTabSeparated, "no tasks"), "");
}

}  // namespace
}  // namespace tsched
