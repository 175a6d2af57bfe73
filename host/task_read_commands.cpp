// tsched task list|show|export|lookup|managed|query: what the business object
// holds and what the agent runs, read through the object's framework calls.
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "host/agent_run_commands.h"
#include "host/agent_store_access.h"
#include "host/task_command_support.h"
#include "host/task_keys.h"
#include "host/task_owners.h"
#include "host/task_view.h"
#include "host/task_xml.h"
#include "host/text_table.h"
#include "hostcontracts/atomic_file.h"
#include "hostcontracts/vmv_view.h"
#include "platform/codepage.h"

namespace tsched {
namespace {

// Text shown in the ASSIGNED TO column and by show for a task the agent manages, in place of its
// assignments, which are never looked up for such tasks.
constexpr const char* kManagedByAgent = "managed by the agent";

// True only when the key is present and its text is neither "0", "false" nor empty. Because
// FieldsOf writes integers in decimal and booleans as "true"/"false", an integer 0 and a boolean
// false both read as unset, while SCHEDULER_ENABLED = 1 reads "1" and counts as set.
bool IsSet(const TaskFields& fields, const char* key) {
  const auto found = fields.find(key);
  return found != fields.end() && found->second != "0" && found->second != "false" &&
         !found->second.empty();
}

// "A, B (waiting for the agent)" for people.
std::string AssignmentText(const std::vector<std::wstring>& ids, bool missed) {
  std::string text;
  // Joins the ids with ", "; the first id gets no separator because the text is still empty, so
  // {TP-SCAN, TP-2} gives "TP-SCAN, TP-2".
  for (const std::wstring& id : ids) text += (text.empty() ? "" : ", ") + Utf8(id);
  // The note follows at least one id, so a task with no assignments gives empty text even with the
  // missed flag set; show then prints "nothing" and list an empty cell.
  if (missed && !text.empty()) text += " (waiting for the agent)";
  return text;
}

// When each task runs next and how its latest run ended, from the agent
// tasks it is assigned to. A task file that cannot be read leaves the
// columns empty: the listing itself is the object's.
class TaskRuns {
 public:
  // Empty texts and a zero result stand for no data. list uses a default Summary for managed
  // tasks, and Of returns one whenever the owners record or the task store could not be read.
  struct Summary {
    std::string nextRun;     // ISO 8601; empty when none
    std::string lastStatus;  // "succeeded", "failed"...; empty when it never ran
    int lastResult = 0;
    // Gives "-" when the task never ran. A failed or stopped run shows its numeric result, so
    // status "failed" with result 5 gives "failed (5)"; any other status is shown alone.
    std::string LastResultText() const {
      if (lastStatus.empty()) return "-";
      if (lastStatus == "failed" || lastStatus == "stopped") {
        return lastStatus + " (" + std::to_string(lastResult) + ")";
      }
      return lastStatus;
    }
  };

  // Each step that fails returns before nextRuns_ is set, and Of checks it. An unreadable owners
  // record or task store therefore only empties the NEXT RUN and LAST RESULT columns instead of
  // failing the listing.
  explicit TaskRuns(HostContext& context) {
    std::string error;
    owners_ = CurrentTaskOwners(&error);
    // The error text from CurrentTaskOwners is not reported here; without owners, no task can be
    // matched to its agent tasks.
    if (!owners_) return;
    // Quietly: a task file that is not there yet has no runs.
    const int exitCode = context.exitCode;
    if (!OpenStore(context, Access::kRead, &store_) || !store_) {
      context.exitCode = exitCode;
      return;
    }
    std::vector<agent::AgtTaskRecord> tasks;
    if (FAILED(store_->List(&tasks))) return;
    for (agent::AgtTaskRecord& task : tasks) {
      // Records are keyed by the store's folded name, so Of, which folds the names it gets from
      // the owners record, finds them whatever their case. emplace keeps the first record when two
      // names fold to the same key.
      const std::string fold = agent::AgtTaskStore::FoldName(task.name);
      byName_.emplace(fold, std::move(task));
    }
    // Built last, from the open store, and only after the list read succeeded; its presence is
    // what marks the run data as usable.
    nextRuns_.emplace(*store_);
  }

