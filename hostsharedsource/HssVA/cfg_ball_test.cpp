// The ball's text layout: what SetString writes where, how lines are read,
// what the deletes remove and what the enumerations list.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostsharedsource/HssVA/cfg_ball_test_util.h"

namespace cfgball::test {
namespace {

using CfgBallLayoutTest = BallFixture;

struct WriteCase {
  const char* name;
  std::wstring before;
  const wchar_t* section;
  const wchar_t* key;
  const wchar_t* value;
  std::wstring after;
};

// Each case sets the before text, writes one key and compares the whole text. An existing key's
// whole line is rewritten; a new key goes after the section's last non-blank line, or before the
// first header for the unnamed section. A missing final line feed is completed before anything is
// appended, and a new section is appended as CRLF then its header, so it follows a blank line
// unless that CRLF only ends an unterminated last line.
TEST_F(CfgBallLayoutTest, SetStringWritesTheLineWhereItBelongs) {
  // When a section occurs twice, an existing key is replaced in whichever occurrence holds it, but
  // a new key goes to the first occurrence.
  const WriteCase cases[] = {
      {"empty ball, unnamed section", L"", L"", L"szTaskName", L"Daily Scan",
       L"szTaskName=Daily Scan\r\n"},
      {"null section is the unnamed one", L"", nullptr, L"a", L"1", L"a=1\r\n"},
      {"empty ball, named section", L"", L"Opt", L"k", L"v", L"\r\n[Opt]\r\nk=v\r\n"},
      {"new section after a last line without line feed", L"a=1", L"S", L"k", L"v",
       L"a=1\r\n[S]\r\nk=v\r\n"},
      {"existing key: whole line replaced, indentation included", L"  a = 1 \r\nb=2\r\n", L"", L"a",
       L"3", L"a=3\r\nb=2\r\n"},
      {"existing last line without line feed", L"b=2\r\na=1", L"", L"a", L"3", L"b=2\r\na=3\r\n"},
      {"key matched regardless of case", L"KEY=1\r\n", L"", L"key", L"2", L"key=2\r\n"},
      {"unnamed section: new key before the first header", L"a=1\r\n\r\n[S]\r\nx=1\r\n", L"", L"b",
       L"2", L"a=1\r\nb=2\r\n\r\n[S]\r\nx=1\r\n"},
      {"unnamed section of blanks only: insert at the start", L"\r\n \r\n[S]\r\n", L"", L"a", L"1",
       L"a=1\r\n\r\n \r\n[S]\r\n"},
      {"named section: after its last non-blank line", L"[S]\r\nx=1\r\n\r\n\r\n[T]\r\n", L"s", L"y",
       L"2", L"[S]\r\nx=1\r\ny=2\r\n\r\n\r\n[T]\r\n"},
      {"section at the end without line feed", L"[S]\r\nx=1", L"S", L"y", L"2",
       L"[S]\r\nx=1\r\ny=2\r\n"},
      {"trailing blanks without line feed", L"x=1  ", L"", L"y", L"2", L"x=1  \r\ny=2\r\n"},
      {"after a trailing comment of the section", L"a=1\r\n; note\r\n[S]\r\n", L"", L"b", L"2",
       L"a=1\r\n; note\r\nb=2\r\n[S]\r\n"},
      {"commented-out key is not replaced", L"#a=1\r\n", L"", L"a", L"2", L"#a=1\r\na=2\r\n"},
      {"key trimmed", L"", L"", L" \tk \r", L"v", L"k=v\r\n"},
      {"empty value: key alone", L"", L"", L"k", L"", L"k\r\n"},
      {"null value: key alone", L"", L"", L"k", nullptr, L"k\r\n"},
      {"inner blanks stay bare", L"", L"", L"k", L"a b", L"k=a b\r\n"},
      {"leading space quoted", L"", L"", L"k", L" a", L"k=\" a\"\r\n"},
      {"trailing tab quoted", L"", L"", L"k", L"a\t", L"k=\"a\t\"\r\n"},
      {"own quotes get a second pair", L"", L"", L"k", L"\"q\"", L"k=\"\"q\"\"\r\n"},
      {"lone quote", L"", L"", L"k", L"\"", L"k=\"\"\"\r\n"},
      {"header name is not trimmed", L"[ S ]\r\n", L"S", L"k", L"v",
       L"[ S ]\r\n\r\n[S]\r\nk=v\r\n"},
      {"second occurrence of a section: its key is replaced there",
       L"[S]\r\na=1\r\n[T]\r\n[S]\r\nb=2\r\n", L"S", L"b", L"3",
       L"[S]\r\na=1\r\n[T]\r\n[S]\r\nb=3\r\n"},
      {"second occurrence of a section: new key goes to the first",
       L"[S]\r\na=1\r\n[T]\r\n[S]\r\nb=2\r\n", L"S", L"c", L"3",
       L"[S]\r\na=1\r\nc=3\r\n[T]\r\n[S]\r\nb=2\r\n"},
      {"a header without ] ends the unnamed section", L"a=1\r\n[S\r\nb=2\r\n", L"", L"b", L"3",
       L"a=1\r\nb=3\r\n[S\r\nb=2\r\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Set(c.before);
    EXPECT_TRUE(ball_->SetString(c.section, c.key, c.value));
    EXPECT_EQ(Text(), c.after);
    // A null value is written as the key alone, which reads back as an empty string.
    std::wstring expected = c.value == nullptr ? L"" : c.value;
    // Reads do not trim the key they are given.
    const std::wstring key(TrimBlanks(c.key));
    EXPECT_EQ(ValueOf(ball_, c.section, key.c_str()), expected) << "value does not read back";
  }
}

// Each refused line would read back differently: a key containing '=' or a line feed, a key
// starting with '#', ';' or '[', a section containing ']' or a line feed, or a value whose line
// feed would start new lines such as a header. The text must stay exactly as it was.
TEST_F(CfgBallLayoutTest, SetStringRefusesLinesThatWouldNotReadBack) {
  const struct {
    const char* name;
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
  } cases[] = {
      {"null key", L"", nullptr, L"v"},
      {"blank key", L"", L" \t", L"v"},
      {"key with =", L"", L"a=b", L"v"},
      {"key with line feed", L"", L"a\nb", L"v"},
      {"key read as a comment", L"", L"#a", L"v"},
      {"key read as a comment (;)", L"", L";a", L"v"},
      {"key read as a header", L"", L"[S]", L"v"},
      {"section with ]", L"a]b", L"k", L"v"},
      {"section with line feed", L"a\nb", L"k", L"v"},
      {"value with line feed", L"", L"k", L"x\r\n[S]\r\nszPassword=y"},
  };
  const std::wstring before = L"a=1\r\n[S]\r\nb=2\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Set(before);
    EXPECT_FALSE(ball_->SetString(c.section, c.key, c.value));
    // Only cases whose value is the plain "v" also try SetInteger, which must refuse the same
    // section and key.
    if (c.value[0] == L'v') {
      EXPECT_FALSE(ball_->SetInteger(c.section, c.key, -32, 1)) << "SetInteger differs";
    }
    EXPECT_EQ(Text(), before);
  }
  // A carriage return alone does not end a line, so it is stored.
  EXPECT_TRUE(ball_->SetString(L"", L"k", L"a\rb"));
  EXPECT_EQ(ValueOf(ball_, L"", L"k"), L"a\rb");
}

struct ReadCase {
  const char* name;
  std::wstring text;
  const wchar_t* section;
  const wchar_t* key;
  std::wstring value;  // "<missing>" when not found
};

// Reading takes the first key line that matches in length, ignoring case, in any occurrence of the
// section, and only whole lines count as comments. The value is trimmed of blanks and code 0, then
// one pair of enclosing quotes is removed. A carriage return without a line feed stays inside the
// value.
TEST_F(CfgBallLayoutTest, GetStringReadsTheFirstMatchingKeyLine) {
  const ReadCase cases[] = {
      {"plain", L"a=1\r\n", L"", L"a", L"1"},
      {"null section and key stand for empty", L"a=1", nullptr, nullptr, L"<missing>"},
      {"comments only as whole lines", L"a=1 ;x\r\n", L"", L"a", L"1 ;x"},
      {"# comment", L"# a=1\r\n", L"", L"a", L"<missing>"},
      {"; comment after blanks", L"  ;a=1\r\n", L"", L";a", L"<missing>"},
      {"blanks around key and value", L" \t a \t= \t1 \t\r\n", L"", L"a", L"1"},
      {"code 0 is a blank", std::wstring(L"a=1\0\0\r\n", 7), L"", L"a", L"1"},
      {"key without =", L"a\r\n", L"", L"a", L""},
      {"key without = keeps inner blanks", L"a b\r\n", L"", L"a b", L""},
      {"line starting with = is ignored", L"=a\r\na=2", L"", L"a", L"2"},
      {"empty key finds nothing", L"=1\r\n", L"", L"", L"<missing>"},
      {"quotes removed", L"a=\"x y\"", L"", L"a", L"x y"},
      {"quotes removed after trimming", L"a = \" x \" \r\n", L"", L"a", L" x "},
      {"lone quote kept", L"a=\"", L"", L"a", L"\""},
      {"quote only at the start kept", L"a=\"x", L"", L"a", L"\"x"},
      {"empty quotes", L"a=\"\"", L"", L"a", L""},
      {"first match wins", L"a=1\r\nA=2\r\n", L"", L"a", L"1"},
      {"case of key ignored", L"SzUser=u\r\n", L"", L"szuser", L"u"},
      {"length must match", L"ab=1\r\n", L"", L"a", L"<missing>"},
      {"carriage return alone does not end a line", L"a=1\rb=2", L"", L"a", L"1\rb=2"},
      {"section", L"a=0\r\n[S]\r\na=1\r\n", L"S", L"a", L"1"},
      {"section case ignored", L"[s]\r\nK=1", L"S", L"k", L"1"},
      {"text after ] ignored", L"[S] junk\r\nk=1", L"S", L"k", L"1"},
      {"header name not trimmed", L"[ S ]\r\nk=1", L"S", L"k", L"<missing>"},
      {"header name with blanks", L"[ S ]\r\nk=1", L" S ", L"k", L"1"},
      {"unnamed section ends at the first header", L"[S]\r\nk=1", L"", L"k", L"<missing>"},
      {"named section ends at the next header", L"[S]\r\n[T]\r\nk=1", L"S", L"k", L"<missing>"},
      {"header without ] matches nothing", L"[S\r\nk=1", L"S", L"k", L"<missing>"},
      {"header without ] ends the section", L"[S]\r\n[T\r\nk=1", L"S", L"k", L"<missing>"},
      {"later occurrence of the section", L"[S]\r\n[T]\r\n[S]\r\nk=1", L"S", L"k", L"1"},
      {"indented header", L"  [S]\r\nk=1", L"S", L"k", L"1"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Set(c.text);
    EXPECT_EQ(ValueOf(ball_, c.section, c.key), c.value);
  }
}

// GetString copies at most size - 1 characters plus a terminator. A size of 0 or a null buffer
// writes nothing but still reports that the key exists, and a missing key leaves the buffer
// untouched.
TEST_F(CfgBallLayoutTest, GetStringCutsToTheBufferAndTerminates) {
  Set(L"a=abcdef");
  wchar_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), L'#');
  EXPECT_TRUE(ball_->GetString(L"", L"a", buffer, 4));
  EXPECT_EQ(std::wstring(buffer), L"abc");
  EXPECT_EQ(buffer[4], L'#') << "wrote past the size";

