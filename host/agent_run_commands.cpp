/*
 * Adds the agent's "next", "run" and "history" commands and the routines behind them, which take
 * lists of AgentTaskTarget and can be called from other commands too. Commands load their task or
 * targets from the task store through LoadTask or LoadTargets, which print the message and set
 * context.exitCode on failure, and then call ShowNextRuns, RunTargetsNow or ShowRunHistory.
 * Next-run times come from the store's timings and the time zone of the settings; history merges
 * the store's per-task run lists, newest first. A run goes to the resident engine when there is
 * one, otherwise to a one-shot engine built here, stepped until its runs end, whose results are
 * read back from history. Exit code 1 marks a task or run failure, 2 an unusable zone, --from text
 * or engine setting.
 */
#include "host/agent_run_commands.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "agent/agt_engine.h"
#include "agent/agt_next_run.h"
#include "agent/agt_server_results.h"
#include "host/agent_store_access.h"
#include "host/engine_options.h"
#include "host/object_host.h"
#include "host/resident_service.h"
#include "host/task_owners.h"
#include "host/text_table.h"
#include "hostcontracts/vmv_builder.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/text_case.h"

namespace tsched {
namespace {

using agent::AgtTaskStore;
using agent::SysSeconds;

SysSeconds Now() {
  // Rounded down to whole seconds, so 12:00:59.9 becomes 12:00:59 and never the next second.
  return std::chrono::floor<std::chrono::seconds>(platform::CurrentClock().Now());
}

agent::AgtTaskTiming TimingOf(const std::map<std::string, agent::AgtTaskTiming>& timings,
                              const agent::AgtTaskRecord& task) {
  // Timings are keyed by the store's folded name; a task with no entry gets a default timing.
  auto found = timings.find(AgtTaskStore::FoldName(task.name));
  return found != timings.end() ? found->second : agent::AgtTaskTiming{};
}

agent::AgtTaskTiming TimingOf(AgtTaskStore& store, const agent::AgtTaskRecord& task) {
  std::map<std::string, agent::AgtTaskTiming> timings;
  // A timing list that cannot be read gives a default timing rather than an error.
  if (FAILED(store.ListTimings(&timings))) return {};
  return TimingOf(timings, task);
}

// The facts the engine would use for the task: its last run.
agent::AgtRunFacts FactsOf(AgtTaskStore& store, const agent::AgtTaskRecord& task) {
  agent::AgtRunFacts facts;
  if (const auto lastRun = TimingOf(store, task).lastRun) {
    // Only the last run start is filled in; lastRun holds a count of seconds, turned here into a
    // time point.
    facts.lastRunStart = SysSeconds(std::chrono::seconds(*lastRun));
  }
  return facts;
}

// "YYYY-MM-DD HH:MM" (or with a 'T') as a local time of `zone`; a time in
// a gap is taken at the gap's end, one in an overlap at its first instance.
bool ParseLocalTime(const std::string& text, const agent::AgtTimeZone& zone, SysSeconds* out) {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0;
  char separator = 0;
  int consumed = 0;
  // %n does not count toward the six conversions, and comparing `consumed` with the length refuses
  // any trailing text.
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u%c%2u:%2u%n", &year, &month, &day, &separator, &hour,
                  &minute, &consumed) != 6 ||
      static_cast<std::size_t>(consumed) != text.size() || (separator != ' ' && separator != 'T') ||
      hour > 23 || minute > 59) {
    return false;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  // ok() refuses a day that its month does not have, such as 30 in February, which the ranges in
  // the sscanf format let through.
  if (!date.ok()) return false;
  const agent::LocalSeconds local =
      std::chrono::local_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute);
  *out = zone.ToMoment(local).first;
  return true;
}

// A history entry's status: a task's, or "skipped" for firings that
// started no run.
const char* RunStatusName(LONG status) {
  return status == agent::kAgtRunSkipped ? "skipped" : StatusName(status);
}

