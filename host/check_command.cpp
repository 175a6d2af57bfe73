// tsched check [--repair]: compares the container and the agent's tasks with
// the registry, which holds the truth for tasks and their assignments, and
// prints each disagreement with the fix that brings it in step; --repair
// makes the fixes. The object's start-up pass runs the same reconciliation,
// so a one-shot `check` starts the object without it (else there would be
// nothing left to report). Exit 0 when the stores agree (after --repair: once
// repaired), 1 when they do not.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "host/host_context.h"
#include "host/object_host.h"
#include "host/task_command_support.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_view.h"
#include "platform/codepage.h"

namespace tsched {
namespace {

// The disagreements of one CheckStores call; false when the call failed.
bool CheckStores(ObjectHost& host, bool repair, NodePtr* answer, std::vector<std::string>* lines) {
  const VmvBool argument(L"", repair);
  if (!Invoke(host, "CheckStores", &argument, answer)) return false;
  const VmvView list(answer->get());
  for (std::size_t i = 0; i < list.Count(); ++i) {
    lines->push_back(EscapeForTerminal(platform::WideToUtf8(list.At(i).String())));
  }
  return true;
}

}  // namespace

void AddCheckCommand(CLI::App& app, HostContext& context) {
  CLI::App* command = app.add_subcommand(
      "check",
      "Compare the task container and the agent's tasks with the registry and print each "
      "disagreement with its fix; exit 1 when they disagree");
  auto repair = std::make_shared<bool>(false);
  command->add_flag("--repair", *repair, "Make the fixes");
  SetExample(command,
             "  tsched check\n"
             "  tsched check --repair");
  command->callback([&context, repair] {
    // The start-up pass would repair before anything could be reported.
    context.storeRepairAtStart = false;
    // Without --repair nothing is written, so a read-only state folder can
    // be checked too.
    auto host = ObjectHost::Open(
        context, *repair ? ObjectHost::Access::kReadWrite : ObjectHost::Access::kReadOnly);
    if (!host || !host->Allowed(L"CheckStores")) return;
    NodePtr answer;
    std::vector<std::string> found;
    if (!CheckStores(*host, *repair, &answer, &found)) return host->PrintOutcome(nullptr, "");
    std::vector<std::string> left;
    if (*repair && !found.empty()) {
      NodePtr again;
      if (!CheckStores(*host, false, &again, &left)) return host->PrintOutcome(nullptr, "");
    } else if (!*repair) {
      left = found;
    }
    std::string text;
    if (found.empty()) {
      text = "container, registry and agent agree\n";
    } else {
      for (const std::string& line : found) text += line + "\n";
      if (*repair) {
        text += left.empty() ? "repaired: container, registry and agent agree now\n"
                             : "still out of step after the repair (see the log):\n";
        for (const std::string& line : left) text += "  " + line + "\n";
      }
    }
    host->PrintOutcome(answer.get(), text);
    if (!left.empty() && context.exitCode == 0) context.exitCode = 1;
  });
}

}  // namespace tsched
