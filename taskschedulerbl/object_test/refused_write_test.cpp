// A write the object refuses leaves the task as it was, in the object that
// stays resident as much as in the stores: its record, the registry, the
// container and the agent's copy. The next valid write goes through, and a
// fresh object on the same state finds only the valid writes.
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostcontracts/vmv_helper.h"
#include "hostsharedsource/HssVA/schedule_info.h"
#include "platform/registry_test_util.h"
#include "taskschedulerbl/object_test/task_object_test_util.h"

namespace scheduler_test {
namespace {

namespace reg = platform::registry::testing;

// The one task every test here writes; TaskPath and PropertyPath are built from it.
constexpr const wchar_t* kTask = L"S";
// One product assignment, so that the task has an agent copy whose schedule each valid write must
// reach.
const Assignment kProduct{L"EXT-1", L"SCAN", L"HOST_TP_2200", std::nullopt};

// Gives the XPath of the task's node, /businessObject/Tasks/Task[@id="S"]; PropertyPath appends
// "/" and one key to it.
std::wstring TaskPath() {
  return std::wstring(L"/businessObject/Tasks/Task[@id=\"") + kTask + L"\"]";
}
std::wstring PropertyPath(const wchar_t* key) { return TaskPath() + L"/" + key; }

// The task's node, as `tsched task set` writes it.
VmvList TaskNode(std::initializer_list<VmvBase> properties) {
  // The id goes in as an attribute, so the node addresses kTask whatever properties follow.
  VmvList task(L"Task");
  task.AppendAttribute(VmvString(L"id", kTask));
  for (const VmvBase& property : properties) task.Append(property);
  return task;
}

// Renders a node as text with "\n" between entries, so that two snapshots compare as strings. A
// null result becomes "(none)", and the returned buffer is released with VmVariantHelper::Delete.
std::wstring Natural(const VmVariant* node) {
  wchar_t* text = VmVariantHelper::NewNatural(node, L"\n");
  if (text == nullptr) return L"(none)";
  std::wstring result(text);
  VmVariantHelper::Delete(text);
  return result;
}

// Everything a task is, in each place it lives.
struct Places {
  std::wstring entry;  // the object's container entry, as a read by path gives it
  // Raw bytes per value name; the value's type is not kept.
  std::map<std::wstring, std::vector<BYTE>> registry;  // the task key's values
  std::wstring file;                                   // the saved container's entry
  // Whole agent records, so a change to any field of the agent's copy shows.
  std::vector<agent::AgtTaskRecord> agent;

  // Defaulted equality compares all four places member by member, so EXPECT_EQ(Take(), before)
  // fails if any one store changed.
  bool operator==(const Places&) const = default;
};

// gtest printer for a failed comparison: the entry and the file as text, registry values by name
// and byte count only, and agent tasks by start hour and minute.
void PrintTo(const Places& places, std::ostream* out) {
  *out << "entry:\n" << platform::WideToUtf8(places.entry) << "\nregistry:";
  for (const auto& [name, data] : places.registry) {
    *out << " " << platform::WideToUtf8(name) << "(" << data.size() << ")";
  }
  *out << "\nfile:\n"
       << platform::WideToUtf8(places.file) << "\nagent tasks: " << places.agent.size();
  for (const agent::AgtTaskRecord& task : places.agent) {
    *out << " " << task.schedule.startHour << ":" << task.schedule.startMinute;
  }
}

class RefusedWriteTest : public TaskObjectTest {
 protected:
  // Snapshot of the task in all four places: the object's answer to a path read, every value under
  // the task's registry key, the saved file's entry and the agent's task list.
  Places Take() {
    Places places;
    PathRead read = Get(TaskPath().c_str());
    EXPECT_EQ(read.errors, NoErrors());
    places.entry = Natural(read.out.get());
    // The registry key is the task store key joined with the task's registry id, not with its
    // name.
    const std::wstring key = std::wstring(kTaskStoreKey) + L"\\" + RegistryTasks()[kTask].id;
    reg::Key opened;
    EXPECT_EQ(reg::Open(key.c_str(), KEY_READ, &opened), ERROR_SUCCESS);
    for (const std::wstring& name : reg::ValueNames(opened.get())) {
      // The type is read and dropped, so a value that changed only its type would not show.
      DWORD type = 0;
      reg::Query(opened.get(), name.c_str(), &type, &places.registry[name]);
    }
    places.file = Natural(FileTask(kTask).get());
    places.agent = AgentTasks();
    return places;
  }

