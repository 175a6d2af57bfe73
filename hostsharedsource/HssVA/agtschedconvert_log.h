// The log line of the schedule conversion: component "Scheduler", tag
// "TmpLogger". Internal to the conversion's sources.
#pragma once

#include "hostcontracts/logging.h"

#define TMP_LOG(severity, ...)                                                                    \
  LogEvent(__FILE__, __LINE__, (severity), L"Scheduler", getLogManager(), 2, false)(L"TmpLogger", \
                                                                                    __VA_ARGS__)