  std::fill(std::begin(buffer), std::end(buffer), L'#');
  EXPECT_TRUE(ball_->GetString(L"", L"a", buffer, 1));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], L'#');

  std::fill(std::begin(buffer), std::end(buffer), L'#');
  EXPECT_TRUE(ball_->GetString(L"", L"a", buffer, 0));
  EXPECT_EQ(buffer[0], L'#');
  EXPECT_TRUE(ball_->GetString(L"", L"a", nullptr, 8));
  EXPECT_FALSE(ball_->GetString(L"", L"b", buffer, 8));
  EXPECT_EQ(buffer[0], L'#') << "a failed get must leave the buffer";
}

// Size 0 returns the full length (5) without writing; otherwise the number of characters copied is
// returned, 3 when cut short. A null buffer gives 0, and SetText with a null pointer fails and
// keeps the text.
TEST_F(CfgBallLayoutTest, GetTextCopiesWithoutTerminator) {
  Set(L"a=1\r\n");
  wchar_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), L'#');
  EXPECT_EQ(ball_->GetText(buffer, 0), 5u);
  EXPECT_EQ(buffer[0], L'#');
  EXPECT_EQ(ball_->GetText(buffer, 3), 3u);
  EXPECT_EQ(std::wstring(buffer, 4), L"a=1#");
  EXPECT_EQ(ball_->GetText(buffer, 8), 5u);
  EXPECT_EQ(buffer[5], L'#');
  EXPECT_EQ(ball_->GetText(nullptr, 8), 0u);
  EXPECT_FALSE(ball_->SetText(nullptr, 3));
  EXPECT_EQ(Text(), L"a=1\r\n");
  ball_->Clear();
  EXPECT_EQ(Text(), L"");
}