// The task from the task file: false (with the message printed and the
// exit code set) when there is no file, no such task or the file fails.
// A name that is no agent task but a task's of this system is pointed to
// `taskCommand` ("next", "run": the task command that takes it).
bool LoadTask(HostContext& context, const std::string& name, std::unique_ptr<AgtTaskStore>* store,
              agent::AgtTaskRecord* task, const char* taskCommand = nullptr) {
  if (!OpenStore(context, Access::kRead, store)) return false;
  // Built lazily and called only on failure; owners that cannot be read give no hint, and their
  // error text is dropped.
  const auto hint = [&] {
    if (taskCommand == nullptr) return std::string();
    std::string error;
    const std::shared_ptr<const TaskOwners> owners = OwnersForCommand(&error);
    if (!owners || owners->AgentTasksOf(platform::Utf8ToWide(name)).empty()) return std::string();
    return std::string("; it is a task of this system: see 'tsched task ") + taskCommand + " " +
           Shown(name) + "'";
  };
  // OpenStore can succeed with no store, meaning there is no task file; every name is then
  // reported as missing.
  if (!*store) {
    std::cerr << "tsched: task " << Shown(name) << ": no such task" << hint() << "\n";
    context.exitCode = 1;
    return false;
  }
  if (const HRESULT hr = (*store)->Load(platform::Utf8ToWide(name), task); FAILED(hr)) {
    std::cerr << "tsched: task " << Shown(name) << ": " << Failure(hr)
              << (hr == agent::kAgtTaskNotFound ? hint() : std::string()) << "\n";
    context.exitCode = 1;
    return false;
  }
  return true;
}

// Every target's agent task, in the targets' order: false (with the message
// printed and the exit code set) when one cannot be had.
bool LoadTargets(HostContext& context, const std::vector<AgentTaskTarget>& targets,
                 std::unique_ptr<AgtTaskStore>* store, std::vector<agent::AgtTaskRecord>* tasks) {
  if (!OpenStore(context, Access::kRead, store)) return false;
  for (const AgentTaskTarget& target : targets) {
    agent::AgtTaskRecord task;
    // With no task file, each target is treated as not found.
    const HRESULT hr = *store ? (*store)->Load(target.agentTask, &task) : agent::kAgtTaskNotFound;
    if (FAILED(hr)) {
      std::cerr << "tsched: task " << Shown(target.Shown());
      // Only a target that belongs to a task gets the "not in the agent yet" message; other
      // failures fall through to the general message.
      if (target.owner) {
        std::cerr << ": agent task " << Shown(target.agentTask);
        if (hr == agent::kAgtTaskNotFound) {
          // Recorded by the assignment before the agent made it.
          std::cerr << " is not in the agent yet (the assignment waits for the agent)\n";
          context.exitCode = 1;
          return false;
        }
      }
      std::cerr << ": " << Failure(hr) << "\n";
      context.exitCode = 1;
      return false;
    }
    // Stops at the first failure, so *tasks then holds only the targets before it.
    tasks->push_back(std::move(task));
  }
  return true;
}

void AddNext(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("next", "When a task of the agent runs next");
  // Option values live in shared pointers so they outlive this function, since the callback runs
  // later when the command is parsed.
  auto name = std::make_shared<std::string>();
  auto count = std::make_shared<int>(1);
  auto from = std::make_shared<std::string>();
  command->add_option("NAME", *name, "Task name (any letter case)")->required();
  command->add_option("--count", *count, "How many runs to show (1-1000)")
      ->check(CLI::Range(1, 1000));
  command->add_option("--from", *from, "Start from this local time, \"YYYY-MM-DD HH:MM\"");
  command->footer(
      "Prints one run time per line, ISO 8601 with the UTC offset, as the engine fires them\n"
      "(random delays included). Local schedules are read in the \"time_zone\" setting's zone\n"
      "(default: the system's). At-startup and on-idle tasks have no fixed times.");
  command->callback([&context, name, count, from] {
    std::unique_ptr<AgtTaskStore> store;
    agent::AgtTaskRecord task;
    if (!LoadTask(context, *name, &store, &task, "next")) return;
    // Released before ShowNextRuns, which opens the store again through LoadTargets.
    store.reset();
    // Uses the name as stored, not as typed, and gives no owner.
    ShowNextRuns(context, {{task.name, std::nullopt}}, *count, *from, false);
  });
}

