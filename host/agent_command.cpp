// tsched agent status|start|stop|list|show NAME|put|remove NAME: lets a
// person see and prepare what the management agent's scheduler holds.
//
// status, start and stop read and change the agent service's stored state
// directly; the other commands reach the scheduler through the COM runtime,
// as the business object does, so they fail while the service is stopped.
// status, list and show only read: they create neither the state folder nor
// the task file.
#include <string.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "agent/agt_engine.h"
#include "agent/agt_server_results.h"
#include "agent/agt_task_store.h"
#include "host/agent_client.h"
#include "host/agent_json.h"
#include "host/agent_run_commands.h"
#include "host/agent_schedule_fields.h"
#include "host/agent_store_access.h"
#include "host/host_context.h"
#include "host/object_host.h"
#include "host/resident_service.h"
#include "host/task_command_support.h"
#include "host/task_owners.h"
#include "host/text_table.h"
#include "platform/codepage.h"

namespace tsched {
namespace {

using agent::AgtTaskStore;

// Connects to the scheduler over an opened task file; prints why not and
// sets the exit code on failure. A stopped service, a damaged or read-only
// file and a scheduler that cannot be created are told apart.
std::unique_ptr<AgentSession> Connect(HostContext& context, AgtTaskStore* store) {
  bool running = true;
  if (!ServiceRunning(context, store, &running)) return nullptr;
  // A stopped service is caught here, before any session is made, so the user gets a hint instead
  // of the session's CO_E_SERVER_EXEC_FAILURE code.
  if (!running) {
    std::cerr << "tsched: the agent is not running; start it with 'tsched agent start'\n";
    context.exitCode = 1;
    return nullptr;
  }
  // The session registers the server over the same file this store has open, so both views are of
  // one task file.
  auto session = std::make_unique<AgentSession>(store->path());
  if (session->ok()) return session;
  std::cerr << "tsched: cannot reach the agent scheduler (" << Hex(session->result()) << ")\n";
  context.exitCode = 1;
  return nullptr;
}

// Reads one task through the scheduler, with its settings from the file.
HRESULT ReadWhole(IAgtScheduler* scheduler, AgtTaskStore* store, const std::wstring& name,
                  agent::AgtTaskRecord* task) {
  // ReadAgentTask fills every value except the settings, which the interfaces cannot list.
  if (const HRESULT hr = ReadAgentTask(scheduler, name, task); FAILED(hr)) return hr;
  agent::AgtTaskRecord stored;
  // A failed Load, for example when the task left the file between the two reads, leaves the
  // settings empty and still counts as success.
  if (SUCCEEDED(store->Load(name, &stored))) task->settings = std::move(stored.settings);
  return S_OK;
}

// The schedule in words, then each of its values below it, aligned, under
// the names of the JSON form.
void PrintSchedule(const agent::AgtTaskRecord& t) {
  std::cout << "schedule: " << ScheduleInWords(AgentScheduleFields(t), LocalToday()) << "\n";
  const nlohmann::json values = AgentTaskToJson(t)["schedule"];
  std::size_t width = 0;
  // width is the longest key, so every value starts in the same column.
  for (const auto& [key, value] : values.items()) width = std::max(width, key.size());
  for (const auto& [key, value] : values.items()) {
    // The padding is width minus key length plus one; with the keys startHour (9) and scheduleType
    // (12), startHour gets four spaces after its colon and scheduleType gets one.
    std::cout << "  " << key << ":" << std::string(width - key.size() + 1, ' ') << value.dump()
              << "\n";
  }
}

void PrintTask(const agent::AgtTaskRecord& t) {
  std::cout << "name: " << Shown(t.name) << "\n";
  PrintSchedule(t);
  std::cout << "display name: " << Shown(t.displayName) << "\n"
            << "creator: " << Shown(t.creator) << "\n"
            << "owning software: " << Shown(t.owningSoftware) << "\n"
            << "type: " << Shown(t.taskType) << "\n"
            << "data: " << Shown(t.taskData) << "\n"
            << "enabled: " << (t.enabled ? "yes" : "no") << "\n"
            << "run if missed: " << (t.runIfMissed ? "yes" : "no") << ", missed-task delay "
            << t.missedTaskDelay << " min\n"
            << "scan period: " << t.scanPeriod << " min\n"
            << "run as: " << Shown(t.runAsDomain) << (t.runAsDomain.empty() ? "" : "\\")
            << Shown(t.runAsUser) << "\n"
            << "status: " << t.status << " (" << StatusName(t.status) << "), last result "
            << t.lastRunResult << ", runs " << t.runCount << "\n";
  for (const agent::AgtTaskSetting& setting : t.settings) {
    std::cout << "setting [" << Shown(setting.section) << "] " << Shown(setting.key) << " = "
              << Shown(setting.value) << "\n";
  }
}

void AddStatus(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("status", "Whether the agent service runs");
  command->footer(
      "Prints \"running\" or \"stopped\" (a state folder without a task file yet: running).");
  // context is captured by reference and must outlive the parse that runs this callback.
  command->callback([&context] {
    std::unique_ptr<AgtTaskStore> store;
    bool running = true;
    if (!OpenStore(context, Access::kRead, &store) ||
        !ServiceRunning(context, store.get(), &running)) {
      return;
    }
    std::cout << (running ? "running" : "stopped") << "\n";
  });
}

// The agent has started: the business object replays the assignments that
// it could not hand over while the agent was stopped, as it does when the
// agent announces itself to a running host.
void ReplayMissedAssignments(HostContext& context) {
  // The exit code is saved so that whatever ObjectHost::Open does to it can be undone; a failed
  // replay must not turn a successful start into a failure.
  const int exitCode = context.exitCode;
  std::unique_ptr<ObjectHost> host = ObjectHost::Open(context);
  if (!host) {
    std::cerr << "tsched: warning: missed assignments were not replayed; the next start of "
                 "the agent replays them\n";
    context.exitCode = exitCode;  // the agent itself did start
    return;
  }
  host->NotifyAgentStarted();
}

void AddStartStop(CLI::App& group, HostContext& context, const char* name, bool running) {
  CLI::App* command =
      group.add_subcommand(name, running ? "Start the agent service" : "Stop the agent service");
  command->footer(running ? "Prints \"running\"; creates the task file when there is none."
                          : "Prints \"stopped\"; clients then see an unreachable agent.");
  // running is captured by value because the callback runs after AddStartStop has returned.
  command->callback([&context, running] {
    std::unique_ptr<AgtTaskStore> store;
    if (!OpenStore(context, Access::kWrite, &store)) return;
    if (const HRESULT hr = store->SetServiceRunning(running); FAILED(hr)) {
      ReportStore(context, store->path(), hr);
      return;
    }
    std::cout << (running ? "running" : "stopped") << "\n";
    // The store is closed before anything else reaches the agent.
    store.reset();
    // A stop ends here: there is nothing to replay or catch up.
    if (!running) return;
    ReplayMissedAssignments(context);
    // In the service: the engine catches up the runs the stopped agent
    // missed, also when the agent was running already.
    if (agent::AgtEngine* engine = ResidentEngine(); engine != nullptr) {
      engine->NotifyAgentStarted();
    }
  });
}

void AddList(CLI::App& group, HostContext& context) {
  static constexpr char kNoTasks[] = "no agent tasks";
  CLI::App* command = group.add_subcommand("list", "List the agent's tasks");
  // The flag is held in a shared_ptr because CLI11 writes it after this function returns; the
  // callback's copy of the pointer keeps it alive.
  auto json = std::make_shared<bool>(false);
  command->add_flag("--json", *json, "Print every task in full as a JSON list");
  command->footer(
      "Text: a header line, then one line per task: name, type, owning software, enabled,\n"
      "status, last result, next run (ISO 8601, \"-\" for none) and the name of the task it\n"
      "belongs to (its own when none), in aligned columns (control characters in stored text\n"
      "are shown escaped; names wider than 40 columns are cut). With --no-headers: no header,\n"
      "the cells whole and separated by tabs. JSON: a list of tasks in the form 'tsched agent\n"
      "put --help' describes, each with \"taskName\", the name of the task it belongs to.");
  command->callback([&context, json] {
    // Either this command's --json flag or the global JSON setting selects the JSON form.
    const bool asJson = *json || context.jsonOutput;
    std::unique_ptr<AgtTaskStore> store;
    if (!OpenStore(context, Access::kRead, &store)) return;
    if (!store) {  // no task file yet: a running service without tasks
      std::cout << (asJson ? "[]\n"
                           : RenderTextTable({}, {}, {}, TableStyleFor(context), kNoTasks));
      return;
    }
    // A null session means Connect has already printed the reason and set the exit code.
    std::unique_ptr<AgentSession> session = Connect(context, store.get());
    if (!session) return;
    std::vector<std::wstring> names;
    if (const HRESULT hr = ListAgentTaskNames(session->scheduler(), &names); FAILED(hr)) {
      std::cerr << "tsched: cannot list the agent's tasks: " << Failure(hr) << " (" << Hex(hr)
                << ")\n";
      context.exitCode = 1;
      return;
    }
    nlohmann::json out = nlohmann::json::array();
    // Each agent task is shown with the name of the task it belongs to; a
    // hive that cannot be read costs only those names.
    std::string error;
    std::shared_ptr<const TaskOwners> owners = OwnersForCommand(&error);
    if (!owners) {
      std::cerr << "tsched: warning: the tasks' names are not shown: " << Shown(error) << "\n";
      owners = std::make_shared<const TaskOwners>();
    }
    std::vector<agent::AgtTaskRecord> rows;
    for (const std::wstring& name : names) {
      agent::AgtTaskRecord task;
      // Each name is read again from the server, so a task can vanish between the listing and its
      // read.
      if (const HRESULT hr = ReadWhole(session->scheduler(), store.get(), name, &task);
          FAILED(hr)) {
        // Removed meanwhile by another process: not an error of the listing.
        if (hr == agent::kAgtTaskNotFound) continue;
        std::cerr << "tsched: cannot read task " << Shown(name) << ": " << Failure(hr) << " ("
                  << Hex(hr) << ")\n";
        // Any other failure ends the command with nothing printed, because both output forms are
        // written only after the loop.
        context.exitCode = 1;
        return;
      }
      const std::wstring shown = owners->ShownName(task.name);
      if (asJson) {
        nlohmann::json item = AgentTaskToJson(task);
        item["taskName"] = platform::WideToUtf8(shown);
        out.push_back(std::move(item));
      } else {
        rows.push_back(std::move(task));
      }
    }
    if (asJson) {
      std::cout << out.dump(2) << "\n";
      return;
    }
    using Task = agent::AgtTaskRecord;
    // Built once from the store and shared by every row's NEXT RUN cell.
    const NextRunTexts nextRuns(*store);
    // NAME and TASK are the two columns held to kNameColumns, so long names are cut there in the
    // aligned form.
    const std::vector<TableColumn<Task>> columns = {
        {"NAME", [](const Task& t) { return platform::WideToUtf8(t.name); }, kNameColumns},
        {"TYPE", [](const Task& t) { return platform::WideToUtf8(t.taskType); }},
        {"SOFTWARE", [](const Task& t) { return platform::WideToUtf8(t.owningSoftware); }},
        {"ENABLED", [](const Task& t) { return t.enabled ? "enabled" : "disabled"; }},
        {"STATUS", [](const Task& t) { return StatusName(t.status); }},
        {"LAST RESULT", [](const Task& t) { return std::to_string(t.lastRunResult); }},
        {"NEXT RUN", [&nextRuns](const Task& t) { return nextRuns.Of(t); }},
        {"TASK",
         [&owners](const Task& t) { return platform::WideToUtf8(owners->ShownName(t.name)); },
         kNameColumns},
    };
    std::cout << RenderTable(columns, rows, TableStyleFor(context), kNoTasks);
  });
}

void AddShow(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("show", "Show one task of the agent");
  auto name = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  command->add_option("NAME", *name, "Task name (any letter case)")->required();
  command->add_flag("--json", *json, "Print the task as JSON");
  command->footer(
      "Example: tsched agent show 'Nightly Scan' --json | tsched agent put\n"
      "Text: the name, the schedule in the words of 'tsched task list' with its values below\n"
      "it, then the task's other values.\n"
      "JSON: the form 'tsched agent put --help' describes, without the password.");
  command->callback([&context, name, json] {
    std::unique_ptr<AgtTaskStore> store;
    if (!OpenStore(context, Access::kRead, &store)) return;
    // Without a task file no task can exist, so it is reported as not found without starting a
    // session.
    if (!store) {
      std::cerr << "tsched: task " << Shown(*name) << ": no such task\n";
      context.exitCode = 1;
      return;
    }
    std::unique_ptr<AgentSession> session = Connect(context, store.get());
    if (!session) return;
    agent::AgtTaskRecord task;
    // The name is converted from the command line's UTF-8 to the wide form the scheduler takes.
    const std::wstring wide = platform::Utf8ToWide(*name);
    if (const HRESULT hr = ReadWhole(session->scheduler(), store.get(), wide, &task); FAILED(hr)) {
      std::cerr << "tsched: task " << Shown(*name) << ": " << Failure(hr) << " (" << Hex(hr)
                << ")\n";
      context.exitCode = 1;
      return;
    }
    if (*json || context.jsonOutput) {
      std::cout << AgentTaskToJson(task).dump(2) << "\n";
    } else {
      PrintTask(task);
    }
  });
}

// Wipes the clear password left in the parsed document.
void WipePassword(nlohmann::json& json) {
  // Every level is checked before indexing, because operator[] on a non-const json object adds
  // missing members, and get_ref throws on a value that is not a string.
  if (json.is_object() && json.contains("runAs") && json["runAs"].is_object() &&
      json["runAs"].contains("password") && json["runAs"]["password"].is_string()) {
    std::string& secret = json["runAs"]["password"].get_ref<std::string&>();
    // explicit_bzero zeroes the string's bytes in place and is not removed as a dead store.
    explicit_bzero(secret.data(), secret.size());
  }
}

constexpr const char* kPutFooter =
    "Standard input: one JSON object, at most 16 MiB, as 'tsched agent show NAME --json'\n"
    "prints it. Example:\n"
    "  {\"name\": \"Nightly Scan\", \"displayName\": \"Nightly Scan\", \"taskType\": \"SCAN\",\n"
    "   \"owningSoftware\": \"HOST_TP_2200\", \"enabled\": true,\n"
    "   \"schedule\": {\"scheduleType\": 1, \"startHour\": 2, \"startMinute\": 30,\n"
    "                \"weeklyRepeatWeeks\": 1, \"weeklyMaskDaysOfWeek\": 62},\n"
    "   \"runAs\": {\"user\": \"scanner\", \"domain\": \"CORP\", \"password\": \"...\"},\n"
    "   \"settings\": [{\"section\": \"General\", \"key\": \"TaskType\", \"value\": \"SCAN\"}]}\n"
    "\"name\" is required (at most 255 characters, no control characters). The task is\n"
    "stored as given: members left out take their defaults and the settings replace the\n"
    "stored ones; without \"runAs\" the account stays. Unknown members, wrong types and\n"
    "values out of range (startHour 0-23, startMinute 0-59, scheduleType 0-6, delays not\n"
    "negative...) are refused with exit code 2, naming the member. Prints the stored name.";

void AddPut(CLI::App& group, HostContext& context) {
  CLI::App* command =
      group.add_subcommand("put", "Create or change a task from the JSON object on standard input");
  command->footer(kPutFooter);
  command->callback([&context] {
    if (!context.LoadInstalledState()) return;
    std::string text;
    std::string error;
    // Input is read only up to kMaxDocumentBytes, so an oversized document is refused with exit
    // code 2 rather than held in memory.
    if (!ReadBoundedInput(std::cin, kMaxDocumentBytes, &text, &error)) {
      std::cerr << "tsched: standard input: " << error << "\n";
      context.exitCode = 2;
      return;
    }
    nlohmann::json json;
    const bool parsed = ParseJsonDocument(text, &json, &error);
    // The raw text holds the clear password, so it is wiped right after parsing, whether or not
    // parsing succeeded.
    explicit_bzero(text.data(), text.size());
    if (!parsed) {
      std::cerr << "tsched: standard input: " << Shown(error) << "\n";
      context.exitCode = 2;
      return;
    }
    AgentTaskInput input;
    const bool read = AgentTaskFromJson(json, &input, &error);
    // The clear password lives on only in input.password.
    WipePassword(json);
    if (!read) {
      // size() counts wide characters, so it is multiplied by sizeof(wchar_t) to cover every byte.
      explicit_bzero(input.password.data(), input.password.size() * sizeof(wchar_t));
      std::cerr << "tsched: " << Shown(error) << "\n";
      context.exitCode = 2;
      return;
    }
    std::unique_ptr<AgtTaskStore> store;
    std::unique_ptr<AgentSession> session;
    // A session is attempted only when the store opened; otherwise the failed call has already
    // reported why.
    if (OpenStore(context, Access::kWrite, &store)) session = Connect(context, store.get());
    std::wstring storedName;
    // Without a session, hr stays S_OK only as a placeholder; the return below comes before it is
    // ever looked at.
    const HRESULT hr =
        session ? WriteAgentTask(session->scheduler(), store.get(), input.task, input.hasRunAs,
                                 input.hasPassword ? &input.password : nullptr, &storedName)
                : S_OK;
    // The password is wiped before every later return, including the one when there is no session.
    explicit_bzero(input.password.data(), input.password.size() * sizeof(wchar_t));
    if (!session) return;
    // This comes before the failure check, so the notice is also given for a failed write, which
    // may already have saved part of the task.
    ObjectHost::AgentChangedBesideTheObject();
    if (FAILED(hr)) {
      std::cerr << "tsched: cannot write task " << Shown(input.task.name) << ": " << Failure(hr)
                << " (" << Hex(hr) << ")\n";
      context.exitCode = 1;
      return;
    }
    // The printed name is the stored one: the generated name for an empty input, and the stored
    // letter case for an existing task.
    std::cout << Shown(storedName) << "\n";
  });
}

void AddRemove(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("remove", "Remove a task from the agent");
  auto name = std::make_shared<std::string>();
  command->add_option("NAME", *name, "Task name (any letter case)")->required();
  command->footer("Example: tsched agent remove 'Nightly Scan'");
  command->callback([&context, name] {
    std::unique_ptr<AgtTaskStore> store;
    if (!OpenStore(context, Access::kChange, &store)) return;
    if (!store) {
      std::cerr << "tsched: task " << Shown(*name) << ": no such task\n";
      context.exitCode = 1;
      return;
    }
    std::unique_ptr<AgentSession> session = Connect(context, store.get());
    if (!session) return;
    // One BSTR serves both the file lookup and DeleteTask.
    const platform::Bstr wide(platform::Utf8ToWide(*name));
    // Named as stored, whatever letter case was typed.
    agent::AgtTaskRecord stored;
    // When Load fails, the message falls back to the name as typed.
    const std::wstring removed =
        SUCCEEDED(store->Load(wide.get(), &stored)) ? stored.name : std::wstring(wide.get());
    // The notice is given before the delete is attempted, so it happens even when the delete
    // fails.
    ObjectHost::AgentChangedBesideTheObject();
    if (const HRESULT hr = session->scheduler()->DeleteTask(wide.get(), nullptr); FAILED(hr)) {
      std::cerr << "tsched: task " << Shown(*name) << ": " << Failure(hr) << " (" << Hex(hr)
                << ")\n";
      context.exitCode = 1;
      return;
    }
    std::cout << "removed agent task " << Shown(removed) << "\n";
  });
}

}  // namespace

void AddAgentCommand(CLI::App& app, HostContext& context) {
  CLI::App* group =
      app.add_subcommand("agent", "See and prepare the management agent's scheduled tasks");
  // A positive count in CLI11 makes exactly one subcommand required, so a bare 'tsched agent' is
  // refused.
  group->require_subcommand(1);
  AddStatus(*group, context);
  AddStartStop(*group, context, "start", true);
  AddStartStop(*group, context, "stop", false);
  AddList(*group, context);
  AddShow(*group, context);
  AddPut(*group, context);
  AddRemove(*group, context);
  AddAgentRunCommands(*group, context);
}

}  // namespace tsched