  // Collects the agent tasks that the owners record assigns to taskName and skips those the store
  // does not hold; when none are found, the summary stays empty.
  Summary Of(const std::wstring& taskName) const {
    Summary summary;
    if (!nextRuns_ || !owners_) return summary;
    std::vector<agent::AgtTaskRecord> tasks;
    for (const std::wstring& name : owners_->AgentTasksOf(taskName)) {
      const auto found = byName_.find(agent::AgtTaskStore::FoldName(name));
      if (found != byName_.end()) tasks.push_back(found->second);
    }
    if (tasks.empty()) return summary;
    // The next run is the earliest among all of the task's agent tasks. "-" from OfEarliest means
    // none and becomes an empty string, so JSON gets "" and the table prints its own "-".
    const std::string next = nextRuns_->OfEarliest(tasks);
    if (next != "-") summary.nextRun = next;
    // The agent task that ran last speaks for the task.
    const agent::AgtTaskRecord* latest = nullptr;
    std::int64_t latestAt = 0;
    for (const agent::AgtTaskRecord& task : tasks) {
      const std::optional<std::int64_t> at = nextRuns_->LastRunOf(task);
      // Agent tasks whose status is unknown, or that have no last-run time, take no part in
      // choosing the latest run.
      if (task.status == kAgtTaskUnknown || !at) continue;
      // The strict comparison keeps the first of several agent tasks with equal last-run times.
      // The starting value 0 of latestAt never decides, since the first candidate is taken through
      // the null check.
      if (latest == nullptr || *at > latestAt) {
        latest = &task;
        latestAt = *at;
      }
    }
    if (latest != nullptr) {
      summary.lastStatus = StatusName(latest->status);
      summary.lastResult = latest->lastRunResult;
    }
    return summary;
  }

