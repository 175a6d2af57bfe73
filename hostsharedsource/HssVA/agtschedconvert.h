// The registry form of a task's schedule: one flat set of named values under
// SOFTWARE\Velmora\Virerado\Tasks\<task id>, one value per ScheduleInfo field
// (named as the field), plus "szTaskName". A configuration ball stands between
// the record and the registry: the record is converted to and from a ball by
// field name, and the ball is copied to and from the key's values.
//
// Value names beginning with "sz" (any case) are texts (REG_SZ); every other
// name is a 32-bit number (REG_DWORD). The run-as password is stored only in
// protected form ("szPassword"); an "szPswd" in clear, written by older data,
// is still read, and is removed by the next save that protects the password.
// A stored protected text that cannot be recovered is carried through a load
// and written back unchanged by the save; only a record without a password
// removes it.
//
// Every ball is used in its unnamed section. Log lines carry the tag
// "TmpLogger". Any thread may call these functions; the ball serialises its
// own use, and the registry serialises writes of one value, not of a task.
#pragma once

#include <cstddef>

#include "hostsharedsource/HssVA/cfg_ball.h"
#include "hostsharedsource/HssVA/schedule_info.h"
#include "platform/registry.h"

// The root of the task keys, below HKEY_LOCAL_MACHINE.
inline constexpr const wchar_t* kAgtTasksRegistryKey = L"SOFTWARE\\Velmora\\Virerado\\Tasks";
// Characters of a task key's path, terminator included.
inline constexpr std::size_t kAgtTaskKeyPathLength = 1300;
// Characters of the display name buffer of LoadTaskFromRegistry.
inline constexpr std::size_t kAgtTaskNameLength = 256;

// Fills *info from the ball: zeroed first, both delays preset to 5, then each
// field the ball holds. szPassword takes the stored protected text whole
// (cut only past kProtectedTextFieldLength - 1 characters, longer than any
// text the registry form writes). szPswd takes the password recovered from
// it, or else a clear "szPswd" of older data. bPasswordSet says whether
// either gave one, or a protected text is stored that did not recover (no
// pass phrase, another one): szPswd is then empty and the password is known
// only by its protected text. A null argument logs an assertion line and
// changes nothing.
void CfgBallToScheduleInfo(CfgBall* config, ScheduleInfo* info);

// Stores the fields of *info in the ball. When bPasswordSet, "szPassword" is
// the protected text of szPswd, copied back into info->szPassword; except
// that a record whose szPswd is empty and whose szPassword holds a text (a
// password not known in clear, as CfgBallToScheduleInfo gives it) stores that
// text as it is, needing no pass phrase. A password that cannot be protected
// is not stored in any form: an error is logged (never the password) and the
// result is false. Also false when the ball could not take a value, or for a
// null argument (which logs an assertion line and changes nothing).
bool ScheduleInfoToCfgBall(CfgBall* config, ScheduleInfo* info);

// Recovers the clear password of the ball's "szPassword" into clearPassword
// (kScheduleTextFieldLength characters). False when the value is missing or
// does not recover (RecoverPassword); clearPassword is then all zero, or
// unchanged when the value was missing.
bool GetClearPasswordFromCfgBall(CfgBall* config, wchar_t* clearPassword);

// Stores the protected text of clearPassword as the ball's "szPassword".
// False when the password cannot be protected or the ball cannot take it;
// the ball is unchanged then.
bool SetProtectedPasswordInCfgBall(CfgBall* config, const wchar_t* clearPassword);

// Sets one ball text per value of the open key: texts as they are (at most
// 3999 characters), REG_DWORD as the unsigned decimal of its sign-extended
// value, other types as the empty text. True when every value was stored
// (also when the key has none); a value whose name is over 299 characters is
// skipped and makes the result false.
bool RegistryToCfgBall(HKEY key, CfgBall* config);

// Writes every name of the ball into the open key: "sz" names as REG_SZ
// (at most 1000 characters), others as REG_DWORD of the 32-bit integer they
// read as. False when a read or a write failed, the key is null or the ball
// is; values written before the failure stay written.
bool CfgBallToRegistry(HKEY key, CfgBall* config);

// Reads the task key of taskId into *info and its "szTaskName" into taskName
// (kAgtTaskNameLength characters). Returns 1 when the key was found and read,
// else 0 (taskId null, empty, holding a backslash or too long, key missing
// or unreadable); *info is zero-filled first whenever it is given.
int LoadTaskFromRegistry(const wchar_t* taskId, wchar_t* taskName, ScheduleInfo* info);

// Writes taskName and *info as the task key of taskId, creating the key when
// needed. On success info->szPassword holds the stored protected text (when
// bPasswordSet) and the password values that no longer apply are removed:
// "szPswd" always, "szPassword" too when no password is set (a record loaded
// with a password that did not recover still has one set, and keeps it). Returns 1 when
// everything was written. Returns 0, logs an error and leaves the stored
// values as they were (undoing what it had written, removing a key it had
// created) when the password cannot be protected, the key cannot be opened
// or created, or a write fails.
int SaveTaskToRegistry(const wchar_t* taskId, const wchar_t* taskName, ScheduleInfo* info);
