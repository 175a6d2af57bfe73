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
#include "host/agent_store_access.h"
#include "host/host_context.h"
#include "host/object_host.h"
#include "host/resident_service.h"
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
  if (!running) {
    std::cerr << "tsched: the agent is not running; start it with 'tsched agent start'\n";
    context.exitCode = 1;
    return nullptr;
  }
  auto session = std::make_unique<AgentSession>(store->path());
  if (session->ok()) return session;
  std::cerr << "tsched: cannot reach the agent scheduler (" << Hex(session->result()) << ")\n";
  context.exitCode = 1;
  return nullptr;
}

// Reads one task through the scheduler, with its settings from the file.
HRESULT ReadWhole(IAgtScheduler* scheduler, AgtTaskStore* store, const std::wstring& name,
                  agent::AgtTaskRecord* task) {
  if (const HRESULT hr = ReadAgentTask(scheduler, name, task); FAILED(hr)) return hr;
  agent::AgtTaskRecord stored;
  if (SUCCEEDED(store->Load(name, &stored))) task->settings = std::move(stored.settings);
  return S_OK;
}

void PrintTask(const agent::AgtTaskRecord& t) {
  std::cout << "name: " << Shown(t.name) << "\n"
            << "display name: " << Shown(t.displayName) << "\n"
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
            << t.lastRunResult << ", runs " << t.runCount << "\n"
            << "schedule: " << AgentTaskToJson(t)["schedule"].dump() << "\n";
  for (const agent::AgtTaskSetting& setting : t.settings) {
    std::cout << "setting [" << Shown(setting.section) << "] " << Shown(setting.key) << " = "
              << Shown(setting.value) << "\n";
  }
}

void AddStatus(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("status", "Whether the agent service runs");
  command->footer(
      "Prints \"running\" or \"stopped\" (a state folder without a task file yet: running).");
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
  command->callback([&context, running] {
    std::unique_ptr<AgtTaskStore> store;
    if (!OpenStore(context, Access::kWrite, &store)) return;
    if (const HRESULT hr = store->SetServiceRunning(running); FAILED(hr)) {
      ReportStore(context, store->path(), hr);
      return;
    }
    std::cout << (running ? "running" : "stopped") << "\n";
    store.reset();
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
  CLI::App* command = group.add_subcommand("list", "List the agent's tasks");
  auto json = std::make_shared<bool>(false);
  command->add_flag("--json", *json, "Print every task in full as a JSON list");
  command->footer(
      "Text: one line per task: name, type, owning software, enabled, status, last result and\n"
      "next run (ISO 8601, \"-\" for none), separated by tabs (control characters in stored\n"
      "text are shown escaped). JSON: a list of tasks in\n"
      "the form 'tsched agent put --help' describes.");
  command->callback([&context, json] {
    const bool asJson = *json || context.jsonOutput;
    std::unique_ptr<AgtTaskStore> store;
    if (!OpenStore(context, Access::kRead, &store)) return;
    if (!store) {  // no task file yet: a running service without tasks
      if (asJson) std::cout << "[]\n";
      return;
    }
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
    const NextRunTexts nextRuns(*store);
    for (const std::wstring& name : names) {
      agent::AgtTaskRecord task;
      if (const HRESULT hr = ReadWhole(session->scheduler(), store.get(), name, &task);
          FAILED(hr)) {
        // Removed meanwhile by another process: not an error of the listing.
        if (hr == agent::kAgtTaskNotFound) continue;
        std::cerr << "tsched: cannot read task " << Shown(name) << ": " << Failure(hr) << " ("
                  << Hex(hr) << ")\n";
        context.exitCode = 1;
        return;
      }
      if (asJson) {
        out.push_back(AgentTaskToJson(task));
      } else {
        std::cout << Shown(task.name) << "\t" << Shown(task.taskType) << "\t"
                  << Shown(task.owningSoftware) << "\t" << (task.enabled ? "enabled" : "disabled")
                  << "\t" << StatusName(task.status) << "\t" << task.lastRunResult << "\t"
                  << nextRuns.Of(task) << "\n";
      }
    }
    if (asJson) std::cout << out.dump(2) << "\n";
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
      "JSON: the form 'tsched agent put --help' describes, without the password.");
  command->callback([&context, name, json] {
    std::unique_ptr<AgtTaskStore> store;
    if (!OpenStore(context, Access::kRead, &store)) return;
    if (!store) {
      std::cerr << "tsched: task " << Shown(*name) << ": no such task\n";
      context.exitCode = 1;
      return;
    }
    std::unique_ptr<AgentSession> session = Connect(context, store.get());
    if (!session) return;
    agent::AgtTaskRecord task;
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
  if (json.is_object() && json.contains("runAs") && json["runAs"].is_object() &&
      json["runAs"].contains("password") && json["runAs"]["password"].is_string()) {
    std::string& secret = json["runAs"]["password"].get_ref<std::string&>();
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
    if (!ReadBoundedInput(std::cin, kMaxDocumentBytes, &text, &error)) {
      std::cerr << "tsched: standard input: " << error << "\n";
      context.exitCode = 2;
      return;
    }
    nlohmann::json json;
    const bool parsed = ParseJsonDocument(text, &json, &error);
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
      explicit_bzero(input.password.data(), input.password.size() * sizeof(wchar_t));
      std::cerr << "tsched: " << Shown(error) << "\n";
      context.exitCode = 2;
      return;
    }
    std::unique_ptr<AgtTaskStore> store;
    std::unique_ptr<AgentSession> session;
    if (OpenStore(context, Access::kWrite, &store)) session = Connect(context, store.get());
    std::wstring storedName;
    const HRESULT hr =
        session ? WriteAgentTask(session->scheduler(), store.get(), input.task, input.hasRunAs,
                                 input.hasPassword ? &input.password : nullptr, &storedName)
                : S_OK;
    explicit_bzero(input.password.data(), input.password.size() * sizeof(wchar_t));
    if (!session) return;
    ObjectHost::AgentChangedBesideTheObject();
    if (FAILED(hr)) {
      std::cerr << "tsched: cannot write task " << Shown(input.task.name) << ": " << Failure(hr)
                << " (" << Hex(hr) << ")\n";
      context.exitCode = 1;
      return;
    }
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
    const platform::Bstr wide(platform::Utf8ToWide(*name));
    // Named as stored, whatever letter case was typed.
    agent::AgtTaskRecord stored;
    const std::wstring removed =
        SUCCEEDED(store->Load(wide.get(), &stored)) ? stored.name : std::wstring(wide.get());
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
