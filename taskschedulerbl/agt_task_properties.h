// Property access on the current task of a task store: one key at a time
// with an integer or a text value, a whole list of named values from a
// VmVariant, or all 36 schedule keys at once into a VmVariant. Keys, their
// kinds and their fields are those of ScheduleKeyTable.
//
// Every operation acts on store.CurrentTask(); the caller selects the task
// by name first (SelectTask) and the operation checks the name again, whole
// text and ignoring case. A null task name or text reads as the empty text.
//
// Statuses (32-bit, 0 success): 1 null key; 35 key not accepted here, or a
// malformed variant; 37 no start moment where one is asked for; 38 a text
// value rejected; 43 the name does not match the current task; 255 no
// current task, or a value of the wrong type. Setting SCHEDULER_ACTION_ASSIGN
// in a list assigns the task to the agent (AgtTaskStore::AssignTaskToAgent)
// and passes its status through.
//
// Values the agent could never run by are refused with 38 where they enter
// (CheckScheduleValues): a value out of its key's range when it differs from
// what the task holds, and any write after which a schedule that would run
// no longer would (the fields its type uses; a list is checked once, after
// its last element). A value equal to the stored one is never refused, so a
// task stored before a range was checked is read and written back whole.
// Every refusal with a reason notes it in the store (LastRefusal), naming
// the key: "SCHEDULER_START_TIME: hour 25 is not in 0-23".
//
// Numbers inside texts are ASCII decimal integers with an optional sign and
// optional blanks around them, within 32 bits; anything else is rejected.
// No clear password is ever written to the log.
//
// Not thread-safe: callers hold the business object's lock.
#pragma once

#include <cstdint>
#include <string>

#include "hostcontracts/vm_variant.h"
#include "taskschedulerbl/agt_task_store.h"

inline constexpr int32_t kPropertyNullKey = 1;
inline constexpr int32_t kPropertyKeyRejected = 35;
inline constexpr int32_t kPropertyNoStart = 37;
inline constexpr int32_t kPropertyTextRejected = 38;
inline constexpr int32_t kPropertyWrongTask = 43;
inline constexpr int32_t kPropertyNoTask = 255;

// Integer keys of the table, plus SCHEDULER_UNTILTIME as minutes after
// midnight. Boolean fields store value != 0. SCHEDULER_SCHEDULETYPE 0 or 1
// fills a zero repeat count (and a zero weekday mask: Sunday).
//
// SCHEDULER_SCHEDULE_TEMPLATE: 1 daily, 2 weekly on today's weekday, 255
// custom (the fields stay), any other value template 0 (daily, disabled). A
// template the task already has changes nothing; a new one marks the task
// changed. Every other key makes the template custom (255).
//
// Every setter leaves the task exactly as it was when it refuses a value.
int32_t SetTaskIntProperty(AgtTaskStore& store, const wchar_t* taskName, const wchar_t* key,
                           int32_t value);

// Text keys of the table; `text` may be null (reads as empty). 38 for a text
// that does not parse: SCHEDULER_UNTILTIME "h:m"; SCHEDULER_STARTDATE
// "hh:mm mm/dd/yyyy[ GMT]" (empty: today 23:59); SCHEDULER_START_TIME
// "h[:m][ GMT]", hour 0-23 and minute 0-59 (keeps the start's date, or takes
// today's); SCHEDULER_ENDDATE "mm/dd/yyyy[ GMT]" (empty keeps the end date);
// an empty SCHEDULER_TASK_TYPE. A non-empty SCHEDULER_RUNASPASSWORD is the
// clear password; an empty one clears both password fields. A run-as user,
// domain or password longer than the registry form holds
// (kRunAsTextMaxLength), and a run-as user or domain holding a line break,
// give 38. SCHEDULER_TASK_NAME and SCHEDULER_TASK_ID
// are accepted and ignored. Integer keys give 35.
int32_t SetTaskTextProperty(AgtTaskStore& store, const wchar_t* taskName, const wchar_t* key,
                            const wchar_t* text);

// Reads the current task without checking a name: the integer keys (booleans
// as 0 or 1) and SCHEDULER_UNTILTIME as hour * 60 + minute. 255 for any
// other key, no current task, or minutes beyond 32 bits; 1 for a null key.
// On failure *value is unchanged. REQUIRES: value != null.
int32_t GetTaskIntProperty(const AgtTaskStore& store, const wchar_t* key, int32_t* value);

// The text keys of the table and SCHEDULER_OBJECT_PROPERY_ASSOCIATED_TASKS.
// SCHEDULER_RUNASPASSWORD gives the protected password, never the clear
// one. 37 for SCHEDULER_STARTDATE / SCHEDULER_START_TIME without a start
// moment; 35 for any other key. *text starts empty and stays empty on
// failure. REQUIRES: text != null.
int32_t GetTaskTextProperty(const AgtTaskStore& store, const wchar_t* taskName, const wchar_t* key,
                            std::wstring* text);

// Applies a list of named values in order. Table keys go to the setters
// above: an integer key takes an integer, a boolean or a decimal text (any
// other value gives 35); a text key takes a text, skips an empty node and
// gives 255 for any other value. SCHEDULER_ACTION_ASSIGN with a non-empty
// text assigns the task under that external id for SCHEDULER_SOFTWARE_ID,
// else SCHEDULER_CALLER_ID, else the software id the task records for it;
// an empty text, an empty node or 0 is skipped, another number gives 35.
// SCHEDULER_SOFTWARE_ID, SCHEDULER_CALLER_ID, SCHEDULER_MANAGED_TASK,
// SCHEDULER_ASSIGN_MISSED and a SCHEDULER_RUNAS_PASSWORD_ENCRYPTED that is
// not boolean true are skipped too. A skipped element before anything was
// applied ends the call with 35. Other names and unnamed elements give 35.
// The first failure ends the walk and is returned, and the task is put back
// as it was before the list; when an assignment of the list had already
// been stored, as the registry now holds it.
// Failures of table keys are logged (a password value masked).
//
// SCHEDULER_SCHEDULE_TEMPLATE with the template the task had on entry keeps
// that template and leaves the schedule as the list set it, so a list read
// with GetTaskProperties can be written back without reshaping the task.
//
// With SCHEDULER_RUNAS_PASSWORD_ENCRYPTED true anywhere in the list, a
// non-empty SCHEDULER_RUNASPASSWORD is protected text: its clear text is
// recovered and set. When it cannot be recovered the task keeps its
// password fields and the walk ends with 38.
int32_t SetTaskProperties(AgtTaskStore& store, const wchar_t* taskName,
                          const VmVariant* properties);

// On 0, *out holds a new list "Task" (attribute "id" = taskName) with the 36
// keys in table order, built with BLAlloc; the caller frees it with BLFree.
// On failure *out is null: 37 for a task without a start moment; 255 also
// when memory ran out. REQUIRES: out != null.
int32_t GetTaskProperties(const AgtTaskStore& store, const wchar_t* taskName, VmVariant** out);

// Select the task by name (43 without a message when missing), then set;
// a failing setter is logged.
int32_t SelectAndSetTaskIntProperty(AgtTaskStore& store, const wchar_t* taskName,
                                    const wchar_t* key, int32_t value);
int32_t SelectAndSetTaskTextProperty(AgtTaskStore& store, const wchar_t* taskName,
                                     const wchar_t* key, const wchar_t* text);
