// The container the benchmarks load and save: `tasks` tasks of 40
// properties each (27 numbers, 12 texts and a flag), as the object writes
// them, and the schema that validates it.
#pragma once

#include <string>

namespace bench_container {

// Twenty-seven keys. ContainerText writes each one as an element holding t % 7, so task 9 has 2 in
// all of them.
inline constexpr const char* kIntegerKeys[] = {"SCHEDULER_ENABLED",
                                               "SCHEDULER_ENDDATEENABLED",
                                               "SCHEDULER_REPEATABLE",
                                               "SCHEDULER_REPEATINTERVAL",
                                               "SCHEDULER_REPEATOPTION",
                                               "SCHEDULER_UNTILOPTION",
                                               "SCHEDULER_UNTILDURATION",
                                               "SCHEDULER_RANDOMIZATIONENABLED",
                                               "SCHEDULER_RANDOMIZATIONWNDMINS",
                                               "SCHEDULER_ONCEADAYENABLED",
                                               "SCHEDULER_SCHEDULETYPE",
                                               "SCHEDULER_DAILY_REPEATDAYS",
                                               "SCHEDULER_WEEKLY_REPEATWEEKS",
                                               "SCHEDULER_WEEKLY_MASKDAYSOFWEEK",
                                               "SCHEDULER_MONTHLY_MONTHLYOPTION",
                                               "SCHEDULER_MONTHLY_DAYNUMOFMONTH",
                                               "SCHEDULER_MONTHLY_WEEKNUMOFMONTH",
                                               "SCHEDULER_MONTHLY_DAYOFWEEK",
                                               "SCHEDULER_MONTHLY_MASKMONTHSOFYEAR",
                                               "SCHEDULER_IDLE_IDLEMINUTES",
                                               "SCHEDULER_STOPSCANPERIOD",
                                               "SCHEDULER_SCANPERIOD",
                                               "SCHEDULER_RUNIFMISSED",
                                               "SCHEDULER_MISSEDTASKDELAY",
                                               "SCHEDULER_STARTUPDELAY",
                                               "SCHEDULER_SCHEDULE_TEMPLATE",
                                               "SCHEDULER_ASSIGN_MISSED"};
// Twelve keys, each written as an element holding "value of " followed by the key's own name.
inline constexpr const char* kTextKeys[] = {
    "SCHEDULER_TASK_NAME",  "SCHEDULER_TASK_ID",     "SCHEDULER_TASK_TYPE",
    "SCHEDULER_STARTDATE",  "SCHEDULER_ENDDATE",     "SCHEDULER_UNTILTIME",
    "SCHEDULER_RUNASUSER",  "SCHEDULER_RUNASDOMAIN", "SCHEDULER_RUNASPASSWORD",
    "SCHEDULER_START_TIME", "SCHEDULER_SOFTWARE_ID", "SCHEDULER_CALLER_ID"};

// Builds the document by string appends, one task at a time. Each Task element carries the id
// "Task t", counting from 0, followed by the 27 numbers, the 12 texts and the encrypted-password
// flag, 40 children in all. A tasks value of 0 or less gives an empty Tasks element. The text
// grows linearly with tasks, so larger counts give proportionally larger loads and saves.
inline std::string ContainerText(int tasks) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<businessObject>\n  <Tasks>\n";
  for (int t = 0; t < tasks; ++t) {
    text += "    <Task id=\"Task " + std::to_string(t) + "\">\n";
    for (const char* key : kIntegerKeys) {
      text += std::string("      <") + key + ">" + std::to_string(t % 7) + "</" + key + ">\n";
    }
    for (const char* key : kTextKeys) {
      text += std::string("      <") + key + ">value of " + key + "</" + key + ">\n";
    }
    // The flag is the same literal for every task.
    text += "      <SCHEDULER_RUNAS_PASSWORD_ENCRYPTED>true</SCHEDULER_RUNAS_PASSWORD_ENCRYPTED>\n";
    text += "    </Task>\n";
  }
  text += "  </Tasks>\n</businessObject>\n";
  return text;
}

// ASCII only: the benchmarks' own paths and texts.
inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The schema is found from this header's own compile-time path: its folder, one level up, then
// schema/TaskSchedulerBL.xsd. The result is therefore valid only where the source tree sits at the
// place the compiler saw it.
inline std::string SchemaPath() {
  const std::string self = __FILE__;
  return self.substr(0, self.rfind('/')) + "/../schema/TaskSchedulerBL.xsd";
}

}  // namespace bench_container
