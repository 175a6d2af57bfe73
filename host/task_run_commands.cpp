// tsched task next|history|run NAME: when a task runs, what its runs did,
// and running it now, by the name the task was given. They act on the
// agent tasks its assignments made, as `tsched agent next|history|run` do
// on one.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/agent_run_commands.h"
#include "host/task_command_support.h"
#include "host/task_owners.h"
#include "hostcontracts/vmv_view.h"
#include "platform/text_case.h"

namespace tsched {
namespace {

// The agent tasks of the task NAME (any letter case), or of the assignment
// whose external id is NAME, each with the task's name. False, with the
// message printed and the exit code set, when there are none: no such
// task (as the other task commands say it), or a task not assigned.
// `host` stays open for the command when given.
bool Targets(HostContext& context, const std::string& typed, ObjectHost::Access access,
             std::unique_ptr<ObjectHost>* host, std::vector<AgentTaskTarget>* targets) {
  std::wstring wide;
  if (!TaskNameArgument(context, typed, &wide)) return false;
  *host = ObjectHost::Open(context, access);
  if (!*host || !(*host)->Allowed(L"GetTaskNameList")) return false;
  NodePtr names;
  if (!Invoke(**host, "GetTaskNameList", nullptr, &names)) {
    (*host)->PrintOutcome(nullptr, "");
    return false;
  }
  std::optional<std::wstring> stored;
  const VmvView list(names.get());
  for (std::size_t i = 0; i < list.Count() && !stored; ++i) {
    if (platform::EqualsNoCase(list.At(i).String(), wide)) stored = list.At(i).String();
  }
  // The object's own hive: what it holds now.
  std::string error;
  const std::shared_ptr<const TaskOwners> read = CurrentTaskOwners(&error);
  if (!read) {
    std::cerr << "tsched: " << EscapeForTerminal(error) << "\n";
    context.exitCode = 1;
    return false;
  }
  const TaskOwners& owners = *read;
  if (!stored) {
    if (const auto agentTask = owners.AgentTaskOfExternalId(wide)) {
      targets->push_back({*agentTask, owners.OwnerOf(*agentTask)});
      return true;
    }
    ReportNoSuchTask(**host, wide);
    (*host)->PrintOutcome(nullptr, "");
    return false;
  }
  for (const std::wstring& agentTask : owners.AgentTasksOf(*stored)) {
    targets->push_back({agentTask, *stored});
  }
  if (targets->empty()) {
    std::cerr << "tsched: task " << EscapeForTerminal(Utf8(*stored))
              << " is not assigned, so it never runs; assign it with 'tsched task assign'\n";
    context.exitCode = 1;
    return false;
  }
  return true;
}

void AddNext(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("next", "When a task runs next");
  auto name = std::make_shared<std::string>();
  auto count = std::make_shared<int>(1);
  auto from = std::make_shared<std::string>();
  command->add_option("NAME", *name, "Task name (any letter case), or an external id")->required();
  command->add_option("--count", *count, "How many runs to show (1-1000)")
      ->check(CLI::Range(1, 1000));
  command->add_option("--from", *from, "Start from this local time, \"YYYY-MM-DD HH:MM\"");
  SetExample(command,
             "  tsched task next Demo --count 3\n"
             "  2027-01-15T09:00:00+01:00\n"
             "  ...\n"
             "  One run time a line, ISO 8601 with the UTC offset, as the engine fires them; a\n"
             "  task assigned several times shows each run's agent task after a tab. --json:\n"
             "  [{\"task_name\": ..., \"agent_task\": ..., \"at\": ...}, ...]");
  command->callback([&context, name, count, from] {
    std::unique_ptr<ObjectHost> host;
    std::vector<AgentTaskTarget> targets;
    if (!Targets(context, *name, ObjectHost::Access::kReadOnly, &host, &targets)) return;
    ShowNextRuns(context, targets, *count, *from, true);
  });
}

void AddHistory(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("history", "The last runs of a task");
  auto name = std::make_shared<std::string>();
  auto limit = std::make_shared<int>(20);
  command->add_option("NAME", *name, "Task name (any letter case), or an external id")->required();
  command->add_option("--limit", *limit, "How many runs (1-100, newest first)")
      ->check(CLI::Range(1, 100));
  SetExample(command,
             "  tsched task history Demo\n"
             "  One run a line, newest first, as 'tsched agent history' prints them: start, end,\n"
             "  status, result, trigger, run id, note, reason, the task's name and the agent\n"
             "  task's, separated by tabs; the runs of every agent task of the task together.");
  command->callback([&context, name, limit] {
    std::unique_ptr<ObjectHost> host;
    std::vector<AgentTaskTarget> targets;
    if (!Targets(context, *name, ObjectHost::Access::kReadOnly, &host, &targets)) return;
    ShowRunHistory(context, targets, *limit);
  });
}

void AddRun(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("run", "Run a task now");
  auto name = std::make_shared<std::string>();
  command->add_option("NAME", *name, "Task name (any letter case), or an external id")->required();
  SetExample(command,
             "  tsched task run Demo\n"
             "  With `tsched serve` running, the service starts the run and this prints its id;\n"
             "  otherwise the handler runs here to its end and its result is printed (exit 0\n"
             "  when it succeeded). Every agent task of the task runs, each line naming its\n"
             "  agent task when there are several.");
  command->callback([&context, name] {
    std::unique_ptr<ObjectHost> host;
    std::vector<AgentTaskTarget> targets;
    if (!Targets(context, *name, ObjectHost::Access::kReadWrite, &host, &targets)) return;
    if (!host->Allowed(L"SCHEDULER_TASK_SCHEDULED")) return;
    RunTargetsNow(context, targets, host.get());
  });
}

}  // namespace

void AddTaskRunCommands(CLI::App& group, HostContext& context) {
  AddNext(group, context);
  AddHistory(group, context);
  AddRun(group, context);
}

}  // namespace tsched
