// What the container benchmarks share: the container they load and save
// (`tasks` tasks of 40 properties each: 27 numbers, 12 texts and a flag, as
// the object writes them), its schema, the floor of a save, and the report
// of a measure against its floor.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace bench_container {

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
inline constexpr const char* kTextKeys[] = {
    "SCHEDULER_TASK_NAME",  "SCHEDULER_TASK_ID",     "SCHEDULER_TASK_TYPE",
    "SCHEDULER_STARTDATE",  "SCHEDULER_ENDDATE",     "SCHEDULER_UNTILTIME",
    "SCHEDULER_RUNASUSER",  "SCHEDULER_RUNASDOMAIN", "SCHEDULER_RUNASPASSWORD",
    "SCHEDULER_START_TIME", "SCHEDULER_SOFTWARE_ID", "SCHEDULER_CALLER_ID"};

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
    text += "      <SCHEDULER_RUNAS_PASSWORD_ENCRYPTED>true</SCHEDULER_RUNAS_PASSWORD_ENCRYPTED>\n";
    text += "    </Task>\n";
  }
  text += "  </Tasks>\n</businessObject>\n";
  return text;
}

// ASCII only: the benchmarks' own paths and texts.
inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

inline std::string SchemaPath() {
  const std::string self = __FILE__;
  return self.substr(0, self.rfind('/')) + "/../schema/TaskSchedulerBL.xsd";
}

// The options the container's store parses with: no network, no blank
// nodes, compact.
inline constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                     XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA | XML_PARSE_COMPACT;

// The floor of a save: the document serialised and put in place durably
// (temporary file, fsync, rename, fsync of the folder).
inline bool RawSave(xmlDoc* doc, const std::string& folder, const std::string& target) {
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &buffer, &size, "UTF-8", 1);
  if (buffer == nullptr) return false;
  std::string temp = target + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  bool ok =
      fd >= 0 && ::write(fd, buffer, static_cast<std::size_t>(size)) == size && ::fsync(fd) == 0;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  xmlFree(buffer);
  return ok;
}

// Reports the mean of a measure and of its floor over the iterations, in
// milliseconds, and their ratio.
template <typename Duration>
void ReportOverFloor(benchmark::State& state, Duration measured, Duration floor) {
  const double iterations = static_cast<double>(state.iterations());
  state.counters["ms"] = std::chrono::duration<double, std::milli>(measured).count() / iterations;
  state.counters["floor_ms"] =
      std::chrono::duration<double, std::milli>(floor).count() / iterations;
  state.counters["ratio"] =
      floor.count() > 0 ? static_cast<double>(measured.count()) / static_cast<double>(floor.count())
                        : 0.0;
}

}  // namespace bench_container
