/*
 * Turns a failing status into one framework error: statuses 1 through kLargestJoinableStatus go
 * through BLErrorFromStatus, and any other value, zero and negatives included, is logged and
 * reported as kBLErrorForeignStatus.
 */
#include "taskschedulerbl/status_report.h"

#include "hostcontracts/logging.h"

void ReportFailure(blframework::IBLErrors& errors, long status, const wchar_t* message) {
  if (status >= 1 && status <= kLargestJoinableStatus) {
    errors.AddError(blframework::BLErrorFromStatus(status), message);
    return;
  }
  TSCHED_LOG(3, L"SCHEDULER", L"%s: status %d (0x%08X) reported as 0x%08X", message, status,
             static_cast<std::uint32_t>(status), kBLErrorForeignStatus);
  errors.AddError(kBLErrorForeignStatus, message);
}