struct DeleteCase {
  const char* name;
  std::wstring before;
  const wchar_t* section;
  const wchar_t* key;  // null: DeleteSection
  bool found;
  std::wstring after;
};

// Deletes remove whole lines, including indentation and the line's CRLF, and DeleteKey removes
// only the first matching line. DeleteSection removes the first occurrence from its header up to
// the next header, and for the last section also the blank lines before it. For the unnamed
// section, it removes everything before the first header.
TEST_F(CfgBallLayoutTest, DeletesRemoveWholeLines) {
  const DeleteCase cases[] = {
      {"key in the middle, indented", L"a=1\r\n  b=2\r\nc=3", L"", L"b", true, L"a=1\r\nc=3"},
      {"last key without line feed", L"a=1\r\nc=3", L"", L"C", true, L"a=1\r\n"},
      {"key in a section", L"b=0\r\n[S]\r\nb=1\r\n", L"s", L"b", true, L"b=0\r\n[S]\r\n"},
      {"only the first of two lines", L"a=1\r\na=2\r\n", L"", L"a", true, L"a=2\r\n"},
      {"missing key", L"a=1\r\n", L"", L"b", false, L"a=1\r\n"},
      {"commented key", L";a=1\r\n", L"", L"a", false, L";a=1\r\n"},
      {"last section takes the blank lines before it", L"[A]\r\na=1\r\n\r\n \r\n[B]\r\nb=1\r\n",
       L"B", nullptr, true, L"[A]\r\na=1\r\n"},
      {"middle section keeps what follows", L"x=1\r\n[A]\r\na=1\r\n\r\n[B]\r\nb=1\r\n", L"a",
       nullptr, true, L"x=1\r\n[B]\r\nb=1\r\n"},
      {"only section", L"[B]\r\nb=1", L"B", nullptr, true, L""},
      {"last section after blanks only", L"\r\n\r\n[B]\r\nb=1", L"B", nullptr, true, L""},
      {"last section after a line without line feed end", L"a=1\r\n[B]", L"B", nullptr, true,
       L"a=1\r\n"},
      {"unnamed section", L"x=1\r\n\r\n[A]\r\na=1\r\n", L"", nullptr, true, L"[A]\r\na=1\r\n"},
      {"unnamed section of a text without headers", L"x=1\r\n", L"", nullptr, true, L""},
      {"first of two occurrences", L"[A]\r\na=1\r\n[B]\r\n[A]\r\nc=1\r\n", L"A", nullptr, true,
       L"[B]\r\n[A]\r\nc=1\r\n"},
      {"missing section", L"[A]\r\n", L"B", nullptr, false, L"[A]\r\n"},
      {"header without ] is no section", L"[A\r\n", L"A", nullptr, false, L"[A\r\n"},
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Set(c.before);
    if (c.key == nullptr) {
      EXPECT_EQ(ball_->DeleteSection(c.section), c.found);
    } else {
      EXPECT_EQ(ball_->DeleteKey(c.section, c.key), c.found);
    }
    EXPECT_EQ(Text(), c.after);
  }
  // Here null names no section, unlike SetString and EnumKeys, where null stands for the unnamed
  // section.
  Set(L"a=1\r\n[A]\r\n");
  EXPECT_FALSE(ball_->DeleteSection(nullptr)) << "null is no section";
  EXPECT_EQ(Text(), L"a=1\r\n[A]\r\n");
}

