/*
 * Turns a whole read of the business object into TaskEntry views, masks a task's run-as password,
 * and builds the import form that export writes. The read-only views work through VmvView. The two
 * copying functions convert a node to a TreeNode tree, edit the tree, and build a new node from it
 * with Build, which the caller then owns. TaskEntry nodes point into the read passed to TasksOf,
 * so that read must outlive them.
 */
#include "host/task_view.h"

#include <algorithm>
#include <string_view>

#include "hostcontracts/vmv_block.h"
#include "hostcontracts/vmv_view.h"
#include "platform/codepage.h"
#include "platform/text_case.h"

namespace tsched {
namespace {

// The mark the read adds to each task; only the integer 1 means managed.
constexpr std::wstring_view kManagedKey = L"SCHEDULER_MANAGED_TASK";
constexpr std::wstring_view kPasswordKey = L"SCHEDULER_RUNASPASSWORD";
// What a read holds that belongs to this installation rather than to the
// task: the mark the read adds, the registry key's id the store makes at
// creation, and the note of an assignment waiting for the agent.
constexpr std::wstring_view kInstallationKeys[] = {kManagedKey, L"SCHEDULER_TASK_ID",
                                                   L"SCHEDULER_ASSIGN_MISSED"};

// A boolean, or any integer other than 1 (such as the 0 the container's own tasks carry), counts
// as not managed.
bool IsManaged(const VmvView& task) {
  const VmvView mark = task[kManagedKey.data()];
  return mark.Type() == VMV_INT && mark.Int() == 1;
}

// The same test as IsManaged, made on a tree node, so that managed tasks can be erased from the
// import form.
bool IsManagedTree(const vmv_internal::TreeNode& task) {
  return std::any_of(task.children.begin(), task.children.end(), [](const auto& child) {
    return child.name == kManagedKey && child.type == VMV_INT && child.number == 1;
  });
}

VmVariantHelper::AutoPtr<VmVariant> Build(const vmv_internal::TreeNode& tree) {
  return VmVariantHelper::AutoPtr<VmVariant>(vmv_internal::BuildBlock(tree, nullptr));
}

}  // namespace

// Any type other than these three, lists among them, gives empty text.
std::string ValueText(const VmVariant* node) {
  const VmvView view(node);
  switch (view.Type()) {
    case VMV_INT:
      return std::to_string(view.Int());
    case VMV_BOOL:
      return view.Bool() ? "true" : "false";
    case VMV_STRING:
      return platform::WideToUtf8(view.String());
    default:
      return {};
  }
}

TaskFields FieldsOf(const VmVariant* task) {
  TaskFields fields;
  const VmvView view(task);
  for (std::size_t i = 0; i < view.Count(); ++i) {
    const VmvView child = view.At(i);
    // Only scalar children are kept; a later child with the same name overwrites an earlier one in
    // the map.
    if (child.Type() == VMV_INT || child.Type() == VMV_BOOL || child.Type() == VMV_STRING) {
      fields[platform::WideToUtf8(child.Name())] = ValueText(child.Node());
    }
  }
  return fields;
}

std::vector<TaskEntry> TasksOf(const VmVariant* businessObject) {
  std::vector<TaskEntry> tasks;
  const VmvView root(businessObject);
  const VmvView list = root[L"Tasks"];
  // Anything but a list under "Tasks", including a null or scalar root, yields no tasks.
  if (list.Type() != VMV_LIST) return tasks;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const VmvView task = list.At(i);
    // Children that are not "Task" lists are skipped without notice.
    if (task.Type() != VMV_LIST || std::wstring_view(task.Name()) != L"Task") continue;
    TaskEntry entry;
    entry.name = task.AttributeValue(L"id");
    entry.fields = FieldsOf(task.Node());
    entry.managed = IsManaged(task);
    // This points into businessObject; no copy of the node is made.
    entry.node = task.Node();
    tasks.push_back(std::move(entry));
  }
  return tasks;
}

// The first match in order wins; a partial name such as "Nightly" does not match.
const TaskEntry* FindTask(const std::vector<TaskEntry>& tasks, const std::wstring& name) {
  for (const TaskEntry& task : tasks) {
    if (platform::EqualsNoCase(task.name, name)) return &task;
  }
  return nullptr;
}

VmVariantHelper::AutoPtr<VmVariant> WithPasswordHidden(const VmVariant* task) {
  vmv_internal::TreeNode tree;
  if (!vmv_internal::ToTree(task, &tree)) return VmVariantHelper::AutoPtr<VmVariant>();
  for (vmv_internal::TreeNode& child : tree.children) {
    // Only a non-empty string password is replaced, so an unset password still reads empty.
    if (child.name == kPasswordKey && child.type == VMV_STRING && !child.text.empty()) {
      child.text = kHiddenPassword;
    }
  }
  return Build(tree);
}

VmVariantHelper::AutoPtr<VmVariant> ImportForm(const VmVariant* businessObject) {
  vmv_internal::TreeNode tree;
  if (!vmv_internal::ToTree(businessObject, &tree) || tree.type != VMV_LIST ||
      tree.name != L"businessObject") {
    return VmVariantHelper::AutoPtr<VmVariant>();
  }
  // Any version attribute the read carries is removed before "2.0" is added, so the form ends up
  // with exactly one.
  std::erase_if(tree.attributes,
                [](const auto& attribute) { return attribute.name == L"version"; });
  vmv_internal::TreeNode version;
  version.type = VMV_STRING;
  version.name = L"version";
  version.text = L"2.0";
  tree.attributes.push_back(std::move(version));
  for (vmv_internal::TreeNode& list : tree.children) {
    if (list.name != L"Tasks") continue;
    // Managed tasks go first; then the installation keys are stripped from the tasks that remain.
    std::erase_if(list.children, IsManagedTree);
    for (vmv_internal::TreeNode& task : list.children) {
      std::erase_if(task.children, [](const auto& child) {
        return std::find(std::begin(kInstallationKeys), std::end(kInstallationKeys), child.name) !=
               std::end(kInstallationKeys);
      });
    }
  }
  return Build(tree);
}

}  // namespace tsched