  // Reads one property by path; an answer that is not a string becomes "(none)".
  std::wstring Read(const wchar_t* key) {
    const PathRead read = Get(PropertyPath(key).c_str());
    EXPECT_EQ(read.errors, NoErrors());
    return read.Out().Type() == VMV_STRING ? std::wstring(read.Out().String()) : L"(none)";
  }

  // Builds a fresh object on the same stores, so that later reads come from what was persisted.
  // The stop comes before the release, as in a normal shutdown.
  void Restart() {
    ASSERT_EQ(Stop(), 0);
    Release();
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(Start(), 0);
  }
};

TEST_F(RefusedWriteTest, ARefusedWriteLeavesTheTaskAndTheNextWriteHolds) {
  ASSERT_EQ(CreateTask(kTask), NoErrors());
  ASSERT_EQ(Set(TaskPath().c_str(), TaskNode({VmvString(L"SCHEDULER_START_TIME", L"10:00")})),
            NoErrors());
  ASSERT_EQ(Assign(kTask, kProduct).errors, NoErrors());
  // The start date is read back starting with the "10:00" just set as start time; the checks after
  // the restart compare only from index 5 on.
  const std::wstring startDate = Read(L"SCHEDULER_STARTDATE");
  ASSERT_EQ(startDate.substr(0, 5), L"10:00");

  // One character more than the registry form holds.
  const std::wstring tooLong(kScheduleTextFieldLength, L'u');
  // The cases cover whole-node writes with one bad key, a good key placed before a bad one, and
  // single-property writes.
  struct Case {
    const char* label;
    std::wstring path;  // the task's node, or one property
    VmvBase data;
  };
  const Case cases[] = {
      {"a date in the wrong form", TaskPath(),
       TaskNode({VmvString(L"SCHEDULER_STARTDATE", L"2027-13-01 02:30")})},
      {"a thirteenth month", TaskPath(),
       TaskNode({VmvString(L"SCHEDULER_STARTDATE", L"02:30 13/01/2027")})},
      {"a bad date after a good key", TaskPath(),
       TaskNode({VmvInt(L"SCHEDULER_ENABLED", 0),
                 VmvString(L"SCHEDULER_STARTDATE", L"02:30 13/01/2027")})},
      {"a bad time", TaskPath(), TaskNode({VmvString(L"SCHEDULER_START_TIME", L"25:00")})},
      {"a bad end date", TaskPath(), TaskNode({VmvString(L"SCHEDULER_ENDDATE", L"13/45/2027")})},
      {"a bad until time", TaskPath(), TaskNode({VmvString(L"SCHEDULER_UNTILTIME", L"x:y")})},
      {"an unknown key", TaskPath(),
       TaskNode({VmvInt(L"SCHEDULER_ENABLED", 0), VmvInt(L"SCHEDULER_NO_SUCH_KEY", 1)})},
      {"an empty task type", TaskPath(), TaskNode({VmvString(L"SCHEDULER_TASK_TYPE", L"")})},
      {"a run-as user too long", TaskPath(),
       TaskNode({VmvInt(L"SCHEDULER_ENABLED", 0), VmvString(L"SCHEDULER_RUNASUSER", tooLong)})},
      {"a run-as domain too long", TaskPath(),
       TaskNode({VmvString(L"SCHEDULER_RUNASDOMAIN", tooLong)})},
      {"a bad date by its own path", PropertyPath(L"SCHEDULER_STARTDATE"),
       VmvString(L"SCHEDULER_STARTDATE", L"2027-13-01 02:30")},
      {"a bad time by its own path", PropertyPath(L"SCHEDULER_START_TIME"),
       VmvString(L"SCHEDULER_START_TIME", L"10:75")},
      {"a run-as user too long by its own path", PropertyPath(L"SCHEDULER_RUNASUSER"),
       VmvString(L"SCHEDULER_RUNASUSER", tooLong)},
  };

  // before is taken again after each valid write, so each refused case is compared against the
  // state just before it.
  Places before = Take();
  int minute = 0;
  std::wstring lastTime;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_NE(Set(c.path.c_str(), c.data), NoErrors());
    EXPECT_EQ(Take(), before);

    // A valid write after it goes through, to every place.
    ++minute;
    // Each round sets a new time, 11:01, 11:02 and so on, padded with a zero below 10. Every valid
    // write is therefore a change, and the agent's minute must equal the round number.
    lastTime = L"11:" + std::wstring(minute < 10 ? L"0" : L"") + std::to_wstring(minute);
    ASSERT_EQ(Set(TaskPath().c_str(), TaskNode({VmvString(L"SCHEDULER_START_TIME", lastTime)})),
              NoErrors());
    EXPECT_EQ(Read(L"SCHEDULER_START_TIME"), lastTime);
    // The copy is taken only if the agent has a task, so an empty list fails the assert instead of
    // reading front() of nothing.
    const std::optional<agent::AgtTaskRecord> copy =
        AgentTasks().empty() ? std::nullopt : std::optional(AgentTasks().front());
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->schedule.startHour, 11);
    EXPECT_EQ(copy->schedule.startMinute, minute);
    before = Take();
  }