 private:
  // Null when the owners record could not be read.
  std::shared_ptr<const TaskOwners> owners_;
  // Opened in the constructor and kept for the object's lifetime; nextRuns_ is built from it.
  std::unique_ptr<agent::AgtTaskStore> store_;
  // The store's records keyed by folded name, filled once in the constructor.
  std::map<std::string, agent::AgtTaskRecord> byName_;
  // Left unset whenever the constructor stopped early, in which case Of returns empty summaries.
  std::optional<NextRunTexts> nextRuns_;
};

// A row of `task list`.
struct ListedTask {
  std::string name;
  bool enabled = false;
  std::string schedule;
  // Holds kManagedByAgent for managed tasks; otherwise the joined external ids, or empty when
  // there are none.
  std::string assigned;
  // Already "-" when there is no next run, while the structured answer holds an empty string.
  std::string nextRun;
  std::string lastResult;
};

// The text of a field of an agent task in an answer of the object.
std::string FieldText(const VmvView& task, const wchar_t* field) {
  return Utf8(task[field].String());
}

// Reads the whole object once, then fills both the structured TaskList answer and the table rows
// in a single loop, so the JSON and the table describe the same tasks in the object's order.
void AddList(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand(
      "list",
      "List the tasks: name, enabled, the schedule in words, assignments, next run, last result");
  SetExample(command,
             "  tsched task list\n"
             "  NAME          ENABLED  SCHEDULE                    ASSIGNED TO  NEXT RUN"
             "                   LAST RESULT\n"
             "  Nightly Scan  yes      weekly on Mon,Wed at 02:30  TP-SCAN      "
             "2027-01-06T02:30:00+01:00  succeeded\n"
             "  Updater       no       daily at 08:00                           "
             "-                          -\n"
             "  tsched --no-headers task list    # rows only, cells separated by tabs\n"
             "  tsched --json task list    # the list as the result of one JSON envelope");
  command->callback([&context] {
    auto host = ObjectHost::Open(context, ObjectHost::Access::kReadOnly);
    if (!host || !host->Allowed(L"GetPropertiesEx")) return;
    NodePtr whole;
    if (!ReadWhole(*host, &whole)) {
      host->PrintOutcome(nullptr, "");
      return;
    }
    // Built only after the read succeeded, so the agent store is opened once for all rows instead
    // of once per task.
    const TaskRuns runs(context);
    VmvList summary(L"TaskList");
    // Taken once, so every schedule text in the listing is worded against the same date.
    const CalendarDate today = LocalToday();
    std::vector<ListedTask> rows;
    for (const TaskEntry& task : TasksOf(whole.get())) {
      const std::string words = ScheduleInWords(task.fields, today);
      const bool enabled = IsSet(task.fields, "SCHEDULER_ENABLED");
      const bool missed = IsSet(task.fields, "SCHEDULER_ASSIGN_MISSED");
      VmvList item(L"Task");
      item.AppendAttribute(VmvString(L"id", task.name));
      item.Append(VmvBool(L"Enabled", enabled));
      item.Append(VmvString(L"Schedule", platform::Utf8ToWide(words)));
      item.Append(VmvBool(L"Managed", task.managed));
      VmvList ids(L"Assignments");
      // Stays the default for managed tasks, whose assignments are never looked up, so their
      // Assignments list goes out empty.
      std::string assigned = kManagedByAgent;
      if (!task.managed) {
        const std::vector<std::wstring> found = AssignmentsOf(*host, task.name, task.node);
        for (const std::wstring& id : found) ids.Append(VmvString(L"SCHEDULER_EXTERNAL_ID", id));
        assigned = AssignmentText(found, missed);
      }
      item.Append(ids);
      item.Append(VmvBool(L"AssignMissed", missed));
      // Managed tasks skip the run lookup and get an empty summary, which the table shows as "-"
      // in both run columns.
      const TaskRuns::Summary ran = task.managed ? TaskRuns::Summary{} : runs.Of(task.name);
      item.Append(VmvString(L"NextRun", platform::Utf8ToWide(ran.nextRun)));
      item.Append(VmvString(L"LastStatus", platform::Utf8ToWide(ran.lastStatus)));
      item.Append(VmvInt(L"LastResult", ran.lastResult));
      summary.Append(item);
      // An empty next run becomes "-" only in the table row, not in the structured answer built
      // above.
      rows.push_back({Utf8(task.name), enabled, words, assigned,
                      ran.nextRun.empty() ? "-" : ran.nextRun, ran.LastResultText()});
    }
    NodePtr result(summary.BuildNewVmVariant());
    const std::vector<TableColumn<ListedTask>> columns = {
        {"NAME", [](const ListedTask& t) { return t.name; }, kNameColumns},
        {"ENABLED", [](const ListedTask& t) { return t.enabled ? "yes" : "no"; }},
        {"SCHEDULE", [](const ListedTask& t) { return t.schedule; }},
        {"ASSIGNED TO", [](const ListedTask& t) { return t.assigned; }},
        {"NEXT RUN", [](const ListedTask& t) { return t.nextRun; }},
        {"LAST RESULT", [](const ListedTask& t) { return t.lastResult; }},
    };
    // The structured result and the rendered table go to PrintOutcome together; RenderTable gets
    // "no tasks" as the text for an empty list.
    host->PrintOutcome(result.get(),
                       RenderTable(columns, rows, TableStyleFor(context), "no tasks"));
  });
}

void AddShow(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand(
      "show", "Show every property of one task (a run-as password as ********)");
  // The option value lives in a shared_ptr that the callback captures by value, so the parsed name
  // stays alive after AddShow returns, until the callback runs.
  auto name = std::make_shared<std::string>();
  command->add_option("NAME", *name, "Task name (any letter case)")->required();
  SetExample(command,
             "  tsched task show 'Nightly Scan'\n"
             "  tsched --json task show 'Nightly Scan'   # the task's node as JSON");
  command->callback([&context, name] {
    std::wstring wide;
    // Returns early when the typed text cannot be taken as a task name, in which case the object
    // is never opened.
    if (!TaskNameArgument(context, *name, &wide)) return;
    auto host = ObjectHost::Open(context, ObjectHost::Access::kReadOnly);
    if (!host || !host->Allowed(L"GetPropertiesEx")) return;
    NodePtr whole;
    if (!ReadWhole(*host, &whole)) {
      host->PrintOutcome(nullptr, "");
      return;
    }
    const std::vector<TaskEntry> tasks = TasksOf(whole.get());
    // Matched without regard to letter case, so 'nightly scan' finds "Nightly Scan".
    const TaskEntry* task = FindTask(tasks, wide);
    if (task == nullptr) {
      ReportNoSuchTask(*host, wide);
      host->PrintOutcome(nullptr, "");
      return;
    }
    // The masked copy is what both the text lines and the structured output show, so a set run-as
    // password appears only as ********.
    NodePtr shown = WithPasswordHidden(task->node);
    std::string text = "name: " + EscapeForTerminal(Utf8(task->name)) + "\n";
    text += "schedule: " + ScheduleInWords(task->fields, LocalToday()) + "\n";
    // Managed tasks skip the assignment lookup and show kManagedByAgent instead.
    if (task->managed) {
      text += std::string("assigned to: ") + kManagedByAgent + "\n";
    } else {
      const std::string assigned = AssignmentText(AssignmentsOf(*host, task->name, task->node),
                                                  IsSet(task->fields, "SCHEDULER_ASSIGN_MISSED"));
      // An unassigned task reads "nothing"; the assignment text is escaped for the terminal like
      // every other shown value.
      text += "assigned to: " + (assigned.empty() ? "nothing" : EscapeForTerminal(assigned)) + "\n";
    }
    // In the object's order, one property a line.
    const VmvView properties(shown.get());
    // Walks the masked copy's children and writes one "name = value" line for each; ValueText
    // gives empty text for list children.
    for (std::size_t i = 0; i < properties.Count(); ++i) {
      text += EscapeForTerminal(Utf8(properties.At(i).Name())) + " = " +
              EscapeForTerminal(ValueText(properties.At(i).Node())) + "\n";
    }
    host->PrintOutcome(shown.get(), text);
  });
}

void AddExport(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand(
      "export", "Write the tasks in the import form (XML), without the agent's managed tasks");
  auto file = std::make_shared<std::string>();
  command->add_option("FILE", *file,
                      "File to write (owner-only, replaced atomically); standard output when "
                      "left out");
  SetExample(command,
             "  tsched task export tasks.xml && tsched task import tasks.xml\n"
             "  <businessObject version=\"2.0\">\n"
             "    <Tasks>\n"
             "      <Task id=\"Nightly Scan\">\n"
             "        <SCHEDULER_ENABLED>1</SCHEDULER_ENABLED>\n"
             "        ...\n"
             "  Run-as passwords stay in their protected form; keep the file private.");
  command->callback([&context, file] {
    auto host = ObjectHost::Open(context, ObjectHost::Access::kReadOnly);
    if (!host || !host->Allowed(L"GetPropertiesEx")) return;
    NodePtr whole;
    if (!ReadWhole(*host, &whole)) {
      host->PrintOutcome(nullptr, "");
      return;
    }
    // The import form leaves out managed tasks and installation keys. It is null only when the
    // read is not a business object, which the next steps turn into an error.
    NodePtr exported = ImportForm(whole.get());
    std::string xml;
    std::string error;
    if (!exported) {
      error = "the object's answer is not a business object";
    } else {
      // The XML is checked against the container's schema as it is written; any failure text lands
      // in error, which the next step checks.
      VariantToXml(exported.get(), ContainerSchemaPath(), &xml, &error);
    }
    // Conversion problems exit with 1; a failed file write further down exits with 2.
    if (!error.empty()) {
      std::cerr << "tsched: cannot write the tasks as XML: " << EscapeForTerminal(error) << "\n";
      context.exitCode = 1;
      return;
    }
    // Counted in the import form, so managed tasks are not part of the reported number.
    const std::size_t count = TasksOf(exported.get()).size();
    std::string text = xml;
    // Without FILE the XML itself is printed; with FILE the XML is written to the file by
    // replacement and only a one-line count is printed.
    if (!file->empty()) {
      if (!atomic_file::Replace(*file, xml, /*flush=*/true, &error)) {
        std::cerr << "tsched: " << EscapeForTerminal(error) << "\n";
        context.exitCode = 2;
        return;
      }
      // One task gives "exported 1 task to tasks.xml"; three give "exported 3 tasks to tasks.xml".
      text = "exported " + std::to_string(count) + (count == 1 ? " task" : " tasks") + " to " +
             EscapeForTerminal(*file) + "\n";
    }
    // The import form keeps passwords protected, as the container does.
    host->PrintOutcome(exported.get(), text, ObjectHost::Secrets::kReveal);
  });
}

void AddLookup(CLI::App& group, HostContext& context) {
  CLI::App* command =
      group.add_subcommand("lookup", "Name the task that an external id is assigned to");
  auto id = std::make_shared<std::string>();
  command->add_option("EXTERNAL_ID", *id, "The assigning product's id")->required();
  SetExample(command,
             "  tsched task lookup TP-SCAN\n"
             "  Nightly Scan\n"
             "  (prints nothing, and says so on standard error, when no task holds the id)");
  command->callback([&context, id] {
    std::wstring wide;
    if (!TextArgument(context, *id, "external id", &wide)) return;
    auto host = ObjectHost::Open(context, ObjectHost::Access::kReadOnly);
    if (!host || !host->Allowed(L"SCHEDULER_ACTION_LOOKUP_TASK")) return;
    NodePtr answer;
    // The id goes to the action as one unnamed string argument.
    const VmvString argument(L"", wide);
    // Invoke's return value is not used; an empty or missing answer is handled below as no name.
    Invoke(*host, "SCHEDULER_ACTION_LOOKUP_TASK", &argument, &answer);
    const std::string name = Utf8(VmvView(answer.get()).String());
    // The note goes to standard error only when the answer names no task, the object reported no
    // errors and the output is not JSON, so JSON output and the object's error reports are left
    // untouched.
    if (name.empty() && host->errors().empty() && !context.jsonOutput) {
      std::cerr << "tsched: no task is assigned " << EscapeForTerminal(*id) << "\n";
    }
    // Standard output gets the name and a newline, or nothing at all when no task holds the id.
    host->PrintOutcome(answer.get(), name.empty() ? "" : EscapeForTerminal(name) + "\n");
  });
}

void AddManaged(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand(
      "managed", "List the agent's managed tasks (scans, restores, its own updates)");
  auto software = std::make_shared<std::string>();
  command->add_option("SOFTWARE_ID", *software, "Only the tasks of this software (default: all)");
  SetExample(command,
             "  tsched task managed\n"
             "  AGENT TASK    NAME           TYPE\n"
             "  Weekly Scan   Weekly Scan    SCAN\n"
             "  tsched task managed HOST_TP_2200");
  command->callback([&context, software] {
    std::wstring wide;
    if (!TextArgument(context, *software, "software id", &wide)) return;
    auto host = ObjectHost::Open(context, ObjectHost::Access::kReadOnly);
    if (!host || !host->Allowed(L"SCHEDULER_ACTION_GET_MANAGED_TASKS")) return;
    NodePtr answer;
    const VmvString argument(L"", wide);
    // An empty software id sends no argument at all, so a bare `tsched task managed` asks for the
    // managed tasks of all software.
    Invoke(*host, "SCHEDULER_ACTION_GET_MANAGED_TASKS", wide.empty() ? nullptr : &argument,
           &answer);
    const VmvView list(answer.get());
    std::vector<VmvView> rows;
    // Each child of the answer becomes one row, and its node name fills the AGENT TASK column.
    for (std::size_t i = 0; i < list.Count(); ++i) rows.push_back(list.At(i));
    const std::vector<TableColumn<VmvView>> columns = {
        {"AGENT TASK", [](const VmvView& t) { return Utf8(t.Name()); }, kNameColumns},
        {"NAME", [](const VmvView& t) { return FieldText(t, L"Name"); }, kNameColumns},
        {"TYPE", [](const VmvView& t) { return FieldText(t, L"Type"); }},
    };
    host->PrintOutcome(answer.get(),
                       RenderTable(columns, rows, TableStyleFor(context), "no managed tasks"));
  });
}

void AddQuery(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand(
      "query", "List the agent tasks that this system's tasks claim (--all: and the managed ones)");
  auto all = std::make_shared<bool>(false);
  auto managed = std::make_shared<bool>(false);
  auto type = std::make_shared<std::string>();
  auto software = std::make_shared<std::string>();
  // Through excludes, CLI11 rejects --managed when it is given together with --all.
  CLI::Option* allFlag = command->add_flag("--all", *all, "Also the agent's managed tasks");
  command->add_flag("--managed", *managed, "Only the agent's managed tasks")->excludes(allFlag);
  command->add_option("--type", *type, "Only tasks of this type (SCAN, UPDATE, ...)");
  command->add_option("--software-id", *software, "Only tasks of this software (default: all)");
  SetExample(command,
             "  tsched task query --all\n"
             "  AGENT TASK   NAME          TYPE  TASK\n"
             "  TP-SCAN      TP-SCAN       SCAN  Nightly Scan\n"
             "  Weekly Scan  Weekly Scan   SCAN  (managed)");
  command->callback([&context, all, managed, type, software] {
    std::wstring wideType;
    std::wstring wideSoftware;
    if (!TextArgument(context, *type, "type", &wideType) ||
        !TextArgument(context, *software, "software id", &wideSoftware)) {
      return;
    }
    auto host = ObjectHost::Open(context, ObjectHost::Access::kReadOnly);
    if (!host || !host->Allowed(L"SCHEDULER_ACTION_QUERY_TASKS")) return;
    // "true" managed only, "false" claimed only, anything else both.
    VmvList argument(L"");
    // --managed sends "true", --all sends "all", and neither sends "false"; per the note above,
    // "all" asks for both kinds.
    argument.Append(VmvString(L"SCHEDULER_MANAGED_TASKS", *managed ? L"true"
                                                          : *all   ? L"all"
                                                                   : L"false"));
    // Empty filters are still sent, as empty strings, rather than left out.
    argument.Append(VmvString(L"SCHEDULER_SOFTWARE_ID", wideSoftware));
    argument.Append(VmvString(L"SCHEDULER_EXTERNAL_TYPE", wideType));
    NodePtr answer;
    Invoke(*host, "SCHEDULER_ACTION_QUERY_TASKS", &argument, &answer);
    const VmvView list(answer.get());
    std::vector<VmvView> rows;
    for (std::size_t i = 0; i < list.Count(); ++i) rows.push_back(list.At(i));
    const std::vector<TableColumn<VmvView>> columns = {
        {"AGENT TASK", [](const VmvView& t) { return FieldText(t, L"TaskId"); }, kNameColumns},
        {"NAME", [](const VmvView& t) { return FieldText(t, L"Name"); }, kNameColumns},
        {"TYPE", [](const VmvView& t) { return FieldText(t, L"Type"); }},
        {"TASK",
         [](const VmvView& t) {
           // An agent task that no local task claims has an empty Scheduledtask field and shows
           // "(managed)" instead.
           const std::string local = FieldText(t, L"Scheduledtask");
           return local.empty() ? std::string("(managed)") : local;
         },
         kNameColumns},
    };
    host->PrintOutcome(answer.get(),
                       RenderTable(columns, rows, TableStyleFor(context), "no agent tasks"));
  });
}

}  // namespace

// Registers the six read commands on the task group; CLI11 lists subcommands in its help in the
// order they were added.
void AddTaskReadCommands(CLI::App& group, HostContext& context) {
  AddList(group, context);
  AddShow(group, context);
  AddExport(group, context);
  AddLookup(group, context);
  AddManaged(group, context);
  AddQuery(group, context);
}

}  // namespace tsched
