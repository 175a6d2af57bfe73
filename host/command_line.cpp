#include "host/command_line.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "host/host_context.h"
#include "host/service_client.h"
#include "host/service_protocol.h"
#include "platform/settings.h"

namespace tsched {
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
        std::cerr << CommandPath(deepest) << ": unknown option '" << EscapeForTerminal(arg)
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
    std::cerr << CommandPath(deepest) << ": unknown command '" << EscapeForTerminal(given)
              << "' (known: " << names << ")\n";
  }
  std::cerr << "Run with --help for more information.\n";
  return true;
}

// The chosen command's path below the program: "task create".
std::string ChosenCommand(CLI::App& app) {
  std::string path;
  for (std::vector<CLI::App*> chosen = app.get_subcommands(); !chosen.empty();
       chosen = chosen.front()->get_subcommands()) {
    path += (path.empty() ? "" : " ") + chosen.front()->get_name();
  }
  return path;
}

// Ends parsing once the command has been run elsewhere (or refused).
struct CommandDone {
  int exitCode;
};

}  // namespace

int RunCommandLine(const std::vector<std::string>& args,
                   const std::filesystem::path& serviceStateDir) {
  CLI::App app{"tsched - host and tools for the task scheduler business object"};
  app.require_subcommand(1);
  // The shared flags may follow the command too: "tsched agent list --state-dir DIR".
  app.fallthrough();
  app.footer(
      "Exit codes: 0 success, 1 the operation failed, 2 a usage error, unusable settings or "
      "input refused.");
  // "tsched 1.0.0": the first line help2man reads for the manual page.
  app.set_version_flag("--version", std::string("tsched ") + TSCHED_VERSION,
                       "Print the version and exit");
  HostContext context;
  app.add_option("--state-dir", context.stateDirFlag,
                 "State folder (default: $TSCHED_STATE_DIR, then ./var)");
  app.add_flag("--json", context.jsonOutput, "Print one JSON envelope instead of text");
  app.add_flag("--no-headers", context.noHeaders,
               "Print tables without their header line, one row a line, cells separated by "
               "tabs and never cut (for scripts)");
  app.add_option("--user-type", context.userType,
                 "Act as this framework user type (checked with the object first)");

  AddRegistryCommand(app, context);
  AddPasswordCommand(app, context);
  AddAgentCommand(app, context);
  AddInstallCommand(app, context);
  AddFrameworkCommands(app, context);
  AddTaskCommands(app, context);
  AddCheckCommand(app, context);

  AddServiceCommands(app, context);

  app.parse_complete_callback([&] {
    const std::string command = ChosenCommand(app);
    if (!serviceStateDir.empty()) {
      if (!IsForwardedCommand(command)) {
        std::cerr << "tsched: the service does not run '" << EscapeForTerminal(command)
                  << "'; run it without the service\n";
        throw CommandDone{2};
      }
      context.stateDirFlag = serviceStateDir.string();
      return;
    }
    // Every command checks the whole of its settings before it does
    // anything, also one the service will run with its own.
    if (!context.LoadSettings()) throw CommandDone{context.exitCode};
    if (!IsForwardedCommand(command)) return;
    const std::filesystem::path stateDir =
        platform::Settings::ResolveStateDir(context.stateDirFlag);
    if (const std::optional<int> exitCode = ForwardCommand(ServiceSocketPath(stateDir), args)) {
      throw CommandDone{*exitCode};
    }
  });

  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());
  // What ExplainMissingCommand reads: the words after the program's name.
  const std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  try {
    app.parse(argc, argv.data());
  } catch (const CommandDone& done) {
    return done.exitCode;
  } catch (const CLI::Success& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    const bool extras = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
    const bool missingCommand =
        (extras || dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) &&
        ExplainMissingCommand(app, words, extras);
    if (!missingCommand) app.exit(error);
    return 2;  // every usage error, whatever CLI11's own code
  } catch (const std::exception& error) {
    std::cerr << "tsched: unexpected failure: " << EscapeForTerminal(error.what()) << "\n";
    return 1;
  }
  return context.exitCode;
}

}  // namespace tsched