  // A fresh object on the same state: only the valid writes happened.
  ASSERT_NO_FATAL_FAILURE(Restart());
  // After the restart, all four places equal the last snapshot. The start time is the last valid
  // one, the date part after the hh:mm is unchanged, and the run-as user is still empty.
  EXPECT_EQ(Take(), before);
  EXPECT_EQ(Read(L"SCHEDULER_START_TIME"), lastTime);
  EXPECT_EQ(Read(L"SCHEDULER_STARTDATE").substr(5), startDate.substr(5));
  EXPECT_EQ(Read(L"SCHEDULER_RUNASUSER"), L"");
}

// Every way a value enters, for one key and value.
enum class Way { kByPath, kInAList, kWholeTask };

// Label for SCOPED_TRACE; the final return covers only values outside the enum.
const char* WayName(Way way) {
  switch (way) {
    case Way::kByPath:
      return "by its path";
    case Way::kInAList:
      return "in a list";
    case Way::kWholeTask:
      return "in the whole task";
  }
  return "";
}

// The task as a read by path gives it, with one key's value replaced.
VmvList WholeTaskWith(const VmVariant* read, const wchar_t* key, const VmvBase& value) {
  // Keeps every entry of the read, in order, and replaces only the entry named key with value. If
  // the read has no such key, nothing is replaced or added.
  VmvList task(L"Task");
  task.AppendAttribute(VmvString(L"id", kTask));
  const VmvView view(read);
  for (std::size_t i = 0; i < view.Count(); ++i) {
    if (std::wstring_view(view.At(i).Name()) == key) {
      task.Append(value);
    } else {
      task.Append(view.At(i).Node());
    }
  }
  return task;
}

