// Fuzzes the settings text of managed tasks: never crashes, forms only
// well-shaped date and time texts, never fills a field that no key sets,
// blanking the password changes nothing else, and the detail list never
// carries the password in clear.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hostcontracts/bl_errors.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "platform/fuzz_support.h"
#include "taskschedulerbl/simple_schedule.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// `text` follows `shape`, where '9' stands for any digit.
bool Shaped(std::wstring_view text, std::wstring_view shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (shape[i] == L'9' ? !IsDigit(text[i]) : text[i] != shape[i]) return false;
  }
  return true;
}

bool ShapedDate(std::wstring_view text, std::wstring_view shape) {
  return text.empty() || Shaped(text, shape) || Shaped(text, std::wstring(shape) + L" GMT");
}

SimpleSchedule Parse(const std::wstring& text) {
  blframework::BLErrorList errors;
  SimpleSchedule record;
  ParseIniData(text.c_str(), &record, errors);
  Check(errors.empty() != text.empty());
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::wstring text = platform::WideFromFuzzBytes(data, size);
  text.resize(std::wstring_view(text.c_str()).size());  // the parser reads up to a terminator

  const SimpleSchedule record = Parse(text);
  Check(record.idleMinutes == 0 && record.scanPeriod == 0 && record.scheduleTemplate == 255);
  Check(record.assignTo.empty() && record.callerId.empty());
  Check(record.startTime.empty() || Shaped(record.startTime, L"99:99"));
  Check(record.untilTime.empty() || Shaped(record.untilTime, L"99:99"));
  Check(ShapedDate(record.startDateTime, L"99:99 99/99/9999"));
  Check(record.startDateTime.empty() == record.startTime.empty());
  Check(record.startDateTime.starts_with(record.startTime));
  Check(ShapedDate(record.endDate, L"99/99/9999"));
  for (wchar_t c : record.taskType) Check(c < L'a' || c > L'z');

  // Blanking the password leaves every other field as it was.
  if (!text.empty()) {
    SimpleSchedule withoutPassword = record;
    withoutPassword.runAsPassword.clear();
    Check(Parse(WithoutPasswordValue(text)) == withoutPassword);
  }

  VmVariant* node = SchDetailtoVariant(record, nullptr);
  Check(node != nullptr);
  const VmvView task(node);
  Check(task.Count() == kDetailChildCount);
  const std::wstring_view password = task[L"SCHEDULER_RUNASPASSWORD"].String();
  Check(record.runAsPassword.empty() || password != record.runAsPassword);
  Check(VmVariantHelper::Delete(node));
  return 0;
}
