// The "Task" entries of the task container, as the object's operations use
// them: found by comparing each entry's "id" attribute with the stored task
// name (never through a path predicate built from the name), and their
// properties read and written one name at a time.
//
// Not thread-safe: callers hold the business object's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hostcontracts/property_container.h"
#include "hostcontracts/vm_variant.h"
#include "hostcontracts/vmv_builder.h"
#include "taskschedulerbl/container_paths.h"

namespace task_entry {

using VmVariantHelper::BOProperty::AProperty;
using VmVariantHelper::BOProperty::PropertyContainer;
using VmVariantHelper::BOProperty::PropertyIterator;

// Gives a container handle back when it dies.
struct HandleRelease {
  template <class T>
  void operator()(T* handle) const {
    if (handle != nullptr) {
      handle->release();
    }
  }
};
template <class T>
using Handle = std::unique_ptr<T, HandleRelease>;

// A name the container can hold as a task id: not empty nor only white
// space (IsNameWhiteSpace), no double quote
// (the id is addressed inside a double-quoted predicate) and only
// characters that XML can carry.
bool IsStorableTaskName(std::wstring_view name);
// A text the container can hold as a property value: only characters that
// XML can carry (the empty text too).
bool IsStorableText(std::wstring_view text);

// The container's "Tasks" list; null when it has none.
Handle<PropertyContainer> TaskList(PropertyContainer* root);
// As TaskList, appending an empty "Tasks" when there is none; null when it
// cannot be made.
Handle<PropertyContainer> TaskListOrAppend(PropertyContainer* root);

// The first "Task" entry whose "id" equals `id` exactly; null when none.
Handle<PropertyContainer> FindTaskEntry(PropertyContainer* root, std::wstring_view id);

// A new "Task" entry for the task `id`: its properties (a list as
// GetTaskProperties makes it), then SCHEDULER_RUNAS_PASSWORD_ENCRYPTED true,
// as the entry keeps the run-as password protected.
VmvList TaskEntryData(const std::wstring& id, const VmVariant* properties);

// The property `name` of a "Task" entry; null when absent.
Handle<AProperty> EntryProperty(PropertyContainer* entry, const wchar_t* name);
// Its value as text (integers in decimal); nullopt when absent or a list.
std::optional<std::wstring> EntryText(PropertyContainer* entry, const wchar_t* name);
// Its value as an integer; nullopt when absent or not a number.
std::optional<std::int32_t> EntryInt(PropertyContainer* entry, const wchar_t* name);

// Sets property `name` to the scalar `value` (renamed to `name`): changes it
// when present, appends it otherwise. False when the container refuses.
bool SetEntryProperty(PropertyContainer* entry, const wchar_t* name, const VmVariant* value);
bool SetEntryText(PropertyContainer* entry, const wchar_t* name, const std::wstring& value);
bool SetEntryInt(PropertyContainer* entry, const wchar_t* name, std::int32_t value);
// Removes property `name` when present; true when it is absent afterwards.
bool RemoveEntryProperty(PropertyContainer* entry, const wchar_t* name);

// A property's name without the slash that may lead it (a path step).
std::wstring_view BareName(std::wstring_view name);
// The properties of a list (a task entry's data, a task's property list) as
// bare name -> text form of the scalar; nullopt for a list or an empty node.
// The first of a name wins. For comparing two forms of one task.
std::map<std::wstring, std::optional<std::wstring>> PropertyTexts(const VmVariant* list);

}  // namespace task_entry