// A host for a one-shot run: hands a common task to the business object
// when the task belongs to it.
class OneShotEngineHost final : public agent::AgtEngineHost {
 public:
  // `hosted`: the object the command hosts already (null: opened per run).
  OneShotEngineHost(HostContext& context, ObjectHost* hosted)
      : context_(context), hosted_(hosted) {}
  void HandOverCommonTask(const std::wstring& name) override {
    std::unique_ptr<ObjectHost> opened;
    ObjectHost* host = hosted_;
    if (host == nullptr) {
      // Saved and restored so that a failed open only warns and does not change the command's exit
      // code.
      const int exitCode = context_.exitCode;
      opened = ObjectHost::Open(context_);
      if (!opened) {
        std::cerr << "tsched: warning: the business object could not be told of the run\n";
        context_.exitCode = exitCode;
        return;
      }
      host = opened.get();
    }
    // The agent task's name is passed as a string argument; the method's result is not looked at.
    VmVariantHelper::AutoPtr<VmVariant> argument(VmvString(L"", name).BuildNewVmVariant());
    VmVariantHelper::AutoPtr<VmVariant> result;
    host->object().InvokeMethod("SCHEDULER_TASK_SCHEDULED", argument.get(), result.out(),
                                host->errors());
  }
  void OnTaskEvent(const agent::AgtTaskEvent&) override {}

 private:
  HostContext& context_;
  // Not owned; when null, each hand-over opens and closes its own ObjectHost.
  ObjectHost* hosted_;
};

void AddRun(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("run", "Run a task of the agent now");
  auto name = std::make_shared<std::string>();
  command->add_option("NAME", *name, "Task name (any letter case)")->required();
  command->footer(
      "With `tsched serve` running, the service starts the run and this prints its id.\n"
      "Otherwise the run happens here: the task's handler runs to its end and its result is\n"
      "printed; the exit code is 0 when it succeeded.");
  command->callback([&context, name] {
    AgentTaskTarget target{platform::Utf8ToWide(*name), std::nullopt};
    // With no resident engine the task is loaded here, both to report a missing name and to take
    // its stored name; the resident engine gets the typed name.
    if (ResidentEngine() == nullptr) {
      std::unique_ptr<AgtTaskStore> store;
      agent::AgtTaskRecord task;
      if (!LoadTask(context, *name, &store, &task, "run")) return;
      target.agentTask = task.name;
    }
    // The handler learns the name of the task its agent task belongs to.
    // The service's engine looks it up itself.
    if (ResidentEngine() == nullptr) {
      std::string error;
      // Owners that cannot be read leave the target without an owner; the run still happens.
      if (const auto owners = OwnersForCommand(&error)) {
        target.owner = owners->OwnerOf(target.agentTask);
      }
    }
    // No object is hosted here, so OneShotEngineHost opens one per hand-over.
    RunTargetsNow(context, {target}, nullptr);
  });
}