// The text mixes a comment, an indented key without '=', a line starting with '=', an empty header
// "[]" and a header without ']'. Only well-formed non-empty headers are listed, each as written,
// so A and a both appear. The keys of a section are gathered from every header matching it without
// regard to case.
TEST_F(CfgBallLayoutTest, EnumerationsListNamesInTextOrder) {
  Set(L"u=1\r\n[A]\r\nx=1\r\n; c=1\r\n  y\r\n=z\r\n[]\r\n[B\r\n[B]\r\nw=1\r\n[a]\r\nv=2");
  CfgBallIteratorRef sections(ball_->EnumSections());
  ASSERT_NE(sections, nullptr);
  EXPECT_EQ(Drain(sections.get()), (std::vector<std::wstring>{L"A", L"B", L"a"}));

  const struct {
    const wchar_t* section;
    std::vector<std::wstring> keys;
  } cases[] = {
      {L"A", {L"x", L"y", L"v"}}, {L"b", {L"w"}},   {L"", {L"u"}},
      {nullptr, {L"u"}},          {L"missing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.section ? c.section : L"(null)"));
    CfgBallIteratorRef keys(ball_->EnumKeys(c.section));
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(Drain(keys.get()), c.keys);
  }
}

// Next cuts names to size - 1 characters, advances even with a null buffer, and keeps returning
// false once at the end. Reset starts over from the first name.
TEST_F(CfgBallLayoutTest, IteratorNextCutsResetsAndStops) {
  Set(L"abcdef=1\r\nb=2\r\n");
  CfgBallIteratorRef keys(ball_->EnumKeys(L""));
  ASSERT_NE(keys, nullptr);
  wchar_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), L'#');
  EXPECT_TRUE(keys->Next(buffer, 3));
  EXPECT_EQ(std::wstring(buffer), L"ab");
  EXPECT_EQ(buffer[3], L'#');
  EXPECT_TRUE(keys->Next(nullptr, 0)) << "a null buffer still advances";
  EXPECT_FALSE(keys->Next(buffer, 8));
  EXPECT_FALSE(keys->Next(buffer, 8));
  keys->Reset();
  EXPECT_EQ(Drain(keys.get()), (std::vector<std::wstring>{L"abcdef", L"b"}));
}

