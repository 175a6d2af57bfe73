// The schedule record and the ball converted by field name, and the ball
// copied to and from a key's values.
#include "hostsharedsource/HssVA/agtschedconvert.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostsharedsource/HssVA/agtschedconvert_test_util.h"
#include "hostsharedsource/HssVA/password_protection.h"

namespace agtsched::test {
namespace {

using platform::registry::testing::Create;
using platform::registry::testing::Query;
using platform::registry::testing::SetBinary;
using platform::registry::testing::SetDword;
using platform::registry::testing::SetString;

using AgtSchedConvertTest = AgtSchedFixture;

// Returns the ball's text for a name in the unnamed section, or the marker "<missing>" when
// GetString finds no value, so the tests can tell an absent value from a stored empty text.
std::wstring BallValue(CfgBall* ball, const wchar_t* name) {
  wchar_t buffer[8192];
  // The 8192-character buffer is larger than any value these tests store; the longest, 5000
  // characters, reaches the ball cut to 3999.
  if (!ball->GetString(L"", name, buffer, 8192)) return L"<missing>";
  return buffer;
}

// The protected text of a clear password under the pass phrase in force at the call, for comparing
// against what the conversion stored.
std::wstring Protected(const wchar_t* clear) {
  // Sized as SetProtectedPasswordInCfgBall sizes it: ProtectedPasswordLength characters plus the
  // terminator.
  std::wstring text(ProtectedPasswordLength(clear) + 1, L'\0');
  EXPECT_TRUE(ProtectPassword(clear, text.data(), text.size()));
  // Returning through c_str stops the copy at the first L'\0', so the result compares equal to a
  // text read back from the ball.
  return text.c_str();
}

// Each entry point given a null pointer must log exactly one severity-8 assertion line under
// "Scheduler" and leave the record, the output buffer, the ball and the registry as they were.
TEST_F(AgtSchedConvertTest, NullArgumentsLogTheirAssertionAndChangeNothing) {
  CfgBallRef ball(CreateCfgBall());
  ScheduleInfo info{};
  info.nStartHour = 7;
  wchar_t clear[kScheduleTextFieldLength] = L"keep";
  struct Case {
    const char* name;
    std::function<bool()> call;  // the result, true for the void conversion
    const wchar_t* message;
  };
  const Case cases[] = {
      {"ball to record, no ball",
       [&] {
         CfgBallToScheduleInfo(nullptr, &info);
         return true;
       },
       L"ASSERT - config.\n"},
      {"ball to record, no record",
       [&] {
         CfgBallToScheduleInfo(ball.get(), nullptr);
         return true;
       },
       L"ASSERT - info.\n"},
      {"record to ball, no ball", [&] { return ScheduleInfoToCfgBall(nullptr, &info); },
       L"ASSERT - config.\n"},
      {"record to ball, no record", [&] { return ScheduleInfoToCfgBall(ball.get(), nullptr); },
       L"ASSERT - info.\n"},
      {"clear password, no ball", [&] { return GetClearPasswordFromCfgBall(nullptr, clear); },
       L"ASSERT - config.\n"},
      {"clear password, no output",
       [&] { return GetClearPasswordFromCfgBall(ball.get(), nullptr); },
       L"ASSERT - clearPassword.\n"},
      {"protect, no ball", [&] { return SetProtectedPasswordInCfgBall(nullptr, L"x"); },
       L"ASSERT - config.\n"},
      {"protect, no text", [&] { return SetProtectedPasswordInCfgBall(ball.get(), nullptr); },
       L"ASSERT - clearPassword.\n"},
      {"registry to ball, no ball", [&] { return RegistryToCfgBall(HKEY_LOCAL_MACHINE, nullptr); },
       L"ASSERT - config.\n"},
      {"ball to registry, no ball", [&] { return CfgBallToRegistry(HKEY_LOCAL_MACHINE, nullptr); },
       L"ASSERT - config.\n"},
      {"load, no record", [&] { return LoadTaskFromRegistry(L"t", clear, nullptr) == 1; },
       L"ASSERT - info.\n"},
      {"save, no record", [&] { return SaveTaskToRegistry(L"t", L"name", nullptr) == 1; },
       L"ASSERT - info.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each call, so a line left over from an earlier case cannot satisfy the
    // one-line check.
    log_->Clear();
    const bool result = c.call();
    // A prefix test: the two cases named "ball to record" return a constant true from their
    // lambdas, so only the other cases' results are checked.
    if (std::string(c.name).rfind("ball to record", 0) != 0) {
      EXPECT_FALSE(result);  // the conversion to a record has no result
    }
    const auto lines = TmpLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, c.message);
    EXPECT_EQ(lines[0].severity, 8);
    EXPECT_EQ(lines[0].component, L"Scheduler");
  }
  // CfgBallToScheduleInfo zeroes *info only after both null checks pass, so the 7 set above must
  // survive every case.
  EXPECT_EQ(info.nStartHour, 7);
  EXPECT_STREQ(clear, L"keep");
  wchar_t text = 0;
  // The test expects GetText with no room to report 0 for the ball that no case touched.
  EXPECT_EQ(ball->GetText(&text, 0), 0u);
  // Both registry cases stop at the null record, before the key of task "t" could be created.
  EXPECT_FALSE(KeyExists(TaskPath(L"t")));
}

TEST_F(AgtSchedConvertTest, EmptyBallGivesTheEmptyScheduleWithBothDelaysAtFive) {
  CfgBallRef ball(CreateCfgBall());
  ScheduleInfo info;
  std::memset(&info, 0x5A, sizeof(info));  // stale contents must not survive
  // The conversion assigns ScheduleInfo{} and then presets both delays to kDefaultScheduleDelay,
  // so an empty ball leaves exactly those two fields nonzero, at 5.
  CfgBallToScheduleInfo(ball.get(), &info);
  ScheduleInfo expected{};
  expected.uMissedTaskDelay = 5;
  expected.uStartupDelay = 5;
  EXPECT_EQ(DifferingFields(info, expected), "");
  // No szPassword, no szPswd and a zeroed szPassword make all three terms of bPasswordSet false.
  EXPECT_FALSE(info.bPasswordSet);
}

TEST_F(AgtSchedConvertTest, BallFieldsArriveInTheirRecordFields) {
  CfgBallRef ball(CreateCfgBall());
  // Each number field gets a value of its own, so a field read under another
  // name shows; booleans as the ball's words.
  ScheduleInfo expected{};
  // Numbers are stored negated and distinct (-11, -12, ...), so a field read under another field's
  // name shows as a difference.
  int32_t next = 11;
  for (const ScheduleInfoFieldDesc& desc : kScheduleInfoFields) {
    if (bool* flag = ScheduleInfoBoolean(expected, desc.id)) {
      if (desc.id == ScheduleInfoField::bPasswordSet ||
          desc.id == ScheduleInfoField::bSchConfigChanged)
        continue;  // not read from the ball
      *flag = true;
      // The test expects the ball's boolean read to take the word "yes" as true.
      ASSERT_TRUE(ball->SetString(L"", desc.name, L"yes"));
    } else if (int32_t* number = ScheduleInfoInteger(expected, desc.id)) {
      *number = -(next++);
      // Written with -kCfgBallInt32, the kind GetNumber reads integer fields with.
      ASSERT_TRUE(ball->SetInteger(L"", desc.name, -kCfgBallInt32, *number));
    }
  }
  // Blanks at both ends show that text fields are copied without trimming.
  CopyText(expected.szUser, L" user with blanks ");
  CopyText(expected.szDomain, L"DOMAIN");
  ASSERT_TRUE(ball->SetString(L"", L"SZUSER", expected.szUser));  // names match in any case
  ASSERT_TRUE(ball->SetString(L"", L"szDomain", expected.szDomain));
  // Stays false in expected: kNumberFields does not list bSchConfigChanged, and bPasswordSet comes
  // only from the password values, of which the ball holds none.
  ASSERT_TRUE(ball->SetString(L"", L"bSchConfigChanged", L"1"));  // only ever written

  ScheduleInfo info{};
  CfgBallToScheduleInfo(ball.get(), &info);
  EXPECT_EQ(DifferingFields(info, expected), "");
}

TEST_F(AgtSchedConvertTest, RecordToBallWritesEveryFieldOnceInTheStoredOrder) {
  ScheduleInfo info{};
  // The weekly mask is expected in the ball as decimal text.
  info.eScheduleType = kScheduleTypeWeekly;
  info.Weekly_maskDaysOfWeek = kMonday | kFriday;
  info.uStartupDelay = 9;
  // A negative year checks that numbers are written signed, as "-1".
  info.nStopYear = -1;
  info.bSchedEnabled = true;
  CopyText(info.szUser, L"runner");
  // A clear password with bPasswordSet takes the protecting branch of ScheduleInfoToCfgBall.
  CopyText(info.szPswd, L"Secret#1");
  info.bPasswordSet = true;
  // Adds bSchConfigChanged, which the conversion writes only when this flag is true.
  info.bSchConfigChanged = true;
  CfgBallRef ball(CreateCfgBall());
  ASSERT_TRUE(ScheduleInfoToCfgBall(ball.get(), &info));

  std::vector<std::wstring> names;
  CfgBallIteratorRef keys(ball->EnumKeys(L""));
  wchar_t name[300];
  while (keys->Next(name, 300)) names.emplace_back(name);
  // The insertion order of ScheduleInfoToCfgBall: kNumberFields without bSchedEnabled, then szUser
  // and szDomain, the protected password, bSchedEnabled, and bSchConfigChanged last; szPswd never
  // appears.
  const std::vector<std::wstring> expected = {L"bGMTTime",
                                              L"nStartHour",
                                              L"nStartMinute",
                                              L"nStartDay",
                                              L"nStartMonth",
                                              L"nStartYear",
                                              L"bStopDateValid",
                                              L"nStopDay",
                                              L"nStopMonth",
                                              L"nStopYear",
                                              L"bRepeatable",
                                              L"eRepeatOption",
                                              L"nRepeatInterval",
                                              L"eUntilOption",
                                              L"nUntilHour",
                                              L"nUntilMinute",
                                              L"uStartupDelay",
                                              L"nUntilDuration",
                                              L"bRandomizationEnabled",
                                              L"nRandomizationWndMins",
                                              L"bOnceADayEnabled",
                                              L"Daily_nRepeatDays",
                                              L"Weekly_nRepeatWeeks",
                                              L"Weekly_maskDaysOfWeek",
                                              L"Monthly_eMonthlyOption",
                                              L"Monthly_nDayNumOfMonth",
                                              L"Monthly_nWeekNumOfMonth",
                                              L"Monthly_nDayOfWeek",
                                              L"Monthly_maskMonthsOfYear",
                                              L"Idle_nIdleMinutes",
                                              L"eScheduleType",
                                              L"bStopScanPeriod",
                                              L"dwScanPeriod",
                                              L"bRunIfMissed",
                                              L"uMissedTaskDelay",
                                              L"nScheduleTemplate",
                                              L"szUser",
                                              L"szDomain",
                                              L"szPassword",
                                              L"bSchedEnabled",
                                              L"bSchConfigChanged"};
  EXPECT_EQ(names, expected);

  EXPECT_EQ(BallValue(ball.get(), L"Weekly_maskDaysOfWeek"), L"34");
  EXPECT_EQ(BallValue(ball.get(), L"nStopYear"), L"-1");
  EXPECT_EQ(BallValue(ball.get(), L"bSchedEnabled"), L"1");
  // szDomain was never set, yet it is written, as the empty text.
  EXPECT_EQ(BallValue(ball.get(), L"szDomain"), L"");
  // The record learns the protected text it was stored with.
  EXPECT_EQ(BallValue(ball.get(), L"szPassword"), Protected(L"Secret#1"));
  // After protecting, the conversion reads szPassword back into the record with GetTextField, so
  // the record and the ball agree.
  EXPECT_EQ(std::wstring(info.szPassword), Protected(L"Secret#1"));
}

TEST_F(AgtSchedConvertTest, PasswordIsReadFromItsProtectedFormOrFromOlderClearText) {
  const std::wstring good = Protected(L"Secret#1");
  // Used as the longest clear password; its protected form must be read whole into szPassword and
  // recover into szPswd.
  const std::wstring longest(99, L'k');
  const std::wstring longText = Protected(longest.c_str());  // 268 characters
  std::wstring blanked;  // the same text with a blank after every character
  // Doubling the 268 characters gives 536; the test expects recovery to skip the blanks while
  // szPassword keeps the blanked text whole.
  for (wchar_t c : longText) (blanked += c) += L' ';
  std::wstring otherPhrase;
  {
    // The phrase applies only inside this block, so otherPhrase does not recover under the
    // fixture's setting afterwards.
    platform::ScopedEnv env("TSCHED_PASSPHRASE", "an0ther!");
    otherPhrase = Protected(L"Secret#1");
  }
  struct Case {
    const char* name;
    const wchar_t* szPassword;  // null: absent
    const wchar_t* szPswd;      // null: absent
    bool passwordSet;
    const wchar_t* clear;
    const wchar_t* storedProtected;
  };
  // Recovery is tried first in the chain that sets bPasswordSet, so a clear "szPswd" is read only
  // when the protected text is absent or does not recover; an empty protected text leaves
  // szPassword[0] zero and no password set.
  const Case cases[] = {
      {"protected only", good.c_str(), nullptr, true, L"Secret#1", good.c_str()},
      {"protected wins over clear", good.c_str(), L"older", true, L"Secret#1", good.c_str()},
      {"longest password", longText.c_str(), nullptr, true, longest.c_str(), longText.c_str()},
      {"protected text with blanks", blanked.c_str(), nullptr, true, longest.c_str(),
       blanked.c_str()},
      {"clear of older data", nullptr, L"older", true, L"older", L""},
      {"unrecoverable protected text, clear beside it", L"QUJD", L"older", true, L"older", L"QUJD"},
      // A password that cannot be recovered is still set: the record carries
      // its protected text, so that saving the record keeps it.
      {"unrecoverable protected text alone", L"QUJD", nullptr, true, L"", L"QUJD"},
      {"made with another pass phrase", otherPhrase.c_str(), nullptr, true, L"",
       otherPhrase.c_str()},
      {"empty protected text", L"", nullptr, false, L"", L""},
      {"no password", nullptr, nullptr, false, L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new ball per case, so no value carries over from the previous case.
    CfgBallRef ball(CreateCfgBall());
    if (c.szPassword) {
      ASSERT_TRUE(ball->SetString(L"", L"szPassword", c.szPassword));
    }
    if (c.szPswd) {
      ASSERT_TRUE(ball->SetString(L"", L"szPswd", c.szPswd));
    }
    ScheduleInfo info{};
    CfgBallToScheduleInfo(ball.get(), &info);
    EXPECT_EQ(info.bPasswordSet, c.passwordSet);
    EXPECT_STREQ(info.szPswd, c.clear);
    EXPECT_STREQ(info.szPassword, c.storedProtected);
  }
}

// A record whose password is not known in clear stores the protected text it
// carries, as it is: nothing is protected, so no pass phrase is needed.
TEST_F(AgtSchedConvertTest, PasswordNotKnownInClearIsStoredAsItsProtectedText) {
  const std::wstring longText = Protected(std::wstring(99, L'k').c_str());
  const std::wstring secret = Protected(L"Secret#1");
  const std::wstring empty = Protected(L"");
  struct Case {
    const char* name;
    const char* envPhrase;  // TSCHED_PASSPHRASE, null: the fixture's setting
    const wchar_t* clear;
    const wchar_t* carried;
    const wchar_t* stored;
  };
  const Case cases[] = {
      {"carried text, no pass phrase", "", L"", longText.c_str(), longText.c_str()},
      {"carried text that does not recover", nullptr, L"", L"QUJD", L"QUJD"},
      {"clear password and a stale text", nullptr, L"Secret#1", L"QUJD", secret.c_str()},
      {"empty password, no text", nullptr, L"", L"", empty.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedEnv env("TSCHED_PASSPHRASE", c.envPhrase);
    ScheduleInfo info{};
    info.bPasswordSet = true;
    CopyText(info.szPswd, c.clear);
    CopyText(info.szPassword, c.carried);
    CfgBallRef ball(CreateCfgBall());
    EXPECT_TRUE(ScheduleInfoToCfgBall(ball.get(), &info));
    EXPECT_EQ(BallValue(ball.get(), L"szPassword"), c.stored);
    // No case leaves a clear "szPswd" in the ball.
    EXPECT_EQ(BallValue(ball.get(), L"szPswd"), L"<missing>");
    // In each branch the record ends holding exactly what the ball stores.
    EXPECT_STREQ(info.szPassword, c.stored);
  }
}

TEST_F(AgtSchedConvertTest, PasswordThatCannotBeProtectedIsNotStoredInAnyForm) {
  struct Case {
    const char* name;
    const char* envPhrase;  // TSCHED_PASSPHRASE, null: the fixture's setting
    const wchar_t* password;
  };
  const Case cases[] = {
      {"empty pass phrase", "", L"Secret#1"},
      {"character without a UTF-16 form", nullptr, L"bad\xD800"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedEnv env("TSCHED_PASSPHRASE", c.envPhrase);
    log_->Clear();
    CfgBallRef ball(CreateCfgBall());
    // A prior protected text shows that a failed protection neither removes nor overwrites the
    // stored one.
    ASSERT_TRUE(ball->SetString(L"", L"szPassword", L"earlier"));
    ScheduleInfo info{};
    info.bPasswordSet = true;
    info.nStartHour = 3;
    CopyText(info.szPswd, c.password);

    EXPECT_FALSE(ScheduleInfoToCfgBall(ball.get(), &info));
    EXPECT_EQ(BallValue(ball.get(), L"szPswd"), L"<missing>");
    EXPECT_EQ(BallValue(ball.get(), L"szPassword"), L"earlier");
    EXPECT_EQ(BallValue(ball.get(), L"nStartHour"), L"3");  // the rest is still converted
    // Exactly one line mentions protection: the severity-3 line from ScheduleInfoToCfgBall.
    const auto errors = log_->Find(L"protect");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].severity, 3);
    EXPECT_EQ(errors[0].tag, L"TmpLogger");
    // No log line may carry any part of the password.
    for (const auto& line : log_->Lines()) EXPECT_EQ(line.find("Secret"), std::string::npos);
  }
}

TEST_F(AgtSchedConvertTest, RegistryValuesArriveInTheBallAsText) {
  Key key;
  ASSERT_EQ(Create(L"Values", &key), ERROR_SUCCESS);
  const std::wstring longText(5000, L'x');
  ASSERT_EQ(SetDword(key.get(), L"seven", 7), ERROR_SUCCESS);
  // 4294967295 sign-extends to -1, whose unsigned 64-bit decimal is 18446744073709551615.
  ASSERT_EQ(SetDword(key.get(), L"allOnes", 4294967295u), ERROR_SUCCESS);
  // 0x80000000 is INT32_MIN; sign-extended it is 2^64 - 2^31 = 18446744071562067968.
  ASSERT_EQ(SetDword(key.get(), L"minimum", 0x80000000u), ERROR_SUCCESS);
  // Binary values, with data or without, arrive as the empty text.
  ASSERT_EQ(SetBinary(key.get(), L"binary", {1, 2, 3}), ERROR_SUCCESS);
  ASSERT_EQ(SetBinary(key.get(), L"none", {}), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key.get(), L"szText", L"  spaced text "), ERROR_SUCCESS);
  // A REG_EXPAND_SZ text is stored as it is, not expanded.
  ASSERT_EQ(SetString(key.get(), L"expand", L"%TEMP%\\x", REG_EXPAND_SZ), ERROR_SUCCESS);
  // 5000 characters arrive cut to the first 3999.
  ASSERT_EQ(SetString(key.get(), L"long", longText), ERROR_SUCCESS);
  // A value beside the cut one must still be copied in full.
  ASSERT_EQ(SetString(key.get(), L"after", L"still read"), ERROR_SUCCESS);
  BYTE shortDword[2] = {9, 0};
  // A REG_DWORD of only two bytes is expected to arrive as "0".
  ASSERT_EQ(RegSetValueExW(key.get(), L"shortDword", 0, REG_DWORD, shortDword, 2), ERROR_SUCCESS);

  CfgBallRef ball(CreateCfgBall());
  EXPECT_TRUE(RegistryToCfgBall(key.get(), ball.get()));

  struct Case {
    const wchar_t* name;
    std::wstring text;
  };
  const Case cases[] = {
      {L"seven", L"7"},
      {L"allOnes", L"18446744073709551615"},
      {L"minimum", L"18446744071562067968"},
      {L"binary", L""},
      {L"none", L""},
      {L"szText", L"  spaced text "},
      {L"expand", L"%TEMP%\\x"},
      {L"long", longText.substr(0, 3999)},
      {L"after", L"still read"},
      {L"shortDword", L"0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    EXPECT_EQ(BallValue(ball.get(), c.name), c.text);
  }
  // The ball's 32-bit read gives back the stored bits.
  int32_t number = 0;
  ASSERT_TRUE(ball->GetInteger(L"", L"allOnes", -kCfgBallInt32, &number));
  EXPECT_EQ(number, -1);
  ASSERT_TRUE(ball->GetInteger(L"", L"minimum", -kCfgBallInt32, &number));
  EXPECT_EQ(number, INT32_MIN);
}

TEST_F(AgtSchedConvertTest, RegistryToBallReportsValuesItCouldNotStore) {
  CfgBallRef ball(CreateCfgBall());
  Key key;
  ASSERT_EQ(Create(L"Empty", &key), ERROR_SUCCESS);
  EXPECT_TRUE(RegistryToCfgBall(key.get(), ball.get()));  // nothing to store is success

  // A 300-character name is over the 299 the copy accepts, so it is skipped and makes the result
  // false.
  ASSERT_EQ(SetString(key.get(), std::wstring(300, L'n').c_str(), L"too long a name"),
            ERROR_SUCCESS);
  // The test expects a text holding a newline to be refused by the ball, which also counts as a
  // failure.
  ASSERT_EQ(SetString(key.get(), L"multi", L"two\nlines"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key.get(), L"fine", L"ok"), ERROR_SUCCESS);
  EXPECT_FALSE(RegistryToCfgBall(key.get(), ball.get()));
  // The failures do not stop the copy: the remaining value is still stored.
  EXPECT_EQ(BallValue(ball.get(), L"fine"), L"ok");
  EXPECT_EQ(BallValue(ball.get(), L"multi"), L"<missing>");
}

TEST_F(AgtSchedConvertTest, BallNamesBecomeTextOrNumberValuesByTheirPrefix) {
  CfgBallRef ball(CreateCfgBall());
  ASSERT_TRUE(ball->SetString(L"", L"szTaskName", L"Daily Scan"));
  // The "sz" prefix is matched in any case, including a name that is the prefix alone.
  ASSERT_TRUE(ball->SetString(L"", L"SZupper", L" quoted "));
  ASSERT_TRUE(ball->SetString(L"", L"sZ", L""));
  // "-2" is written as the REG_DWORD of its two's complement, 0xFFFFFFFE.
  ASSERT_TRUE(ball->SetString(L"", L"nNumber", L"-2"));
  ASSERT_TRUE(ball->SetString(L"", L"bFlag", L"yes"));
  // Not a number, so it is expected to be stored as 0.
  ASSERT_TRUE(ball->SetString(L"", L"AssignedTasks", L"words"));  // a number by its name
  // "s" alone lacks the prefix, so "12" becomes the number 12.
  ASSERT_TRUE(ball->SetString(L"", L"s", L"12"));
  // Only the unnamed section is copied; this value must not reach the key.
  ASSERT_TRUE(ball->SetString(L"Other", L"szIgnored", L"not in the unnamed section"));

  Key key;
  ASSERT_EQ(Create(L"Out", &key), ERROR_SUCCESS);
  ASSERT_TRUE(CfgBallToRegistry(key.get(), ball.get()));

  auto text = [](const std::wstring& s) {
    const BYTE* first = reinterpret_cast<const BYTE*>(s.c_str());
    // The REG_SZ data includes the terminator: (size + 1) wide characters.
    return StoredValue{REG_SZ, std::vector<BYTE>(first, first + (s.size() + 1) * sizeof(wchar_t))};
  };
  auto dword = [](uint32_t n) {
    std::vector<BYTE> bytes(4);
    // The REG_DWORD data is the number's four bytes in host order.
    std::memcpy(bytes.data(), &n, 4);
    return StoredValue{REG_DWORD, bytes};
  };
  const StoredValues expected = {
      {L"szTaskName", text(L"Daily Scan")},
      {L"SZupper", text(L" quoted ")},
      {L"sZ", text(L"")},
      {L"nNumber", dword(0xFFFFFFFEu)},
      {L"bFlag", dword(1)},
      {L"AssignedTasks", dword(0)},
      {L"s", dword(12)},
  };
  // The whole key is compared, so an extra value such as szIgnored would fail the test.
  EXPECT_EQ(ValuesOf(L"Out"), expected);

  // No key to write to.
  EXPECT_FALSE(CfgBallToRegistry(nullptr, ball.get()));
}

}  // namespace
}  // namespace agtsched::test
