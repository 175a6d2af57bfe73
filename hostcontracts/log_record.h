// One log event and the text line it becomes.
//
// A line (UTF-8, ending in '\n'):
//   2024-05-01T13:45:12.345+0200 error Scheduler SCHEDULER taskstore.cpp:120 Failed to save
// that is: local time with milliseconds and UTC offset, severity name,
// component, tag, source file base name ':' line, message; fields are
// separated by one blank and only the message may contain blanks.
// Severity names: 1 fatal, 3 error, 4 warning, 8 detail, any other the number.
//
// A message keeps its text with these changes, so that every event stays one
// parseable record and no outside text can forge another event:
//   - trailing line breaks are dropped ("Working on task %s\n" ends the line);
//   - each inner line break continues the event on a new line that begins
//     with a tab (lines that begin with a tab belong to the event above);
//   - other control characters are written as \r or \xNN escapes.
// Component and tag have blanks and control characters replaced by '_', and
// print as "-" when empty.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace logging {

struct LogRecord {
  std::chrono::system_clock::time_point time;
  int severity = 0;
  std::wstring component;
  std::wstring tag;
  std::string sourceFile;  // base name only
  int line = 0;
  std::wstring message;
  // The caller's logging mode and flag, kept as given; they do not change
  // where or how the event is written.
  int mode = 0;
  bool flag = false;
};

// "fatal", "error", "warning", "detail", or the number as text.
std::string SeverityName(int severity);

// The file name part of a path with '/' or '\' separators; "?" for null.
std::string SourceBaseName(const char* path);

// The event's line as described above.
std::string FormatLogLine(const LogRecord& record);

// Where events go. Write is called from any thread, possibly from several at
// once; each sink serialises its own output so that lines stay whole.
// Write must not throw and must not log.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(const LogRecord& record, std::string_view line) = 0;
};

}  // namespace logging