void AddHistory(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("history", "The last runs of a task of the agent");
  auto name = std::make_shared<std::string>();
  auto limit = std::make_shared<int>(20);
  command
      ->add_option("NAME", *name,
                   "Agent task name (any letter case); also a task's name or an external "
                   "id, for the agent tasks of that task or assignment")
      ->required();
  command->add_option("--limit", *limit, "How many runs (1-100, newest first)")
      ->check(CLI::Range(1, 100));
  command->footer(
      "Text: one run per line, newest first: start, end (\"-\" while it runs), status, result,\n"
      "trigger (schedule, catch-up, manual, retry), run id, why it failed, was stopped or was\n"
      "skipped, why it started as it did (queued, restarted, beside another run, a retry),\n"
      "the name of the task it belongs to (the agent task's own when none) and the agent\n"
      "task's name, in aligned columns below a header line; with --no-headers without the\n"
      "header and separated by tabs. Status \"skipped\": firings that started no run.");
  command->callback([&context, name, limit] {
    const std::wstring wide = platform::Utf8ToWide(*name);
    std::unique_ptr<AgtTaskStore> store;
    if (!OpenStore(context, Access::kRead, &store)) return;
    agent::AgtTaskRecord task;
    // With no task file the name is treated as not found.
    const HRESULT hr = store ? store->Load(wide, &task) : agent::kAgtTaskNotFound;
    // Released before ShowRunHistory, which opens the store again.
    store.reset();
    std::string error;
    const std::shared_ptr<const TaskOwners> read = OwnersForCommand(&error);
    // An empty owner set stands in when owners cannot be read, so every lookup below finds
    // nothing.
    static const TaskOwners kNone;
    const TaskOwners& owners = read ? *read : kNone;
    std::vector<AgentTaskTarget> targets;
    // The name is tried as an agent task, then as a task's name, then as an assignment's external
    // id; the first that gives agent tasks wins.
    if (SUCCEEDED(hr)) {
      targets.push_back({task.name, owners.OwnerOf(task.name)});
    } else if (hr == agent::kAgtTaskNotFound && read) {
      // Not an agent task: the agent tasks of the task of that name, or of
      // the assignment of that external id.
      std::vector<std::wstring> names = owners.AgentTasksOf(wide);
      if (names.empty()) {
        if (auto agentTask = owners.AgentTaskOfExternalId(wide)) names.push_back(*agentTask);
      }
      for (const std::wstring& agentTask : names) {
        targets.push_back({agentTask, owners.OwnerOf(agentTask)});
      }
    }
    if (targets.empty()) {
      std::cerr << "tsched: task " << Shown(*name) << ": "
                << (hr == agent::kAgtTaskNotFound
                        ? std::string("no such task: neither an agent task nor a task or "
                                      "external id assigned to the agent")
                        : Failure(hr))
                << "\n";
      context.exitCode = 1;
      return;
    }
    ShowRunHistory(context, targets, *limit);
  });
}

}  // namespace

NextRunTexts::NextRunTexts(AgtTaskStore& store) {
  std::string error;
  // An unusable zone leaves zone_ empty, and every text then becomes "-".
  zone_ = ScheduleZone(platform::CurrentSettings(), &error);
  // A list that cannot be read is cleared, so every task gets a default timing.
  if (FAILED(store.ListTimings(&timings_))) timings_.clear();
}

std::string NextRunTexts::Of(const agent::AgtTaskRecord& task) const {
  if (!zone_) return "-";
  // Now() is read on each call, so texts produced later in a listing can be a little later.
  const std::vector<agent::AgtFiring> next =
      agent::UpcomingFirings(task, TimingOf(timings_, task), Now(), *zone_, 1);
  return next.empty() ? "-" : agent::FormatIso8601(next.front().fireAt, *zone_);
}

std::string NextRunTexts::OfEarliest(const std::vector<agent::AgtTaskRecord>& tasks) const {
  if (!zone_) return "-";
  std::optional<SysSeconds> earliest;
  for (const agent::AgtTaskRecord& task : tasks) {
    const std::vector<agent::AgtFiring> next =
        agent::UpcomingFirings(task, TimingOf(timings_, task), Now(), *zone_, 1);
    // The strict < keeps the first task's time when two tie.
    if (!next.empty() && (!earliest || next.front().fireAt < *earliest)) {
      earliest = next.front().fireAt;
    }
  }
  return earliest ? agent::FormatIso8601(*earliest, *zone_) : "-";
}

std::optional<std::int64_t> NextRunTexts::LastRunOf(const agent::AgtTaskRecord& task) const {
  return TimingOf(timings_, task).lastRun;
}

