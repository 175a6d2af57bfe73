// tsched: a framework host for the task scheduler business object, and the
// tools a person needs to see and prepare what the system stores.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "host/host_context.h"

namespace {

// The command line that names `command`: "tsched agent".
std::string CommandPath(const CLI::App* command) {
  std::string path;
  for (; command != nullptr; command = command->get_parent()) {
    const std::string name = command->get_parent() == nullptr ? "tsched" : command->get_name();
    path = path.empty() ? name : name + " " + path;
  }
  return path;
}

// The option named by `arg` ("--state-dir", "--state-dir=DIR") in
// `command` or a group above it; null when none knows it.
const CLI::Option* FindOption(const CLI::App* command, const std::string& arg) {
  const std::string name = arg.substr(0, arg.find('='));
  for (; command != nullptr; command = command->get_parent()) {
    if (const CLI::Option* option = command->get_option_no_throw(name); option != nullptr) {
      return option;
    }
  }
  return nullptr;
}

// A group that needs a command and did not get a known one: names what was
// given and what is known. False when the error is of another kind.
bool ExplainMissingCommand(CLI::App& app, const std::vector<std::string>& args, bool extras) {
  CLI::App* deepest = &app;
  for (std::vector<CLI::App*> chosen = app.get_subcommands(); !chosen.empty();
       chosen = deepest->get_subcommands()) {
    deepest = chosen.front();
  }
  const std::vector<CLI::App*> known = deepest->get_subcommands({});
  if (known.empty() || deepest->get_require_subcommand_min() == 0) return false;
  std::string names;
  for (const CLI::App* command : known) {
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  // The first word after the group's own name that is neither an option nor
  // an option's value.
  std::string given;
  bool afterGroup = deepest == &app;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!afterGroup) {
      afterGroup = arg == deepest->get_name();
    } else if (arg.size() > 1 && arg[0] == '-') {
      const CLI::Option* option = FindOption(deepest, arg);
      if (option == nullptr) {
        std::cerr << CommandPath(deepest) << ": unknown option '" << tsched::EscapeForTerminal(arg)
                  << "'\n";
        std::cerr << "Run with --help for more information.\n";
        return true;
      }
      // "--state-dir DIR": the next word is the option's value.
      if (arg.find('=') == std::string::npos && option->get_type_size_min() > 0) ++i;
    } else if (!arg.empty() && arg[0] != '-') {
      given = arg;
      break;
    }
  }
  if (given.empty()) {
    // An unknown option: CLI11's own message names it.
    if (extras) return false;
    std::cerr << CommandPath(deepest) << ": a command is needed (" << names << ")\n";
  } else {
    std::cerr << CommandPath(deepest) << ": unknown command '" << tsched::EscapeForTerminal(given)
              << "' (known: " << names << ")\n";
  }
  std::cerr << "Run with --help for more information.\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tsched - host and tools for the task scheduler business object"};
  app.require_subcommand(1);
  // The shared flags may follow the command too: "tsched agent list --state-dir DIR".
  app.fallthrough();
  app.footer(
      "Exit codes: 0 success, 1 the operation failed, 2 a usage error, unusable settings or "
      "input refused.");
  tsched::HostContext context;
  app.add_option("--state-dir", context.stateDirFlag,
                 "State folder (default: $TSCHED_STATE_DIR, then ./var)");
  app.add_flag("--json", context.jsonOutput, "Print one JSON envelope instead of text");
  app.add_option("--user-type", context.userType,
                 "Act as this framework user type (checked with the object first)");

  tsched::AddRegistryCommand(app, context);
  tsched::AddPasswordCommand(app, context);
  tsched::AddAgentCommand(app, context);
  tsched::AddInstallCommand(app, context);
  tsched::AddFrameworkCommands(app, context);
  tsched::AddTaskCommands(app, context);

  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    const bool extras = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
    const bool missingCommand =
        (extras || dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) &&
        ExplainMissingCommand(app, args, extras);
    if (!missingCommand) app.exit(error);
    return 2;  // every usage error, whatever CLI11's own code
  } catch (const std::exception& error) {
    std::cerr << "tsched: unexpected failure: " << tsched::EscapeForTerminal(error.what()) << "\n";
    return 1;
  }
  return context.exitCode;
}
