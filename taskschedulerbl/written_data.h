// What the object does to data the framework writes before it acts on it:
// the conversion of data of the old version "1.0" (whose run-as passwords
// are protected text without saying so), and the masking of run-as
// passwords wherever written data reaches a log line.
//
// Everything here is pure; any thread may call.
#pragma once

#include <string>

#include "hostcontracts/vm_variant.h"
#include "hostcontracts/vmv_view.h"

namespace written_data {

inline constexpr const wchar_t* kRunAsPassword = L"SCHEDULER_RUNASPASSWORD";
inline constexpr const wchar_t* kPasswordEncrypted = L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED";
inline constexpr const wchar_t* kManagedTask = L"SCHEDULER_MANAGED_TASK";
// What a log line shows in place of a password.
inline constexpr const wchar_t* kPasswordMask = L"********";

// A task entry that the management agent owns: its SCHEDULER_MANAGED_TASK
// is the integer 1.
bool IsManagedEntry(VmvView entry);

// Data whose root carries the attribute version="1.0".
bool IsOldVersion(const VmVariant* data);

// The old-version data converted: every "Task" entry says its password is
// protected text (SCHEDULER_RUNAS_PASSWORD_ENCRYPTED true) and the root
// carries version "2.0". Null when the data holds no "Tasks" list or an
// empty one (nothing to convert) or memory ran out. The caller frees it
// with VmVariantHelper::Delete.
VmVariant* ConvertOldVersion(const VmVariant* data);

// `text` with every non-empty run-as password value found in `data`
// replaced by the mask (a complaint about the data may quote a value).
std::wstring MaskPasswords(std::wstring text, const VmVariant* data);

// A copy of `node` whose run-as password values (names compared ignoring
// case; the empty value stays empty) show the mask, for debug dumps. Null
// for a null or malformed node. Freed with VmVariantHelper::Delete.
VmVariant* WithPasswordsMasked(const VmVariant* node);

}  // namespace written_data
