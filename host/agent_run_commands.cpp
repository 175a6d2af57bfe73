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
  return std::chrono::floor<std::chrono::seconds>(platform::CurrentClock().Now());
}

agent::AgtTaskTiming TimingOf(const std::map<std::string, agent::AgtTaskTiming>& timings,
                              const agent::AgtTaskRecord& task) {
  auto found = timings.find(AgtTaskStore::FoldName(task.name));
  return found != timings.end() ? found->second : agent::AgtTaskTiming{};
}

agent::AgtTaskTiming TimingOf(AgtTaskStore& store, const agent::AgtTaskRecord& task) {
  std::map<std::string, agent::AgtTaskTiming> timings;
  if (FAILED(store.ListTimings(&timings))) return {};
  return TimingOf(timings, task);
}

// The facts the engine would use for the task: its last run.
agent::AgtRunFacts FactsOf(AgtTaskStore& store, const agent::AgtTaskRecord& task) {
  agent::AgtRunFacts facts;
  if (const auto lastRun = TimingOf(store, task).lastRun) {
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
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u%c%2u:%2u%n", &year, &month, &day, &separator, &hour,
                  &minute, &consumed) != 6 ||
      static_cast<std::size_t>(consumed) != text.size() || (separator != ' ' && separator != 'T') ||
      hour > 23 || minute > 59) {
    return false;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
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
bool LoadTask(HostContext& context, const std::string& name, std::unique_ptr<AgtTaskStore>* store,
              agent::AgtTaskRecord* task) {
  if (!OpenStore(context, Access::kRead, store)) return false;
  if (!*store) {
    std::cerr << "tsched: task " << Shown(name) << ": no such task\n";
    context.exitCode = 1;
    return false;
  }
  if (const HRESULT hr = (*store)->Load(platform::Utf8ToWide(name), task); FAILED(hr)) {
    std::cerr << "tsched: task " << Shown(name) << ": " << Failure(hr) << "\n";
    context.exitCode = 1;
    return false;
  }
  return true;
}

void AddNext(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("next", "When a task of the agent runs next");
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
    if (!LoadTask(context, *name, &store, &task)) return;
    std::string error;
    const auto zone = ScheduleZone(platform::CurrentSettings(), &error);
    if (!zone) {
      std::cerr << "tsched: " << Shown(error) << "\n";
      context.exitCode = 2;
      return;
    }
    SysSeconds start = Now();
    if (!from->empty() && !ParseLocalTime(*from, *zone, &start)) {
      std::cerr << "tsched: --from: expected \"YYYY-MM-DD HH:MM\", got \"" << Shown(*from)
                << "\"\n";
      context.exitCode = 2;
      return;
    }
    // From now: what the engine will fire, a run waiting for its random
    // delay included. From a given time: the schedule's own runs.
    const std::vector<agent::AgtFiring> firings =
        from->empty() ? agent::UpcomingFirings(task, TimingOf(*store, task), start, *zone,
                                               static_cast<std::size_t>(*count))
                      : agent::NextFirings(task, start, *zone, FactsOf(*store, task),
                                           static_cast<std::size_t>(*count));
    nlohmann::json out = nlohmann::json::array();
    for (const agent::AgtFiring& firing : firings) {
      const std::string text = agent::FormatIso8601(firing.fireAt, *zone);
      if (context.jsonOutput) {
        out.push_back(text);
      } else {
        std::cout << text << "\n";
      }
    }
    if (context.jsonOutput) std::cout << out.dump() << "\n";
    if (firings.empty() && !context.jsonOutput) {
      std::cerr << "tsched: task " << Shown(task.name) << " has no further runs"
                << (task.enabled == 0 ? " (disabled)" : "") << "\n";
    }
  });
}

// A host for a one-shot run: hands a common task to the business object
// when the task belongs to it.
class OneShotEngineHost final : public agent::AgtEngineHost {
 public:
  explicit OneShotEngineHost(HostContext& context) : context_(context) {}
  void HandOverCommonTask(const std::wstring& name) override {
    const int exitCode = context_.exitCode;
    std::unique_ptr<ObjectHost> host = ObjectHost::Open(context_);
    if (!host) {
      std::cerr << "tsched: warning: the business object could not be told of the run\n";
      context_.exitCode = exitCode;
      return;
    }
    VmVariantHelper::AutoPtr<VmVariant> argument(VmvString(L"", name).BuildNewVmVariant());
    VmVariantHelper::AutoPtr<VmVariant> result;
    host->object().InvokeMethod("SCHEDULER_TASK_SCHEDULED", argument.get(), result.out(),
                                host->errors());
  }
  void OnTaskEvent(const agent::AgtTaskEvent&) override {}

 private:
  HostContext& context_;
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
    const std::wstring wide = platform::Utf8ToWide(*name);
    std::string runId;
    if (agent::AgtEngine* engine = ResidentEngine(); engine != nullptr) {
      bool waits = false;
      const HRESULT hr = engine->RunNow(wide, &runId, &waits);
      if (hr == agent::kAgtTaskIsRunning) {
        std::cerr << "tsched: task " << Shown(*name) << " is still running\n";
        context.exitCode = 1;
      } else if (FAILED(hr)) {
        std::cerr << "tsched: task " << Shown(*name) << ": " << Failure(hr) << "\n";
        context.exitCode = 1;
      } else if (waits) {
        std::cout << "run " << runId << " starts when the task's running run has ended\n";
      } else {
        std::cout << "started run " << runId << "\n";
      }
      return;
    }