void ShowNextRuns(HostContext& context, const std::vector<AgentTaskTarget>& targets, int count,
                  const std::string& from, bool labelled) {
  std::unique_ptr<AgtTaskStore> store;
  std::vector<agent::AgtTaskRecord> tasks;
  if (!LoadTargets(context, targets, &store, &tasks)) return;
  std::string error;
  const auto zone = ScheduleZone(platform::CurrentSettings(), &error);
  if (!zone) {
    std::cerr << "tsched: " << Shown(error) << "\n";
    context.exitCode = 2;
    return;
  }
  // Starts from now unless --from gives a local time.
  SysSeconds start = Now();
  if (!from.empty() && !ParseLocalTime(from, *zone, &start)) {
    std::cerr << "tsched: --from: expected \"YYYY-MM-DD HH:MM\", got \"" << Shown(from) << "\"\n";
    context.exitCode = 2;
    return;
  }
  // Each target's own next runs, then the earliest of them all.
  std::vector<std::pair<agent::AgtFiring, std::size_t>> firings;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const agent::AgtTaskRecord& task = tasks[i];
    // From now: what the engine will fire, a run waiting for its random
    // delay included. From a given time: the schedule's own runs.
    const std::vector<agent::AgtFiring> own =
        from.empty() ? agent::UpcomingFirings(task, TimingOf(*store, task), start, *zone,
                                              static_cast<std::size_t>(count))
                     : agent::NextFirings(task, start, *zone, FactsOf(*store, task),
                                          static_cast<std::size_t>(count));
    for (const agent::AgtFiring& firing : own) firings.emplace_back(firing, i);
  }
  // stable_sort keeps the target order for runs at the same time.
  std::stable_sort(firings.begin(), firings.end(),
                   [](const auto& a, const auto& b) { return a.first.fireAt < b.first.fireAt; });
  // Each target gave up to `count` firings; after merging only the earliest `count` are kept, e.g.
  // count 3 over two targets leaves 3 of up to 6.
  if (firings.size() > static_cast<std::size_t>(count)) {
    firings.erase(firings.begin() + count, firings.end());
  }
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [firing, index] : firings) {
    const std::string text = agent::FormatIso8601(firing.fireAt, *zone);
    if (context.jsonOutput && labelled) {
      out.push_back({{"task_name", platform::WideToUtf8(targets[index].Shown())},
                     {"agent_task", platform::WideToUtf8(tasks[index].name)},
                     {"at", text}});
    } else if (context.jsonOutput) {
      out.push_back(text);
    } else if (tasks.size() > 1) {
      std::cout << text << "\t" << Shown(tasks[index].name) << "\n";
    } else {
      std::cout << text << "\n";
    }
  }
  if (context.jsonOutput) std::cout << out.dump() << "\n";
  // JSON output prints [] for no runs; text output warns instead and says disabled only when every
  // task is disabled.
  if (firings.empty() && !context.jsonOutput) {
    const bool disabled =
        std::all_of(tasks.begin(), tasks.end(), [](const auto& task) { return task.enabled == 0; });
    std::cerr << "tsched: task " << Shown(targets.front().Shown()) << " has no further runs"
              << (disabled ? " (disabled)" : "") << "\n";
  }
}