class RefusedValueTest : public RefusedWriteTest {
 protected:
  // A weekly, repeating task assigned to the agent, whose fields all hold
  // values in range, so that each bad value below is a change.
  void SetUp() override {
    // The base SetUp runs first, so that the object is started before the task is written.
    RefusedWriteTest::SetUp();
    ASSERT_EQ(CreateTask(kTask), NoErrors());
    // Weekly type, mask 2, monthly day 15 and week 2, repeating every 15 until 60, starting 10:00
    // on 03/01/2027; no repeat option is set.
    ASSERT_EQ(
        Set(TaskPath().c_str(),
            TaskNode({VmvInt(L"SCHEDULER_SCHEDULETYPE", 1),
                      VmvInt(L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", 2),
                      VmvInt(L"SCHEDULER_MONTHLY_DAYNUMOFMONTH", 15),
                      VmvInt(L"SCHEDULER_MONTHLY_WEEKNUMOFMONTH", 2),
                      VmvInt(L"SCHEDULER_REPEATABLE", 1), VmvInt(L"SCHEDULER_REPEATINTERVAL", 15),
                      VmvInt(L"SCHEDULER_UNTILOPTION", 1), VmvInt(L"SCHEDULER_UNTILDURATION", 60),
                      VmvString(L"SCHEDULER_STARTDATE", L"10:00 03/01/2027")})),
        NoErrors());
    ASSERT_EQ(Assign(kTask, kProduct).errors, NoErrors());
  }

  // Writes one key in one of the three ways and returns the error entries of that Set.
  std::vector<blframework::BLErrorList::Entry> Write(Way way, const wchar_t* key,
                                                     const VmvBase& value) {
    switch (way) {
      case Way::kByPath:
        return Set(PropertyPath(key).c_str(), value);
      case Way::kInAList:
        // A good key first: it must not stay applied.
        return Set(TaskPath().c_str(), TaskNode({VmvInt(L"SCHEDULER_ENABLED", 0), value}));
      // The task is read first, so every other field goes back as it was and only the value under
      // test differs.
      case Way::kWholeTask: {
        const PathRead read = Get(TaskPath().c_str());
        EXPECT_EQ(read.errors, NoErrors());
        return Set(TaskPath().c_str(), WholeTaskWith(read.out.get(), key, value));
      }
    }
    // Reached only for a way outside the enum.
    return {};
  }
};

// Every bad value goes in all three ways. Each write must fail with code 0xC0130026 and the
// message "SetPropertiesEx failed: <key>: <detail>", and must leave all four places as Take found
// them.
TEST_F(RefusedValueTest, AValueThatCouldNeverRunIsRefusedNamingItsKeyOnEveryWayIn) {
  struct Case {
    const wchar_t* key;
    VmvBase value;
    const wchar_t* detail;
  };
  // The expected detail counts 100 characters with 99 kept, so this length is one past what the
  // stored form holds.
  const std::wstring longName(kScheduleTextFieldLength, L'u');
  const Case cases[] = {
      {L"SCHEDULER_START_TIME", VmvString(L"", L"25:00"), L"hour 25 is not in 0-23"},
      {L"SCHEDULER_START_TIME", VmvString(L"", L"99:99"), L"hour 99 is not in 0-23"},
      {L"SCHEDULER_START_TIME", VmvString(L"", L"12:60"), L"minute 60 is not in 0-59"},
      {L"SCHEDULER_START_TIME", VmvString(L"", L"-5:00"), L"hour -5 is not in 0-23"},
      {L"SCHEDULER_STARTDATE", VmvString(L"", L"02:30 02/30/2027"),
       L"February 30 of 2027 is not a date"},
      {L"SCHEDULER_STARTDATE", VmvString(L"", L"02:30 01/05/1899"),
       L"year 1899 is not in 1900-2099"},
      {L"SCHEDULER_STARTDATE", VmvString(L"", L"02:30 01/05/2150"),
       L"year 2150 is not in 1900-2099"},
      {L"SCHEDULER_ENDDATE", VmvString(L"", L"04/31/2027"), L"April 31 of 2027 is not a date"},
      {L"SCHEDULER_UNTILTIME", VmvString(L"", L"24:00"), L"hour 24 is not in 0-23"},
      {L"SCHEDULER_SCHEDULETYPE", VmvInt(L"", 9), L"schedule type 9 is not in 0-6"},
      {L"SCHEDULER_MONTHLY_DAYNUMOFMONTH", VmvInt(L"", 40), L"day 40 is not in 1-31"},
      {L"SCHEDULER_MONTHLY_DAYNUMOFMONTH", VmvInt(L"", 0), L"day 0 is not in 1-31"},
      {L"SCHEDULER_MONTHLY_WEEKNUMOFMONTH", VmvInt(L"", 0), L"week 0 is not in 1-5"},
      {L"SCHEDULER_DAILY_REPEATDAYS", VmvInt(L"", -1), L"day count -1 is not in 0-100000"},
      {L"SCHEDULER_REPEATINTERVAL", VmvInt(L"", 0), L"interval 0 is not in 1-527040"},
      {L"SCHEDULER_UNTILDURATION", VmvInt(L"", 527041), L"duration 527041 is not in 0-527040"},
      {L"SCHEDULER_WEEKLY_MASKDAYSOFWEEK", VmvInt(L"", 0), L"weekday mask 0 is not in 1-127"},
      {L"SCHEDULER_RUNASUSER", VmvString(L"", longName), L"100 characters; at most 99 are kept"},
      {L"SCHEDULER_RUNASUSER", VmvString(L"", L"scan\nner"), L"a line break cannot be kept"},
      {L"SCHEDULER_RUNASDOMAIN", VmvString(L"", L"CORP\r"), L"a line break cannot be kept"},
      // A text of the wrong form names what was expected.
      {L"SCHEDULER_START_TIME", VmvString(L"", L"ab:cd"),
       L"'ab:cd' is not a time hh:mm (hours 0-23, minutes 0-59)"},
      {L"SCHEDULER_UNTILTIME", VmvString(L"", L"noon"),
       L"'noon' is not a time hh:mm (hours 0-23, minutes 0-59)"},
      {L"SCHEDULER_STARTDATE", VmvString(L"", L"soon"),
       L"'soon' is not a start \"hh:mm mm/dd/yyyy\" (years 1900-2099)"},
      {L"SCHEDULER_ENDDATE", VmvString(L"", L"13/45/2027"),
       L"'13/45/2027' is not a date mm/dd/yyyy (years 1900-9999), or nothing"},
      {L"SCHEDULER_TASK_TYPE", VmvString(L"", L""), L"a task type cannot be empty"},
      // Minutes that cannot be negative, though no schedule type uses them.
      {L"SCHEDULER_RANDOMIZATIONWNDMINS", VmvInt(L"", -1),
       L"random window -1 is negative (minutes, 0 or more)"},
      {L"SCHEDULER_STOPSCANPERIOD", VmvInt(L"", -5),
       L"stop-after period -5 is negative (minutes, 0 or more)"},
      {L"SCHEDULER_MISSEDTASKDELAY", VmvInt(L"", -3),
       L"missed-run delay -3 is negative (minutes, 0 or more)"},
  };
  // One snapshot serves all cases, since no refused write may change anything.
  const Places before = Take();
  for (const Case& c : cases) {
    for (Way way : {Way::kByPath, Way::kInAList, Way::kWholeTask}) {
      SCOPED_TRACE(platform::WideToUtf8(std::wstring(c.key) + L" " + c.detail) + " " +
                   WayName(way));
      // The case values carry empty names; the value is copied and renamed to the key so that one
      // table serves all three ways.
      VmvBase value = c.value;
      value.SetName(c.key);
      const std::wstring message =
          std::wstring(L"SetPropertiesEx failed: ") + c.key + L": " + c.detail;
      EXPECT_EQ(Write(way, c.key, value), OneError(0xC0130026, message.c_str()));
      EXPECT_EQ(Take(), before);
    }
  }
}

// A key's range can depend on another key. The whole schedule is checked after every key of a
// write is applied, and the message names the key that is out of range, not the one being written.
TEST_F(RefusedValueTest, TheWholeScheduleIsCheckedAfterTheLastKeyOfAList) {
  // 9000 is accepted while no repeat option is set, within the 1-527040 range the table above
  // gives for the interval.
  ASSERT_EQ(Set(PropertyPath(L"SCHEDULER_REPEATINTERVAL").c_str(),
                VmvInt(L"SCHEDULER_REPEATINTERVAL", 9000)),
            NoErrors());
  const Places before = Take();
  // 9000 minutes is a fine interval; 9000 hours is past the longest series,
  // and the key that is out of range is named, not the one just set.
  EXPECT_EQ(
      Set(PropertyPath(L"SCHEDULER_REPEATOPTION").c_str(), VmvInt(L"SCHEDULER_REPEATOPTION", 1)),
      OneError(0xC0130026,
               L"SetPropertiesEx failed: SCHEDULER_REPEATINTERVAL: interval 9000 is not in "
               L"1-8784 hours"));
  // The refused unit change leaves the interval at 9000 and the unit unchanged, in every place.
  EXPECT_EQ(Take(), before);
  // In one list the unit may come before the interval that fits it.
  EXPECT_EQ(Set(TaskPath().c_str(), TaskNode({VmvInt(L"SCHEDULER_REPEATOPTION", 1),
                                              VmvInt(L"SCHEDULER_REPEATINTERVAL", 2)})),
            NoErrors());
  // The unit and the interval given in one list reach the agent's schedule together.
  ASSERT_EQ(AgentTasks().size(), 1u);
  EXPECT_EQ(AgentTasks().front().schedule.repeatOption, 1);
  EXPECT_EQ(AgentTasks().front().schedule.repeatInterval, 2);
}

// A stored value that is out of range is accepted when a write carries it back unchanged; only a
// change to that value is checked.
TEST_F(RefusedValueTest, AValueStoredBeforeItsRangeWasCheckedIsKeptAndWrittenBack) {
  // As an older version stored it: a monthly day no month has.
  {
    // Writes 40 straight into the task's registry value, without going through the object.
    const std::wstring key = std::wstring(kTaskStoreKey) + L"\\" + RegistryTasks()[kTask].id;
    reg::Key opened;
    ASSERT_EQ(reg::Open(key.c_str(), KEY_WRITE, &opened), ERROR_SUCCESS);
    ASSERT_EQ(reg::SetDword(opened.get(), L"Monthly_nDayNumOfMonth", 40), ERROR_SUCCESS);
  }
  // After the restart the object holds the 40 it loaded from the registry.
  ASSERT_NO_FATAL_FAILURE(Restart());
  const PathRead read = Get(TaskPath().c_str());
  ASSERT_EQ(read.errors, NoErrors());
  // Writes the whole task back with only SCHEDULER_ENABLED changed. The unchanged 40 is accepted,
  // the agent's copy becomes disabled, and the registry keeps 40.
  EXPECT_EQ(Set(TaskPath().c_str(), WholeTaskWith(read.out.get(), L"SCHEDULER_ENABLED",
                                                  VmvInt(L"SCHEDULER_ENABLED", 0))),
            NoErrors());
  ASSERT_EQ(AgentTasks().size(), 1u);
  EXPECT_EQ(AgentTasks().front().enabled, 0);
  EXPECT_EQ(RegistryDword((std::wstring(kTaskStoreKey) + L"\\" + RegistryTasks()[kTask].id).c_str(),
                          L"Monthly_nDayNumOfMonth"),
            40u);
  // A change of the value itself is checked.
  EXPECT_NE(Set(PropertyPath(L"SCHEDULER_MONTHLY_DAYNUMOFMONTH").c_str(),
                VmvInt(L"SCHEDULER_MONTHLY_DAYNUMOFMONTH", 41)),
            NoErrors());
}

}  // namespace
}  // namespace scheduler_test
