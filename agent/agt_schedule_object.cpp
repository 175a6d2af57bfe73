// IAgtSchedule: the schedule of one task, sharing the task's state, so
// changes reach the store with the task's Save or AddTask.
#include <new>

#include "agent/agt_server_context.h"
#include "agent/agt_server_results.h"

namespace agent {
namespace {

// Serves one task's schedule values to COM clients as property gets and puts, each reading or
// writing a single field of state_->record.schedule through the Get and Put templates. Both
// templates first pass the interface name, the method name and the task name to the server
// context's Check, and hand back unchanged any result other than S_OK. They then hold the task
// state's mutex, so this object and any other holder of the same state see each field whole. Put
// refuses with kAgtAccessDenied when the state is in read mode; otherwise it changes memory only
// and stores nothing itself.
constexpr const char* kInterface = "IAgtSchedule";

class AgtScheduleObject final
    : public platform::ComObject<platform::DispatchNotImplemented<IAgtSchedule>> {
 public:
  // Both pointers are shared, so the context and the task state live at least as long as this
  // object, even after the task object that handed them out is released.
  AgtScheduleObject(std::shared_ptr<AgtServerContext> context, std::shared_ptr<AgtTaskState> state)
      : context_(std::move(context)), state_(std::move(state)) {}

  HRESULT get_GmtTime(LONG* value) override {
    return Get("get_GmtTime", value, &AgtScheduleValues::gmtTime);
  }
  HRESULT put_GmtTime(LONG value) override {
    // Booleans are stored as 0 or 1, so put_GmtTime(5) stores 1 and a later get answers 1. The
    // LONG cast turns the int of the conditional into the field's type, which Put needs because it
    // deduces T from both the field and the value.
    return Put("put_GmtTime", &AgtScheduleValues::gmtTime, LONG(value != 0 ? 1 : 0));
  }
  // Answers E_NOTIMPL before any Check, so the task state is never touched.
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT get_StartHour(LONG* value) override {
    return Get("get_StartHour", value, &AgtScheduleValues::startHour);
  }
  HRESULT put_StartHour(LONG value) override {
    // Numbers other than booleans are stored as given, with no range check here: put_StartHour(25)
    // stores 25.
    return Put("put_StartHour", &AgtScheduleValues::startHour, LONG(value));
  }
  HRESULT get_StartMinute(LONG* value) override {
    return Get("get_StartMinute", value, &AgtScheduleValues::startMinute);
  }
  HRESULT put_StartMinute(LONG value) override {
    return Put("put_StartMinute", &AgtScheduleValues::startMinute, LONG(value));
  }
  HRESULT get_StartDay(LONG* value) override {
    return Get("get_StartDay", value, &AgtScheduleValues::startDay);
  }
  HRESULT put_StartDay(LONG value) override {
    return Put("put_StartDay", &AgtScheduleValues::startDay, LONG(value));
  }
  // StartMonth is a SHORT field while EndMonth is a LONG one, so the out pointer's type must match
  // the field for Get to deduce T.
  HRESULT get_StartMonth(SHORT* value) override {
    return Get("get_StartMonth", value, &AgtScheduleValues::startMonth);
  }
  HRESULT put_StartMonth(SHORT value) override {
    // The value and the field must have the same type, or Put's deduction of T fails to compile.
    return Put("put_StartMonth", &AgtScheduleValues::startMonth, SHORT(value));
  }
  HRESULT get_StartYear(LONG* value) override {
    return Get("get_StartYear", value, &AgtScheduleValues::startYear);
  }
  HRESULT put_StartYear(LONG value) override {
    return Put("put_StartYear", &AgtScheduleValues::startYear, LONG(value));
  }
  HRESULT get_EndDateEnabled(LONG* value) override {
    return Get("get_EndDateEnabled", value, &AgtScheduleValues::endDateEnabled);
  }
  HRESULT put_EndDateEnabled(LONG value) override {
    return Put("put_EndDateEnabled", &AgtScheduleValues::endDateEnabled, LONG(value != 0 ? 1 : 0));
  }
  HRESULT get_EndDay(LONG* value) override {
    return Get("get_EndDay", value, &AgtScheduleValues::endDay);
  }
  HRESULT put_EndDay(LONG value) override {
    return Put("put_EndDay", &AgtScheduleValues::endDay, LONG(value));
  }
  HRESULT get_EndMonth(LONG* value) override {
    return Get("get_EndMonth", value, &AgtScheduleValues::endMonth);
  }
  HRESULT put_EndMonth(LONG value) override {
    return Put("put_EndMonth", &AgtScheduleValues::endMonth, LONG(value));
  }
  HRESULT get_EndYear(LONG* value) override {
    return Get("get_EndYear", value, &AgtScheduleValues::endYear);
  }
  HRESULT put_EndYear(LONG value) override {
    return Put("put_EndYear", &AgtScheduleValues::endYear, LONG(value));
  }
  HRESULT get_Repeatable(LONG* value) override {
    return Get("get_Repeatable", value, &AgtScheduleValues::repeatable);
  }
  HRESULT put_Repeatable(LONG value) override {
    // Normalised to 0 or 1 like the other flags; a get then answers only what was put this way or
    // what the record already held.
    return Put("put_Repeatable", &AgtScheduleValues::repeatable, LONG(value != 0 ? 1 : 0));
  }
  HRESULT get_RepeatOption(SHORT* value) override {
    return Get("get_RepeatOption", value, &AgtScheduleValues::repeatOption);
  }
  HRESULT put_RepeatOption(SHORT value) override {
    return Put("put_RepeatOption", &AgtScheduleValues::repeatOption, SHORT(value));
  }
  HRESULT get_RepeatInterval(LONG* value) override {
    return Get("get_RepeatInterval", value, &AgtScheduleValues::repeatInterval);
  }
  HRESULT put_RepeatInterval(LONG value) override {
    return Put("put_RepeatInterval", &AgtScheduleValues::repeatInterval, LONG(value));
  }
  HRESULT get_UntilOption(SHORT* value) override {
    return Get("get_UntilOption", value, &AgtScheduleValues::untilOption);
  }
  HRESULT put_UntilOption(SHORT value) override {
    return Put("put_UntilOption", &AgtScheduleValues::untilOption, SHORT(value));
  }
  HRESULT get_UntilHour(LONG* value) override {
    return Get("get_UntilHour", value, &AgtScheduleValues::untilHour);
  }
  HRESULT put_UntilHour(LONG value) override {
    return Put("put_UntilHour", &AgtScheduleValues::untilHour, LONG(value));
  }
  HRESULT get_UntilMinute(LONG* value) override {
    return Get("get_UntilMinute", value, &AgtScheduleValues::untilMinute);
  }
  HRESULT put_UntilMinute(LONG value) override {
    return Put("put_UntilMinute", &AgtScheduleValues::untilMinute, LONG(value));
  }
  HRESULT get_UntilDuration(LONG* value) override {
    return Get("get_UntilDuration", value, &AgtScheduleValues::untilDuration);
  }
  HRESULT put_UntilDuration(LONG value) override {
    return Put("put_UntilDuration", &AgtScheduleValues::untilDuration, LONG(value));
  }
  HRESULT get_RandomizationEnabled(LONG* value) override {
    return Get("get_RandomizationEnabled", value, &AgtScheduleValues::randomizationEnabled);
  }
  HRESULT put_RandomizationEnabled(LONG value) override {
    return Put("put_RandomizationEnabled", &AgtScheduleValues::randomizationEnabled, LONG(value != 0 ? 1 : 0));
  }
  HRESULT get_RandomizationWndMins(LONG* value) override {
    return Get("get_RandomizationWndMins", value, &AgtScheduleValues::randomizationWndMins);
  }
  HRESULT put_RandomizationWndMins(LONG value) override {
    return Put("put_RandomizationWndMins", &AgtScheduleValues::randomizationWndMins, LONG(value));
  }
  HRESULT get_OnceADayEnabled(LONG* value) override {
    return Get("get_OnceADayEnabled", value, &AgtScheduleValues::onceADayEnabled);
  }
  HRESULT put_OnceADayEnabled(LONG value) override {
    return Put("put_OnceADayEnabled", &AgtScheduleValues::onceADayEnabled, LONG(value != 0 ? 1 : 0));
  }
  HRESULT get_DailyRepeatDays(LONG* value) override {
    return Get("get_DailyRepeatDays", value, &AgtScheduleValues::dailyRepeatDays);
  }
  HRESULT put_DailyRepeatDays(LONG value) override {
    return Put("put_DailyRepeatDays", &AgtScheduleValues::dailyRepeatDays, LONG(value));
  }
  HRESULT get_WeeklyRepeatWeeks(LONG* value) override {
    return Get("get_WeeklyRepeatWeeks", value, &AgtScheduleValues::weeklyRepeatWeeks);
  }
  HRESULT put_WeeklyRepeatWeeks(LONG value) override {
    return Put("put_WeeklyRepeatWeeks", &AgtScheduleValues::weeklyRepeatWeeks, LONG(value));
  }
  HRESULT get_WeeklyMaskDaysOfWeek(LONG* value) override {
    return Get("get_WeeklyMaskDaysOfWeek", value, &AgtScheduleValues::weeklyMaskDaysOfWeek);
  }
  HRESULT put_WeeklyMaskDaysOfWeek(LONG value) override {
    return Put("put_WeeklyMaskDaysOfWeek", &AgtScheduleValues::weeklyMaskDaysOfWeek, LONG(value));
  }
  HRESULT get_MonthlyOption(SHORT* value) override {
    return Get("get_MonthlyOption", value, &AgtScheduleValues::monthlyOption);
  }
  HRESULT put_MonthlyOption(SHORT value) override {
    return Put("put_MonthlyOption", &AgtScheduleValues::monthlyOption, SHORT(value));
  }
  HRESULT get_MonthlyDayNumOfMonth(LONG* value) override {
    return Get("get_MonthlyDayNumOfMonth", value, &AgtScheduleValues::monthlyDayNumOfMonth);
  }
  HRESULT put_MonthlyDayNumOfMonth(LONG value) override {
    return Put("put_MonthlyDayNumOfMonth", &AgtScheduleValues::monthlyDayNumOfMonth, LONG(value));
  }
  HRESULT get_MonthlyWeekNumOfMonth(LONG* value) override {
    return Get("get_MonthlyWeekNumOfMonth", value, &AgtScheduleValues::monthlyWeekNumOfMonth);
  }
  HRESULT put_MonthlyWeekNumOfMonth(LONG value) override {
    return Put("put_MonthlyWeekNumOfMonth", &AgtScheduleValues::monthlyWeekNumOfMonth, LONG(value));
  }
  HRESULT get_MonthlyDayOfWeek(LONG* value) override {
    return Get("get_MonthlyDayOfWeek", value, &AgtScheduleValues::monthlyDayOfWeek);
  }
  HRESULT put_MonthlyDayOfWeek(LONG value) override {
    return Put("put_MonthlyDayOfWeek", &AgtScheduleValues::monthlyDayOfWeek, LONG(value));
  }
  HRESULT get_MonthlyMaskMonthsOfYear(LONG* value) override {
    return Get("get_MonthlyMaskMonthsOfYear", value, &AgtScheduleValues::monthlyMaskMonthsOfYear);
  }
  HRESULT put_MonthlyMaskMonthsOfYear(LONG value) override {
    return Put("put_MonthlyMaskMonthsOfYear", &AgtScheduleValues::monthlyMaskMonthsOfYear, LONG(value));
  }
  HRESULT get_IdleMinutes(LONG* value) override {
    return Get("get_IdleMinutes", value, &AgtScheduleValues::idleMinutes);
  }
  HRESULT put_IdleMinutes(LONG value) override {
    return Put("put_IdleMinutes", &AgtScheduleValues::idleMinutes, LONG(value));
  }
  HRESULT get_ScheduleType(LONG* value) override {
    return Get("get_ScheduleType", value, &AgtScheduleValues::scheduleType);
  }
  HRESULT put_ScheduleType(LONG value) override {
    return Put("put_ScheduleType", &AgtScheduleValues::scheduleType, LONG(value));
  }
  HRESULT get_StartupDelay(LONG* value) override {
    return Get("get_StartupDelay", value, &AgtScheduleValues::startupDelay);
  }
  HRESULT put_StartupDelay(LONG value) override {
    return Put("put_StartupDelay", &AgtScheduleValues::startupDelay, LONG(value));
  }

 private:
  // Private, so the object cannot be deleted directly and is only destroyed through its ComObject
  // base.
  ~AgtScheduleObject() override = default;

  // One body serves every get, and the field is chosen by a pointer to a member of
  // AgtScheduleValues.
  template <typename T>
  HRESULT Get(const char* method, T* out, T AgtScheduleValues::*field) {
    // A null out pointer fails with E_POINTER before the access check is made.
    if (out == nullptr) return E_POINTER;
    *out = 0;
    // *out was zeroed first, so a refused or failed check leaves the caller 0 rather than an old
    // value. A non-S_OK success code such as S_FALSE also ends the call here.
    if (const HRESULT hr = context_->Check(kInterface, method, state_->name); hr != S_OK) {
      return hr;
    }
    // Taken after the check, so Check runs without the task state's lock held.
    std::lock_guard<std::mutex> lock(state_->mutex);
    *out = state_->record.schedule.*field;
    return S_OK;
  }

  template <typename T>
  HRESULT Put(const char* method, T AgtScheduleValues::*field, T value) {
    // The access check comes before the mode test, so a caller the context refuses gets the
    // context's code even on a read-only task.
    if (const HRESULT hr = context_->Check(kInterface, method, state_->name); hr != S_OK) {
      return hr;
    }
    // The mode is read and the field written under one lock, so a concurrent change of mode cannot
    // slip in between the two.
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A task opened for reading refuses every put and keeps the field as it was.
    if (state_->mode == AgtTaskState::Mode::kRead) return kAgtAccessDenied;
    // Only the shared record changes. The task object that shares this state sees the new value at
    // once.
    state_->record.schedule.*field = value;
    return S_OK;
  }

  // Both members are const, so one object always serves the same task state through the same
  // context.
  const std::shared_ptr<AgtServerContext> context_;
  const std::shared_ptr<AgtTaskState> state_;
};

}  // namespace

HRESULT MakeAgtScheduleObject(std::shared_ptr<AgtServerContext> context,
                              std::shared_ptr<AgtTaskState> state,
                              platform::ComPtr<IAgtSchedule>* out) {
  // out must not be null. It is emptied first, so after a failed allocation it holds nothing
  // rather than an earlier schedule.
  out->Reset();
  // The nothrow form yields null instead of throwing, which the next line turns into
  // E_OUTOFMEMORY.
  auto* object = new (std::nothrow) AgtScheduleObject(std::move(context), std::move(state));
  if (object == nullptr) return E_OUTOFMEMORY;
  *out = platform::ComPtr<IAgtSchedule>::Adopt(object);
  return S_OK;
}

}  // namespace agent
