#include "host/lean_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tsched {
namespace {

// What the client makes of a command line: forwarded with this --state-dir,
// or (nullopt) left to the full program.
struct RouteCase {
  std::vector<std::string> words;  // after the program's name
  std::optional<std::string> stateDir;
};

void ExpectRoutes(const std::vector<RouteCase>& cases) {
  for (const RouteCase& c : cases) {
    std::vector<std::string> args{"tsched"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    std::string shown;
    for (const std::string& word : c.words) shown += "[" + word + "] ";
    SCOPED_TRACE(shown);
    const std::optional<ForwardedCommandLine> line = ReadForwardedCommandLine(args);
    ASSERT_EQ(line.has_value(), c.stateDir.has_value());
    if (line) {
      EXPECT_EQ(line->stateDirFlag, *c.stateDir);
    }
  }
}

TEST(LeanClientTest, ForwardsTheCommandsThatHostTheObjectWithTheirStateFolder) {
  ExpectRoutes({
      {{"task", "list"}, ""},
      {{"check"}, ""},
      {{"get", "/TaskSchedulerBL"}, ""},
      {{"--state-dir", "/s", "task", "list"}, "/s"},
      {{"--state-dir=/s", "decrypt-password"}, "/s"},
      {{"--state-dir=", "task", "list"}, ""},
      {{"--json", "--user-type", "3", "agent", "start", "job"}, ""},
      {{"--user-type=3", "invoke", "M"}, ""},
      // The program's options may come between a group and its command,
      // and after the command.
      {{"agent", "--json", "run", "job"}, ""},
      {{"agent", "--state-dir", "/s", "put"}, "/s"},
      {{"task", "list", "--state-dir", "/s"}, "/s"},
      {{"task", "create", "Nightly", "--json", "--state-dir=/s"}, "/s"},
      // A command's own words and options pass as they are: the service
      // parses them (and answers a usage error as the full program would).
      {{"task", "create", "Nightly", "--from", "x"}, ""},
      {{"task", "create", "-"}, ""},
      {{"task"}, ""},
  });
}

TEST(LeanClientTest, LeavesEveryOtherCommandLineToTheFullProgram) {
  ExpectRoutes({
      // Commands that run where they are typed.
      {{}, std::nullopt},
      {{"serve"}, std::nullopt},
      {{"install"}, std::nullopt},
      {{"watch"}, std::nullopt},
      {{"agent", "list"}, std::nullopt},
      {{"agent"}, std::nullopt},
      {{"registry", "get", "task"}, std::nullopt},
      {{"tasks", "list"}, std::nullopt},
      {{"--state-dir", "/s"}, std::nullopt},
      // Help and version, also after a forwarded command.
      {{"--help"}, std::nullopt},
      {{"--version"}, std::nullopt},
      {{"task", "list", "--help"}, std::nullopt},
      {{"task", "list", "-h"}, std::nullopt},
      {{"task", "create", "-xh"}, std::nullopt},
      // Forms only the full parser reads right.
      {{"--bogus", "task", "list"}, std::nullopt},
      {{"-x", "task", "list"}, std::nullopt},
      {{"task", "create", "--", "--state-dir", "/s"}, std::nullopt},
      {{"--state-dir"}, std::nullopt},
      {{"task", "list", "--state-dir"}, std::nullopt},
      {{"--state-dir", "--json", "task", "list"}, std::nullopt},
      {{"--user-type", "--state-dir", "/s", "task", "list"}, std::nullopt},
      {{"--state-dir", "/a", "task", "list", "--state-dir", "/b"}, std::nullopt},
      {{"--state-dir=/a", "--state-dir=/a", "task", "list"}, std::nullopt},
      // The value of a command's own option, or that option's next word.
      {{"task", "create", "T", "--from", "--state-dir", "/s"}, std::nullopt},
      {{"task", "create", "T", "--from", "--state-dir=/s"}, std::nullopt},
      // The full parser's usage errors come before the service's refusal.
      {{"task", "show", "\xff"}, std::nullopt},
  });
}

}  // namespace
}  // namespace tsched
