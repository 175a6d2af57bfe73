#include "host/agent_schedule_fields.h"

#include <gtest/gtest.h>

namespace tsched {
namespace {

// An agent task reads in the words of the object's tasks, with the values
// that live on the task rather than on its schedule (catch-up, time limit).
TEST(AgentScheduleFieldsTest, AgentTaskIsToldInTheObjectsWords) {
  agent::AgtTaskRecord task;
  agent::AgtScheduleValues& s = task.schedule;
  s.scheduleType = kAgtScheduleWeekly;
  s.weeklyRepeatWeeks = 2;
  s.weeklyMaskDaysOfWeek = 0x22;  // Monday and Friday
  s.startYear = 2027;
  s.startMonth = 1;
  s.startDay = 4;
  s.startHour = 2;
  s.startMinute = 30;
  s.gmtTime = 1;
  s.repeatable = 1;
  s.repeatOption = kAgtRepeatMinutes;
  s.repeatInterval = 15;
  s.untilOption = kAgtUntilTime;
  s.untilHour = 4;
  s.untilMinute = 5;
  s.endDateEnabled = 1;
  s.endYear = 2027;
  s.endMonth = 6;
  s.endDay = 30;
  task.runIfMissed = 1;
  task.missedTaskDelay = 5;
  task.scanPeriod = 120;
  EXPECT_EQ(ScheduleInWords(AgentScheduleFields(task), CalendarDate{2026, 12, 14}),
            "every 2 weeks on Mon,Fri at 02:30 GMT, every 15 minutes until 04:05, from "
            "2027-01-04, until 2027-06-30, catching up missed runs after 5 minutes, stopping "
            "each run after 2 hours");

  // A task the agent made fresh: never scheduled, nothing else to tell.
  EXPECT_EQ(ScheduleInWords(AgentScheduleFields(agent::AgtTaskRecord{})), "never");
}

}  // namespace
}  // namespace tsched
