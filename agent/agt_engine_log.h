// The engine's log lines: component "Agent", tag "AGENT", each naming the
// place it is written at rather than this helper.
#pragma once

#include "hostcontracts/logging.h"

namespace agent {

// A log format with the place it is written at. (The builtins rather than
// std::source_location, which not every compiler we build with provides.)
struct AgtLogFormat {
  AgtLogFormat(const char* format, const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : text(format), file(file), line(line) {}
  const char* text;
  const char* file;
  int line;
};

template <class... Args>
void AgtLog(int severity, AgtLogFormat format, const Args&... args) {
  LogEvent(format.file, format.line, severity, L"Agent", getLogManager(), 2, false)(
      "AGENT", format.text, args...);
}

}  // namespace agent