void ShowRunHistory(HostContext& context, const std::vector<AgentTaskTarget>& targets, int limit) {
  std::unique_ptr<AgtTaskStore> store;
  std::vector<agent::AgtTaskRecord> tasks;
  if (!LoadTargets(context, targets, &store, &tasks)) return;
  std::vector<std::pair<agent::AgtRunEntry, std::size_t>> runs;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    std::vector<agent::AgtRunEntry> own;
    if (const HRESULT hr =
            store->history().List(tasks[i].name, static_cast<std::size_t>(limit), &own);
        FAILED(hr)) {
      // The first history failure ends the command with nothing printed.
      ReportStore(context, store->path(), hr);
      return;
    }
    for (agent::AgtRunEntry& run : own) runs.emplace_back(std::move(run), i);
  }
  // Newest first over all the targets, as each one's own list is.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const auto& a, const auto& b) { return a.first.started > b.first.started; });
  if (runs.size() > static_cast<std::size_t>(limit)) runs.erase(runs.begin() + limit, runs.end());
  std::string error;
  auto zone = ScheduleZone(platform::CurrentSettings(), &error);
  // An unusable zone falls back to UTC here, where next-run output fails instead.
  if (!zone) zone = agent::AgtTimeZone::Utc();
  auto when = [&](std::int64_t at) {
    return agent::FormatIso8601(SysSeconds(std::chrono::seconds(at)), *zone);
  };
  struct Row {
    // Points into `runs`, which is not changed after this point, so the pointers stay valid.
    const agent::AgtRunEntry* run;
    std::string taskName;
    std::string agentTask;
  };
  std::vector<Row> rows;
  rows.reserve(runs.size());
  for (const auto& [run, index] : runs) {
    const std::wstring& agentTask = tasks[index].name;
    // The owning task's name when there is one, else the agent task's own.
    rows.push_back({&run, platform::WideToUtf8(targets[index].owner.value_or(agentTask)),
                    platform::WideToUtf8(agentTask)});
  }
  if (context.jsonOutput) {
    nlohmann::json out = nlohmann::json::array();
    for (const Row& row : rows) {
      const agent::AgtRunEntry& run = *row.run;
      // "ended" is null while the run is still going.
      out.push_back({{"run_id", run.runId},
                     {"trigger", run.trigger},
                     {"started", when(run.started)},
                     {"ended", run.ended ? nlohmann::json(when(*run.ended)) : nlohmann::json()},
                     {"status", RunStatusName(run.status)},
                     {"result", run.result},
                     {"note", run.note},
                     {"reason", run.reason},
                     {"task_name", row.taskName},
                     {"agent_task", row.agentTask}});
    }
    // Indented by two, unlike ShowNextRuns, which prints compact JSON.
    std::cout << out.dump(2) << "\n";
    return;
  }
  const std::vector<TableColumn<Row>> columns = {
      {"STARTED", [&when](const Row& r) { return when(r.run->started); }},
      {"ENDED", [&when](const Row& r) { return r.run->ended ? when(*r.run->ended) : "-"; }},
      {"STATUS", [](const Row& r) { return RunStatusName(r.run->status); }},
      {"RESULT", [](const Row& r) { return std::to_string(r.run->result); }},
      {"TRIGGER", [](const Row& r) { return r.run->trigger; }},
      {"RUN ID", [](const Row& r) { return r.run->runId; }},
      {"NOTE", [](const Row& r) { return r.run->note; }, kNoteColumns},
      {"REASON", [](const Row& r) { return r.run->reason; }, kNoteColumns},
      {"TASK", [](const Row& r) { return r.taskName; }, kNameColumns},
      {"AGENT TASK", [](const Row& r) { return r.agentTask; }, kNameColumns},
  };
  std::cout << RenderTable(columns, rows, TableStyleFor(context), "no runs yet");
}

