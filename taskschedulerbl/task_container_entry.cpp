/*
 * Reads and writes the "Task" entries of the task container for the object's operations. Every
 * container object it hands out is wrapped in a Handle, which releases it when the Handle goes out
 * of scope. An entry is reached through TaskList and then by its id attribute. A property inside
 * an entry is addressed by the path that PropertyPath builds. Setters build a NameValuePair and
 * either change the existing property or append a new one. PropertyTexts flattens a list into a
 * name-to-text map so that an entry and a task's property list can be compared.
 */
#include "taskschedulerbl/task_container_entry.h"

#include <algorithm>

#include "hostcontracts/basic_utils.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "hostsharedsource/HssVA/task_name_check.h"

namespace task_entry {

namespace {

// Characters of an XML document (XML 1.0, production Char).
bool IsXmlChar(wchar_t c) {
  // The unsigned value is checked against each allowed range. For example, tab and 0x20 pass,
  // while 0x1F, 0xFFFE and 0xFFFF fail.
  const auto code = static_cast<std::uint32_t>(c);
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// EntryProperty and RemoveEntryProperty both build their path here, so they always address the
// same node: kTaskName, a slash, then the property name.
std::wstring PropertyPath(const wchar_t* name) {
  return std::wstring(container_paths::kTaskName) + L"/" + name;
}

}  // namespace

bool IsStorableTaskName(std::wstring_view name) {
  // all_of is true on an empty range, so the empty name is refused here along with names made only
  // of white space.
  if (std::all_of(name.begin(), name.end(), IsNameWhiteSpace)) {
    return false;
  }
  for (const wchar_t c : name) {
    if (c == L'"' || !IsXmlChar(c)) {
      return false;
    }
  }
  return true;
}

bool IsStorableText(std::wstring_view text) {
  return std::all_of(text.begin(), text.end(), IsXmlChar);
}

Handle<PropertyContainer> TaskList(PropertyContainer* root) {
  if (root == nullptr) {
    return nullptr;
  }
  return Handle<PropertyContainer>(root->getContainer(container_paths::kTaskListPath));
}

Handle<PropertyContainer> TaskListOrAppend(PropertyContainer* root) {
  Handle<PropertyContainer> tasks = TaskList(root);
  // A "Tasks" list is only appended when a root exists. If the append fails, the Handle stays
  // null, and callers test for that.
  if (tasks == nullptr && root != nullptr) {
    tasks.reset(root->appendContainer(container_paths::kTasksName));
  }
  return tasks;
}

Handle<PropertyContainer> FindTaskEntry(PropertyContainer* root, std::wstring_view id) {
  Handle<PropertyContainer> tasks = TaskList(root);
  if (tasks == nullptr) {
    return nullptr;
  }
  // findChild compares the id attribute with `id`, so a name holding path characters never becomes
  // part of a query.
  return Handle<PropertyContainer>(
      tasks->findChild(container_paths::kTaskName, container_paths::kIdAttribute, id));
}

VmvList TaskEntryData(const std::wstring& id, const VmVariant* properties) {
  VmvList task(container_paths::kTaskName);
  task.AppendAttribute(VmvString(container_paths::kIdAttribute, id));
  const VmvListData* items = VmvView(properties).List();
  // If `properties` is not a list, `items` is null and the entry holds only its id and the
  // encrypted flag.
  for (std::uint32_t i = 0; items != nullptr && i < items->count; ++i) {
    task.Append(&items->items[i]);
  }
  task.Append(VmvBool(L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED", true));
  return task;
}

Handle<AProperty> EntryProperty(PropertyContainer* entry, const wchar_t* name) {
  if (entry == nullptr) {
    return nullptr;
  }
  return Handle<AProperty>(entry->get(PropertyPath(name).c_str()));
}

std::optional<std::wstring> EntryText(PropertyContainer* entry, const wchar_t* name) {
  Handle<AProperty> property = EntryProperty(entry, name);
  if (property == nullptr) {
    return std::nullopt;
  }
  VmVariantHelper::AutoPtr<VmVariant> value(property->getValue());
  std::wstring text;
  // A list or another value that cannot be shown as text makes toString fail, so the caller sees
  // nullopt, as if the property were absent.
  if (!BasicUtils::VmvToAny(value.get()).toString(&text)) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::int32_t> EntryInt(PropertyContainer* entry, const wchar_t* name) {
  Handle<AProperty> property = EntryProperty(entry, name);
  if (property == nullptr) {
    return std::nullopt;
  }
  VmVariantHelper::AutoPtr<VmVariant> value(property->getValue());
  std::int32_t number = 0;
  if (!BasicUtils::VmvToAny(value.get()).toInt(&number)) {
    return std::nullopt;
  }
  return number;
}

bool SetEntryProperty(PropertyContainer* entry, const wchar_t* name, const VmVariant* value) {
  if (entry == nullptr || value == nullptr) {
    return false;
  }
  const BasicUtils::NameValuePair pair(name, value);
  if (pair.node() == nullptr) {
    return false;
  }
  // An existing property is changed in place so that the entry never holds the same name twice.
  if (Handle<AProperty> property = EntryProperty(entry, name)) {
    return property->setValue(pair.node());
  }
  return entry->append(pair);
}

bool SetEntryText(PropertyContainer* entry, const wchar_t* name, const std::wstring& value) {
  // The pair is built only to get a node. SetEntryProperty then builds its own pair from that node
  // under `name`.
  const BasicUtils::NameValuePair pair(name, value);
  return SetEntryProperty(entry, name, pair.node());
}

bool SetEntryInt(PropertyContainer* entry, const wchar_t* name, std::int32_t value) {
  const BasicUtils::NameValuePair pair(name, value);
  return SetEntryProperty(entry, name, pair.node());
}

bool RemoveEntryProperty(PropertyContainer* entry, const wchar_t* name) {
  if (entry == nullptr) {
    return false;
  }
  // An absent property counts as removed, so removing the same name twice returns true both times.
  if (EntryProperty(entry, name) == nullptr) {
    return true;
  }
  return entry->remove(PropertyPath(name).c_str());
}

std::wstring_view BareName(std::wstring_view name) {
  // Only one leading slash is dropped: "/KEY" becomes "KEY", and "//KEY" becomes "/KEY".
  if (!name.empty() && name.front() == L'/') name.remove_prefix(1);
  return name;
}

std::map<std::wstring, std::optional<std::wstring>> PropertyTexts(const VmVariant* list) {
  std::map<std::wstring, std::optional<std::wstring>> texts;
  const VmvView view(list);
  for (std::size_t i = 0; i < view.Count(); ++i) {
    const std::wstring_view name = BareName(view.At(i).Name());
    if (name.empty()) continue;
    std::wstring text;
    std::optional<std::wstring> value;
    // A null node or a value with no text form keeps its name with nullopt. DifferingKeys then
    // compares it as unequal to any text.
    if (view.At(i).Node() != nullptr && BasicUtils::VmvToAny(view.At(i).Node()).toString(&text)) {
      value = std::move(text);
    }
    // try_emplace leaves the first value of a repeated name in place.
    texts.try_emplace(std::wstring(name), std::move(value));
  }
  return texts;
}

}  // namespace task_entry