    std::unique_ptr<AgtTaskStore> store;
    agent::AgtTaskRecord task;
    if (!LoadTask(context, *name, &store, &task)) return;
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
    OneShotEngineHost host(context);
    options.host = &host;
    std::unique_ptr<agent::AgtEngine> engine = agent::AgtEngine::Create(std::move(options), &error);
    if (!engine) {
      std::cerr << "tsched: " << Shown(error) << "\n";
      context.exitCode = 1;
      return;
    }
    if (const HRESULT hr = engine->RunNow(task.name, &runId); FAILED(hr)) {
      std::cerr << "tsched: task " << Shown(*name) << ": " << Failure(hr) << "\n";
      context.exitCode = 1;
      return;
    }
    while (engine->IsRunning(task.name)) {
      engine->Step(Now());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<agent::AgtRunEntry> runs;
    if (FAILED(store->history().List(task.name, agent::AgtRunHistory::kLength, &runs)))
      runs.clear();
    const auto found = std::find_if(runs.begin(), runs.end(), [&](const agent::AgtRunEntry& run) {
      return run.runId == runId;
    });
    if (found == runs.end()) {
      std::cerr << "tsched: run " << runId << " ended; its record cannot be read\n";
      context.exitCode = 1;
      return;
    }
    const agent::AgtRunEntry& run = *found;
    std::cout << "run " << run.runId << ": " << StatusName(run.status) << ", result " << run.result
              << (run.note.empty() ? "" : " (" + Shown(run.note) + ")") << "\n";
    if (run.status != kAgtTaskIsSuccessful) context.exitCode = 1;
  });
}

void AddHistory(CLI::App& group, HostContext& context) {
  CLI::App* command = group.add_subcommand("history", "The last runs of a task of the agent");
  auto name = std::make_shared<std::string>();
  auto limit = std::make_shared<int>(20);
  command->add_option("NAME", *name, "Task name (any letter case)")->required();
  command->add_option("--limit", *limit, "How many runs (1-100, newest first)")
      ->check(CLI::Range(1, 100));
  command->footer(
      "Text: one run per line, newest first: start, end (\"-\" while it runs), status, result,\n"
      "trigger (schedule, catch-up, manual, retry), run id, why it failed, was stopped or was\n"
      "skipped, and why it started as it did (queued, restarted, beside another run, a retry),\n"
      "in aligned columns below a header line; with --no-headers without the header and\n"
      "separated by tabs. Status \"skipped\": firings that started no run.");
  command->callback([&context, name, limit] {
    std::unique_ptr<AgtTaskStore> store;
    agent::AgtTaskRecord task;
    if (!LoadTask(context, *name, &store, &task)) return;
    std::vector<agent::AgtRunEntry> runs;
    if (const HRESULT hr =
            store->history().List(task.name, static_cast<std::size_t>(*limit), &runs);
        FAILED(hr)) {
      ReportStore(context, store->path(), hr);
      return;
    }
    std::string error;
    auto zone = ScheduleZone(platform::CurrentSettings(), &error);
    if (!zone) zone = agent::AgtTimeZone::Utc();
    auto when = [&](std::int64_t at) {
      return agent::FormatIso8601(SysSeconds(std::chrono::seconds(at)), *zone);
    };
    if (context.jsonOutput) {
      nlohmann::json out = nlohmann::json::array();
      for (const agent::AgtRunEntry& run : runs) {
        out.push_back({{"run_id", run.runId},
                       {"trigger", run.trigger},
                       {"started", when(run.started)},
                       {"ended", run.ended ? nlohmann::json(when(*run.ended)) : nlohmann::json()},
                       {"status", RunStatusName(run.status)},
                       {"result", run.result},
                       {"note", run.note},
                       {"reason", run.reason}});
      }
      std::cout << out.dump(2) << "\n";
      return;
    }
    using Run = agent::AgtRunEntry;
    const std::vector<TableColumn<Run>> columns = {
        {"STARTED", [&when](const Run& r) { return when(r.started); }},
        {"ENDED", [&when](const Run& r) { return r.ended ? when(*r.ended) : "-"; }},
        {"STATUS", [](const Run& r) { return RunStatusName(r.status); }},
        {"RESULT", [](const Run& r) { return std::to_string(r.result); }},
        {"TRIGGER", [](const Run& r) { return r.trigger; }},
        {"RUN ID", [](const Run& r) { return r.runId; }},
        {"NOTE", [](const Run& r) { return r.note; }, kNoteColumns},
        {"REASON", [](const Run& r) { return r.reason; }, kNoteColumns},
    };
    std::cout << RenderTable(columns, runs, TableStyleFor(context), "no runs yet");
  });
}

}  // namespace

NextRunTexts::NextRunTexts(AgtTaskStore& store) {
  std::string error;
  zone_ = ScheduleZone(platform::CurrentSettings(), &error);
  if (FAILED(store.ListTimings(&timings_))) timings_.clear();
}

std::string NextRunTexts::Of(const agent::AgtTaskRecord& task) const {
  if (!zone_) return "-";
  const std::vector<agent::AgtFiring> next =
      agent::UpcomingFirings(task, TimingOf(timings_, task), Now(), *zone_, 1);
  return next.empty() ? "-" : agent::FormatIso8601(next.front().fireAt, *zone_);
}

void AddAgentRunCommands(CLI::App& group, HostContext& context) {
  AddNext(group, context);
  AddRun(group, context);
  AddHistory(group, context);
}

}  // namespace tsched