void RunTargetsNow(HostContext& context, const std::vector<AgentTaskTarget>& targets,
                   ObjectHost* hosted) {
  // Several targets: each line says which agent task it is about.
  const auto label = [&](const std::wstring& agentTask) {
    return targets.size() > 1 ? Shown(agentTask) + ": " : std::string();
  };
  // A resident engine takes each run itself; a failure sets exit code 1 and moves on to the next
  // target.
  if (agent::AgtEngine* engine = ResidentEngine(); engine != nullptr) {
    for (const AgentTaskTarget& target : targets) {
      std::string runId;
      bool waits = false;
      const HRESULT hr = engine->RunNow(target.agentTask, &runId, &waits);
      if (hr == agent::kAgtTaskIsRunning) {
        std::cerr << "tsched: task " << Shown(target.agentTask) << " is still running\n";
        context.exitCode = 1;
      } else if (FAILED(hr)) {
        std::cerr << "tsched: task " << Shown(target.agentTask) << ": " << Failure(hr) << "\n";
        context.exitCode = 1;
      } else if (waits) {
        std::cout << label(target.agentTask) << "run " << runId
                  << " starts when the task's running run has ended\n";
      } else {
        std::cout << label(target.agentTask) << "started run " << runId << "\n";
      }
    }
    return;
  }

  std::unique_ptr<AgtTaskStore> store;
  std::vector<agent::AgtTaskRecord> tasks;
  // With no resident engine the tasks must load and the agent service must be running, or the
  // command stops with a message.
  if (!LoadTargets(context, targets, &store, &tasks)) return;
  bool running = true;
  if (!ServiceRunning(context, store.get(), &running)) return;
  if (!running) {
    std::cerr << "tsched: the agent is not running; start it with 'tsched agent start'\n";
    context.exitCode = 1;
    return;
  }
  agent::AgtEngineOptions options;
  std::string error;
  if (!EngineOptionsFromSettings(platform::CurrentSettings(), &options, &error)) {
    std::cerr << "tsched: " << Shown(error) << "\n";
    context.exitCode = 2;
    return;
  }
  // Declared before the engine, so the engine is destroyed first and never outlives its host.
  OneShotEngineHost host(context, hosted);
  options.host = &host;
  // The runs start now: the owners as the command found them.
  std::map<std::string, std::wstring> owners;
  for (const AgentTaskTarget& target : targets) {
    if (target.owner) owners[AgtTaskStore::FoldName(target.agentTask)] = *target.owner;
  }
  options.ownerOf = [owners](const std::wstring& agentTask) -> std::optional<std::wstring> {
    const auto found = owners.find(AgtTaskStore::FoldName(agentTask));
    if (found == owners.end()) return std::nullopt;
    return found->second;
  };
  std::unique_ptr<agent::AgtEngine> engine = agent::AgtEngine::Create(std::move(options), &error);
  if (!engine) {
    std::cerr << "tsched: " << Shown(error) << "\n";
    context.exitCode = 1;
    return;
  }
  std::vector<std::pair<const agent::AgtTaskRecord*, std::string>> started;
  for (const agent::AgtTaskRecord& task : tasks) {
    std::string runId;
    // A task that cannot start is reported and the others still start.
    if (const HRESULT hr = engine->RunNow(task.name, &runId); FAILED(hr)) {
      std::cerr << "tsched: task " << Shown(task.name) << ": " << Failure(hr) << "\n";
      context.exitCode = 1;
      continue;
    }
    started.emplace_back(&task, runId);
  }
  const auto anyRunning = [&] {
    return std::any_of(started.begin(), started.end(),
                       [&](const auto& run) { return engine->IsRunning(run.first->name); });
  };
  // Polls every 20 ms, stepping the engine with the current time, until none of the started runs
  // is still running.
  while (anyRunning()) {
    engine->Step(Now());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const auto& startedRun : started) {
    const agent::AgtTaskRecord* task = startedRun.first;
    const std::string& runId = startedRun.second;
    std::vector<agent::AgtRunEntry> runs;
    // A history that cannot be read counts as having no record of the run.
    if (FAILED(store->history().List(task->name, agent::AgtRunHistory::kLength, &runs)))
      runs.clear();
    const auto found = std::find_if(runs.begin(), runs.end(), [&](const agent::AgtRunEntry& run) {
      return run.runId == runId;
    });
    if (found == runs.end()) {
      std::cerr << "tsched: run " << runId << " ended; its record cannot be read\n";
      context.exitCode = 1;
      continue;
    }
    const agent::AgtRunEntry& run = *found;
    std::cout << label(task->name) << "run " << run.runId << ": " << StatusName(run.status)
              << ", result " << run.result << (run.note.empty() ? "" : " (" + Shown(run.note) + ")")
              << "\n";
    // Any status but success sets exit code 1, even when other runs succeeded.
    if (run.status != kAgtTaskIsSuccessful) context.exitCode = 1;
  }
}

// Registers next, run and history in this order on the agent command group.
void AddAgentRunCommands(CLI::App& group, HostContext& context) {
  AddNext(group, context);
  AddRun(group, context);
  AddHistory(group, context);
}

}  // namespace tsched
