/*
 * Tests the key table and the ScheduleInfo field descriptors it refers to. It checks the 36 keys,
 * their kinds and their order, and that lookup compares whole keys case-sensitively and returns 0
 * for null, empty or unknown keys. It also pins the mappings that are easy to swap and the
 * agreement between each row's kind, storage and fields. Finally it checks that the descriptors
 * are in record order and that the typed accessors reach only fields of their own type.
 */
#include "taskschedulerbl/schedule_key_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A null key is labelled "(null)". Other characters are converted one by one to char, which is
// enough for ASCII keys.
std::string Narrow(const wchar_t* text) {
  std::wstring wide = text == nullptr ? L"(null)" : text;
  return std::string(wide.begin(), wide.end());
}

constexpr ScheduleKeyKind kInt = ScheduleKeyKind::kInteger;
constexpr ScheduleKeyKind kText = ScheduleKeyKind::kText;

// The list restates the binding order on its own, so reordering kRows without updating this list
// fails here as well as in the static_assert.
TEST(ScheduleKeyTable, HoldsTheThirtySixKeysInBindingOrderWithTheirKinds) {
  struct Expected {
    const wchar_t* key;
    ScheduleKeyKind kind;
  };
  const Expected expected[] = {
      {L"SCHEDULER_ENABLED", kInt},
      {L"SCHEDULER_TASK_NAME", kText},
      {L"SCHEDULER_TASK_ID", kText},
      {L"SCHEDULER_TASK_TYPE", kText},
      {L"SCHEDULER_STARTDATE", kText},
      {L"SCHEDULER_ENDDATE", kText},
      {L"SCHEDULER_ENDDATEENABLED", kInt},
      {L"SCHEDULER_REPEATABLE", kInt},
      {L"SCHEDULER_REPEATINTERVAL", kInt},
      {L"SCHEDULER_REPEATOPTION", kInt},
      {L"SCHEDULER_UNTILOPTION", kInt},
      {L"SCHEDULER_UNTILTIME", kText},
      {L"SCHEDULER_UNTILDURATION", kInt},
      {L"SCHEDULER_RANDOMIZATIONENABLED", kInt},
      {L"SCHEDULER_RANDOMIZATIONWNDMINS", kInt},
      {L"SCHEDULER_ONCEADAYENABLED", kInt},
      {L"SCHEDULER_SCHEDULETYPE", kInt},
      {L"SCHEDULER_DAILY_REPEATDAYS", kInt},
      {L"SCHEDULER_WEEKLY_REPEATWEEKS", kInt},
      {L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", kInt},
      {L"SCHEDULER_MONTHLY_MONTHLYOPTION", kInt},
      {L"SCHEDULER_MONTHLY_DAYNUMOFMONTH", kInt},
      {L"SCHEDULER_MONTHLY_WEEKNUMOFMONTH", kInt},
      {L"SCHEDULER_MONTHLY_DAYOFWEEK", kInt},
      {L"SCHEDULER_MONTHLY_MASKMONTHSOFYEAR", kInt},
      {L"SCHEDULER_IDLE_IDLEMINUTES", kInt},
      {L"SCHEDULER_STOPSCANPERIOD", kInt},
      {L"SCHEDULER_SCANPERIOD", kInt},
      {L"SCHEDULER_RUNIFMISSED", kInt},
      {L"SCHEDULER_MISSEDTASKDELAY", kInt},
      {L"SCHEDULER_STARTUPDELAY", kInt},
      {L"SCHEDULER_RUNASUSER", kText},
      {L"SCHEDULER_RUNASDOMAIN", kText},
      {L"SCHEDULER_RUNASPASSWORD", kText},
      {L"SCHEDULER_START_TIME", kText},
      {L"SCHEDULER_SCHEDULE_TEMPLATE", kInt},
  };
  const auto rows = ScheduleKeyTable::Rows();
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(Narrow(expected[i].key));
    EXPECT_EQ(std::wstring(rows[i].key), expected[i].key);
    EXPECT_EQ(rows[i].kind, expected[i].kind);
    EXPECT_EQ(static_cast<size_t>(rows[i].id), i + 1);
    // Equal addresses show that Row(id) and Rows() both read the same array, with no copy made.
    EXPECT_EQ(&ScheduleKeyTable::Row(rows[i].id), &rows[i]);
    EXPECT_EQ(ScheduleKeyTable::Find(expected[i].key), static_cast<int>(i + 1));
  }
}

