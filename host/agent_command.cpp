// tsched agent status|start|stop|list|show NAME|put|remove NAME: lets a
// person see and prepare what the management agent's scheduler holds.
//
// status, start and stop read and change the agent service's stored state
// directly; the other commands reach the scheduler through the COM runtime,
// as the business object does, so they fail while the service is stopped.
#include <string.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "agent/agt_server_results.h"
#include "agent/agt_task_store.h"
#include "host/agent_client.h"
#include "host/agent_json.h"
#include "host/host_context.h"
#include "platform/codepage.h"

namespace tsched {
namespace {

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string Utf8(const std::wstring& text) { return platform::WideToUtf8(text); }

const char* StatusName(LONG status) {
  switch (status) {
    case kAgtTaskHasFailed:
      return "failed";
    case kAgtTaskIsStillRunning:
      return "running";
    case kAgtTaskIsSuccessful:
      return "succeeded";
    case kAgtTaskStoppedByScheduler:
      return "stopped";
    case kAgtTaskToBeInvokedByScheduler:
      return "waiting";
    case kAgtTaskUnknown:
      return "never ran";
    default:
      return "unknown";
  }
}

// Opens the task file directly (status, start, stop, and the settings that
// the interfaces cannot list).
bool OpenStore(HostContext& context, std::unique_ptr<agent::AgtTaskStore>* store) {
  if (!context.LoadSettings()) return false;
  const auto path = platform::CurrentSettings().AgentStorePath();
  if (const HRESULT hr = agent::AgtTaskStore::Open(path, store); FAILED(hr)) {
    std::cerr << "tsched: cannot open the agent's task file " << path << ": "
              << agent::AgtTaskStore::LastErrorDetail() << " (" << Hex(hr) << ")\n";
    context.exitCode = 1;
    return false;
  }
  return true;
}

// Connects to the scheduler; prints why not and sets the exit code on
// failure.
std::unique_ptr<AgentSession> Connect(HostContext& context) {
  if (!context.LoadSettings()) return nullptr;
  auto session = std::make_unique<AgentSession>(platform::CurrentSettings().AgentStorePath());
  if (session->ok()) return session;
  if (session->result() == CO_E_SERVER_EXEC_FAILURE) {
    std::cerr << "tsched: the agent is not running (CoCreateInstance: " << Hex(session->result())
              << "); start it with 'tsched agent start'\n";
  } else {
    std::cerr << "tsched: cannot reach the agent scheduler (" << Hex(session->result()) << ")\n";
  }
  context.exitCode = 1;
  return nullptr;
}

std::string Failure(HRESULT hr) {
  if (hr == agent::kAgtTaskNotFound) return "no such task";
  if (hr == agent::kAgtTaskExists) return "a task of that name exists";
  if (hr == agent::kAgtAccessDenied) return "refused";
  if (hr == E_INVALIDARG) return "invalid value";
  return "failed";
}

// Reads one task through the scheduler, with its settings from the file.
HRESULT ReadWhole(IAgtScheduler* scheduler, agent::AgtTaskStore* store, const std::wstring& name,
                  agent::AgtTaskRecord* task) {
  if (const HRESULT hr = ReadAgentTask(scheduler, name, task); FAILED(hr)) return hr;
  agent::AgtTaskRecord stored;
  if (SUCCEEDED(store->Load(name, &stored))) task->settings = std::move(stored.settings);
  return S_OK;
}

void PrintTask(const agent::AgtTaskRecord& t) {
  std::cout << "name: " << Utf8(t.name) << "\n"
            << "display name: " << Utf8(t.displayName) << "\n"
            << "creator: " << Utf8(t.creator) << "\n"
            << "owning software: " << Utf8(t.owningSoftware) << "\n"
            << "type: " << Utf8(t.taskType) << "\n"
            << "data: " << Utf8(t.taskData) << "\n"
            << "enabled: " << (t.enabled ? "yes" : "no") << "\n"
            << "run if missed: " << (t.runIfMissed ? "yes" : "no") << ", missed-task delay "
            << t.missedTaskDelay << " min\n"
            << "scan period: " << t.scanPeriod << " min\n"
            << "run as: " << Utf8(t.runAsDomain) << (t.runAsDomain.empty() ? "" : "\\")
            << Utf8(t.runAsUser) << "\n"
            << "status: " << t.status << " (" << StatusName(t.status) << "), last result "
            << t.lastRunResult << ", runs " << t.runCount << "\n"
            << "schedule: " << AgentTaskToJson(t)["schedule"].dump() << "\n";
  for (const agent::AgtTaskSetting& setting : t.settings) {
    std::cout << "setting [" << Utf8(setting.section) << "] " << Utf8(setting.key) << " = "
              << Utf8(setting.value) << "\n";
  }
}

void AddStatus(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("status", "Whether the agent service runs");
  command->callback([&context] {
    std::unique_ptr<agent::AgtTaskStore> store;
    if (!OpenStore(context, &store)) return;
    bool running = false;
    if (const HRESULT hr = store->GetServiceRunning(&running); FAILED(hr)) {
      std::cerr << "tsched: " << agent::AgtTaskStore::LastErrorDetail() << "\n";
      context.exitCode = 1;
      return;
    }
    std::cout << (running ? "running" : "stopped") << "\n";
  });
}

void AddStartStop(CLI::App& group, HostContext& context, const char* name, bool running) {
  CLI::App* command =
      group.add_subcommand(name, running ? "Start the agent service" : "Stop the agent service");
  command->callback([&context, running] {
    std::unique_ptr<agent::AgtTaskStore> store;
    if (!OpenStore(context, &store)) return;
    if (const HRESULT hr = store->SetServiceRunning(running); FAILED(hr)) {
      std::cerr << "tsched: " << agent::AgtTaskStore::LastErrorDetail() << "\n";
      context.exitCode = 1;
      return;
    }
    std::cout << (running ? "running" : "stopped") << "\n";
  });
}

void AddList(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("list", "List the agent's tasks");
  auto json = std::make_shared<bool>(false);
  command->add_flag("--json", *json, "Print every task in full as a JSON list");
  command->callback([&context, json] {
    std::unique_ptr<AgentSession> session = Connect(context);
    std::unique_ptr<agent::AgtTaskStore> store;
    if (!session || !OpenStore(context, &store)) return;
    std::vector<std::wstring> names;
    if (const HRESULT hr = ListAgentTaskNames(session->scheduler(), &names); FAILED(hr)) {
      std::cerr << "tsched: cannot list the agent's tasks (" << Hex(hr) << ")\n";
      context.exitCode = 1;
      return;
    }
    nlohmann::json out = nlohmann::json::array();
    for (const std::wstring& name : names) {
      agent::AgtTaskRecord task;
      if (const HRESULT hr = ReadWhole(session->scheduler(), store.get(), name, &task);
          FAILED(hr)) {
        // Removed meanwhile by another process: not an error of the listing.
        if (hr == agent::kAgtTaskNotFound) continue;
        std::cerr << "tsched: cannot read task " << Utf8(name) << " (" << Hex(hr) << ")\n";
        context.exitCode = 1;
        return;
      }
      if (*json) {
        out.push_back(AgentTaskToJson(task));
      } else {
        std::cout << Utf8(task.name) << "\t" << Utf8(task.taskType) << "\t"
                  << Utf8(task.owningSoftware) << "\t" << (task.enabled ? "enabled" : "disabled")
                  << "\t" << StatusName(task.status) << "\n";
      }
    }
    if (*json) std::cout << out.dump(2) << "\n";
  });
}

void AddShow(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("show", "Show one task of the agent");
  auto name = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  command->add_option("NAME", *name, "Task name (any letter case)")->required();
  command->add_flag("--json", *json, "Print the task as JSON");
  command->callback([&context, name, json] {
    std::unique_ptr<AgentSession> session = Connect(context);
    std::unique_ptr<agent::AgtTaskStore> store;
    if (!session || !OpenStore(context, &store)) return;
    agent::AgtTaskRecord task;
    const std::wstring wide = platform::Utf8ToWide(*name);
    if (const HRESULT hr = ReadWhole(session->scheduler(), store.get(), wide, &task); FAILED(hr)) {
      std::cerr << "tsched: task " << *name << ": " << Failure(hr) << " (" << Hex(hr) << ")\n";
      context.exitCode = 1;
      return;
    }
    if (*json) {
      std::cout << AgentTaskToJson(task).dump(2) << "\n";
    } else {
      PrintTask(task);
    }
  });
}

void AddPut(CLI::App& group, HostContext& context) {
  CLI::App* command =
      group.add_subcommand("put", "Create or change a task from the JSON object on standard input");
  command->callback([&context] {
    const std::string text{std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>()};
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) {
      std::cerr << "tsched: standard input holds no JSON object\n";
      context.exitCode = 2;
      return;
    }
    AgentTaskInput input;
    std::string error;
    const bool read = AgentTaskFromJson(json, &input, &error);
    // The clear password lives on only in input.password.
    if (json.is_object() && json.contains("runAs") && json["runAs"].is_object() &&
        json["runAs"].contains("password") && json["runAs"]["password"].is_string()) {
      std::string& secret = json["runAs"]["password"].get_ref<std::string&>();
      explicit_bzero(secret.data(), secret.size());
    }
    if (!read) {
      std::cerr << "tsched: " << error << "\n";
      context.exitCode = 2;
      return;
    }
    std::unique_ptr<AgentSession> session = Connect(context);
    std::wstring storedName;
    const HRESULT hr =
        session ? WriteAgentTask(session->scheduler(), input.task, input.hasRunAs,
                                 input.hasPassword ? &input.password : nullptr, &storedName)
                : S_OK;
    explicit_bzero(input.password.data(), input.password.size() * sizeof(wchar_t));
    if (!session) return;
    if (FAILED(hr)) {
      std::cerr << "tsched: cannot write task " << Utf8(input.task.name) << ": " << Failure(hr)
                << " (" << Hex(hr) << ")\n";
      context.exitCode = 1;
      return;
    }
    std::cout << Utf8(storedName) << "\n";
  });
}

void AddRemove(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("remove", "Remove a task from the agent");
  auto name = std::make_shared<std::string>();
  command->add_option("NAME", *name, "Task name (any letter case)")->required();
  command->callback([&context, name] {
    std::unique_ptr<AgentSession> session = Connect(context);
    if (!session) return;
    const platform::Bstr wide(platform::Utf8ToWide(*name));
    if (const HRESULT hr = session->scheduler()->DeleteTask(wide.get(), nullptr); FAILED(hr)) {
      std::cerr << "tsched: task " << *name << ": " << Failure(hr) << " (" << Hex(hr) << ")\n";
      context.exitCode = 1;
    }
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
}

}  // namespace tsched