// The iterators keep the names taken at enumeration. Later deletes, new keys and sections, and the
// ball's last Release leave what they return unchanged, including the name not yet read.
TEST_F(CfgBallLayoutTest, IteratorIsASnapshotThatOutlivesTheBall) {
  Set(L"a=1\r\nb=2\r\n[S]\r\n");
  CfgBallIteratorRef keys(ball_->EnumKeys(L""));
  CfgBallIteratorRef sections(ball_->EnumSections());
  ASSERT_NE(keys, nullptr);
  ASSERT_NE(sections, nullptr);
  wchar_t first[8];
  ASSERT_TRUE(keys->Next(first, 8));

  EXPECT_TRUE(ball_->DeleteKey(L"", L"b"));
  EXPECT_TRUE(ball_->SetString(L"", L"c", L"3"));
  EXPECT_TRUE(ball_->SetString(L"T", L"d", L"4"));
  EXPECT_TRUE(ball_->DeleteSection(L"S"));
  ball_->Release();
  ball_ = nullptr;

  EXPECT_EQ(std::wstring(first), L"a");
  EXPECT_EQ(Drain(keys.get()), (std::vector<std::wstring>{L"b"}));
  EXPECT_EQ(Drain(sections.get()), (std::vector<std::wstring>{L"S"}));
}

}  // namespace
}  // namespace cfgball::test