TEST(ScheduleKeyTable, LookupComparesTheWholeKeyCaseSensitively) {
  struct Case {
    const wchar_t* key;
    int row;
  };
  // The first 17 characters match SCHEDULER_ENABLED. The 18th, an 'X', meets the table key's
  // terminator within the 256-character limit, so Find returns 0.
  const std::wstring longKey = L"SCHEDULER_ENABLED" + std::wstring(1000, L'X');
  const Case cases[] = {
      {L"SCHEDULER_ENABLED", 1},
      {L"SCHEDULER_SCHEDULE_TEMPLATE", 36},
      {L"scheduler_enabled", 0},
      {L"SCHEDULER_ENABLE", 0},    // a prefix
      {L"SCHEDULER_ENABLED ", 0},  // a longer key
      {L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED", 0},
      {L"SCHEDULER_ACTION_ASSIGN", 0},
      {L"SCHEDULER_OBJECT_PROPERY_ASSOCIATED_TASKS", 0},
      {L"", 0},
      {nullptr, 0},
      {longKey.c_str(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.key));
    EXPECT_EQ(ScheduleKeyTable::Find(c.key), c.row);
    const ScheduleKeyRow* row = ScheduleKeyTable::FindRow(c.key);
    // FindRow must agree with Find, including yielding null whenever Find returns 0.
    EXPECT_EQ(row == nullptr ? 0 : static_cast<int>(row->id), c.row);
  }
}

// Collects the descriptor name of each used info field of a row, in the row's order.
std::vector<std::wstring> InfoFieldNames(ScheduleKey key) {
  std::vector<std::wstring> names;
  for (ScheduleInfoField field : ScheduleKeyTable::Row(key).InfoFields()) {
    names.emplace_back(DescribeScheduleInfoField(field).name);
  }
  return names;
}

TEST(ScheduleKeyTable, CorrespondencesThatAreEasyToGetWrong) {
  using Names = std::vector<std::wstring>;
  // The crossed pair: STOPSCANPERIOD is the period, SCANPERIOD the flag.
  EXPECT_EQ(InfoFieldNames(ScheduleKey::kStopScanPeriod), Names{L"dwScanPeriod"});
  EXPECT_STREQ(ScheduleKeyTable::Row(ScheduleKey::kStopScanPeriod).taskField, "scanPeriod");
  EXPECT_EQ(InfoFieldNames(ScheduleKey::kScanPeriod), Names{L"bStopScanPeriod"});
  EXPECT_STREQ(ScheduleKeyTable::Row(ScheduleKey::kScanPeriod).taskField, "stopScanPeriod");

  // The password is written in clear and read back protected.
  const ScheduleKeyRow& password = ScheduleKeyTable::Row(ScheduleKey::kRunAsPassword);
  EXPECT_STREQ(password.taskField, "runAsPassword");
  EXPECT_STREQ(password.taskFieldRead, "protectedPassword");
  EXPECT_EQ(InfoFieldNames(ScheduleKey::kRunAsPassword), (Names{L"szPswd", L"szPassword"}));

  EXPECT_EQ(InfoFieldNames(ScheduleKey::kUntilTime), (Names{L"nUntilHour", L"nUntilMinute"}));
  EXPECT_EQ(InfoFieldNames(ScheduleKey::kEndDate),
            (Names{L"nStopDay", L"nStopMonth", L"nStopYear"}));
  // The start time and start date rows must share the same six fields in the same order.
  EXPECT_EQ(InfoFieldNames(ScheduleKey::kStartTime), InfoFieldNames(ScheduleKey::kStartDate));

  // Rows kept outside ScheduleInfo.
  const ScheduleKeyRow& name = ScheduleKeyTable::Row(ScheduleKey::kTaskName);
  EXPECT_EQ(name.storage, ScheduleKeyStorage::kRegistryValue);
  EXPECT_STREQ(name.registryValue, L"szTaskName");
  EXPECT_EQ(ScheduleKeyTable::Row(ScheduleKey::kTaskId).storage, ScheduleKeyStorage::kKeyName);
  // Rows whose storage is kNone carry no ScheduleInfo fields.
  for (ScheduleKey none : {ScheduleKey::kTaskType, ScheduleKey::kEndDateEnabled}) {
    EXPECT_EQ(ScheduleKeyTable::Row(none).storage, ScheduleKeyStorage::kNone);
    EXPECT_TRUE(ScheduleKeyTable::Row(none).InfoFields().empty());
  }
}

// For each row, this checks two things: storage is kInfoFields exactly when the row has fields,
// and an integer row has no field of text type.
TEST(ScheduleKeyTable, IntegerKeysMapToNumberFieldsAndStorageMatchesFields) {
  // An integer key must map to number fields, a text key that maps one field
  // to one text field; otherwise a later binding reads the wrong bytes.
  for (const ScheduleKeyRow& row : ScheduleKeyTable::Rows()) {
    SCOPED_TRACE(Narrow(row.key));
    EXPECT_EQ(row.storage == ScheduleKeyStorage::kInfoFields, !row.InfoFields().empty());
    for (ScheduleInfoField field : row.InfoFields()) {
      const ScheduleFieldType type = DescribeScheduleInfoField(field).type;
      if (row.kind == kInt) {
        EXPECT_NE(type, ScheduleFieldType::kText);
      }
    }
  }
}

// Pins 43 descriptors and the names of the first and last. From the second descriptor on, each
// offset must exceed the one before and each id must equal its position.
TEST(ScheduleInfoFields, DescribeEveryFieldInRecordOrder) {
  ASSERT_EQ(kScheduleInfoFieldCount, 43u);
  EXPECT_STREQ(kScheduleInfoFields.front().name, L"bGMTTime");
  EXPECT_STREQ(kScheduleInfoFields.back().name, L"bSchConfigChanged");
  for (size_t i = 1; i < kScheduleInfoFieldCount; ++i) {
    SCOPED_TRACE(Narrow(kScheduleInfoFields[i].name));
    EXPECT_GT(kScheduleInfoFields[i].offset, kScheduleInfoFields[i - 1].offset);
    EXPECT_EQ(static_cast<size_t>(kScheduleInfoFields[i].id), i);
  }
}

// Each typed accessor must return a pointer only for a field of its own type. It must return null
// for a field of another type or for an id outside the descriptor list, such as 200.
TEST(ScheduleInfoFields, TypedAccessReachesTheNamedFieldOnly) {
  ScheduleInfo info{};
  *ScheduleInfoInteger(info, ScheduleInfoField::Weekly_maskDaysOfWeek) = kMonday | kFriday;
  *ScheduleInfoBoolean(info, ScheduleInfoField::bSchConfigChanged) = true;
  std::wcscpy(ScheduleInfoText(info, ScheduleInfoField::szDomain), L"CORP");
  EXPECT_EQ(info.Weekly_maskDaysOfWeek, 34);
  EXPECT_TRUE(info.bSchConfigChanged);
  EXPECT_STREQ(info.szDomain, L"CORP");
  // szUser stays empty, showing that the text write reached szDomain only.
  EXPECT_EQ(info.szUser[0], 0);

  EXPECT_EQ(ScheduleInfoInteger(info, ScheduleInfoField::szUser), nullptr);
  EXPECT_EQ(ScheduleInfoBoolean(info, ScheduleInfoField::nStartHour), nullptr);
  EXPECT_EQ(ScheduleInfoText(info, ScheduleInfoField::bGMTTime), nullptr);
  EXPECT_EQ(ScheduleInfoText(info, static_cast<ScheduleInfoField>(200)), nullptr);
}

}  // namespace
