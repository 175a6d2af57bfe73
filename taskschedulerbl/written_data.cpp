/*
 * Converts scheduler data of version "1.0" into a new "2.0" tree, and hides run-as passwords
 * before data reaches a log. ConvertOldVersion copies the root's attributes and children
 * unchanged, except the version attribute and the tasks list. The tasks list is rebuilt so each
 * list entry named exactly "Task" goes through ConvertedTaskEntry. MaskPasswords gathers values
 * with CollectPasswords and replaces them in text, while WithPasswordsMasked rewrites a tree copy
 * through MaskTree.
 */
#include "taskschedulerbl/written_data.h"

#include <string_view>
#include <vector>

#include "hostcontracts/basic_utils.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/vmv_block.h"
#include "hostcontracts/vmv_builder.h"
#include "platform/text_case.h"
#include "taskschedulerbl/container_paths.h"

namespace written_data {
namespace {

constexpr const wchar_t* kVersionAttribute = L"version";
constexpr const wchar_t* kOldVersion = L"1.0";
constexpr const wchar_t* kCurrentVersion = L"2.0";

// The name comparison is exact, so an entry named "task" is copied as it stands and not converted.
bool IsList(VmvView node, const wchar_t* name) {
  return node.Type() == VMV_LIST && std::wstring_view(node.Name()) == name;
}

// Every run-as password value anywhere in `node`.
void CollectPasswords(VmvView node, std::vector<std::wstring>* passwords) {
  // Only list children are searched, not attributes. Empty values are skipped, since an empty
  // search text would match at every position.
  if (node.Type() == VMV_LIST) {
    for (std::size_t i = 0; i < node.Count(); ++i) {
      CollectPasswords(node.At(i), passwords);
    }
  } else if (node.Type() == VMV_STRING && platform::EqualsNoCase(node.Name(), kRunAsPassword) &&
             *node.String() != L'\0') {
    passwords->emplace_back(node.String());
  }
}

// A "Task" entry with its password marked as protected text (a flag it
// already carries is replaced).
VmvList ConvertedTaskEntry(VmvView entry) {
  VmvList task(entry.Name());
  const VmVariant* node = entry.Node();
  for (std::uint32_t a = 0; a < node->attributeCount; ++a) {
    task.AppendAttribute(VmvNode(&node->attributes[a]));
  }
  // Any flag the entry already carries is dropped here, so the appended true flag is its only one.
  for (std::size_t i = 0; i < entry.Count(); ++i) {
    const VmvView child = entry.At(i);
    if (std::wstring_view(child.Name()) != kPasswordEncrypted) {
      task.Append(child.Node());
    }
  }
  task.Append(VmvBool(kPasswordEncrypted, true));
  return task;
}

void MaskTree(vmv_internal::TreeNode& node) {
  if (node.type == VMV_STRING && !node.text.empty() &&
      platform::EqualsNoCase(node.name, kRunAsPassword)) {
    node.text = kPasswordMask;
  }
  for (vmv_internal::TreeNode& child : node.children) {
    MaskTree(child);
  }
}

}  // namespace

bool IsManagedEntry(VmvView entry) {
  // A string "1", or the integer 2, counts as unmanaged.
  const VmvView managed = entry[kManagedTask];
  return managed.Type() == VMV_INT && managed.Int() == 1;
}

bool IsOldVersion(const VmVariant* data) {
  if (data == nullptr) {
    return false;
  }
  const VmvView version = VmvView(data).Attribute(kVersionAttribute);
  // The text must match exactly: "1.00" is not old.
  return version.Type() == VMV_STRING && std::wstring_view(version.String()) == kOldVersion;
}

VmVariant* ConvertOldVersion(const VmVariant* data) {
  const VmvView root(data);
  const VmVariant* tasksNode = BasicUtils::findNodeInAList(data, container_paths::kTasksName);
  if (tasksNode == nullptr || tasksNode->type != VMV_LIST) {
    TSCHED_LOG(3, L"SCHEDULER", L"Unable to find tasks node");
    return nullptr;
  }
  const VmvView tasks(tasksNode);
  // An empty list returns null without a log line, unlike a missing tasks node.
  if (tasks.Count() == 0) {
    return nullptr;
  }
  VmvList converted(root.Name());
  // The old version attribute is left out so the appended "2.0" is the only one.
  for (std::uint32_t a = 0; a < data->attributeCount; ++a) {
    if (std::wstring_view(VmvView(&data->attributes[a]).Name()) != kVersionAttribute) {
      converted.AppendAttribute(VmvNode(&data->attributes[a]));
    }
  }
  converted.AppendAttribute(VmvString(kVersionAttribute, kCurrentVersion));
  for (std::size_t i = 0; i < root.Count(); ++i) {
    const VmvView child = root.At(i);
    // Other children keep their order, and the tasks list is rebuilt in its own place.
    if (child.Node() != tasksNode) {
      converted.Append(child.Node());
      continue;
    }
    VmvList list(tasks.Name());
    for (std::uint32_t a = 0; a < tasksNode->attributeCount; ++a) {
      list.AppendAttribute(VmvNode(&tasksNode->attributes[a]));
    }
    for (std::size_t t = 0; t < tasks.Count(); ++t) {
      const VmvView entry = tasks.At(t);
      if (IsList(entry, container_paths::kTaskName)) {
        list.Append(ConvertedTaskEntry(entry));
      } else {
        list.Append(entry.Node());
      }
    }
    converted.Append(list);
  }
  return converted.BuildNewVmVariant();
}

std::wstring MaskPasswords(std::wstring text, const VmVariant* data) {
  std::vector<std::wstring> passwords;
  CollectPasswords(VmvView(data), &passwords);
  const std::wstring_view mask = kPasswordMask;
  for (const std::wstring& password : passwords) {
    for (std::size_t at = text.find(password); at != std::wstring::npos;
         at = text.find(password, at + mask.size())) {
      text.replace(at, password.size(), mask);
    }
  }
  return text;
}

VmVariant* WithPasswordsMasked(const VmVariant* node) {
  vmv_internal::TreeNode tree;
  if (node == nullptr || !vmv_internal::ToTree(node, &tree)) {
    return nullptr;
  }
  MaskTree(tree);
  return vmv_internal::BuildBlock(tree, nullptr);
}

}  // namespace written_data
