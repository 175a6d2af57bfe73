/*
 * Tests the host's input and output guards and its start-up checks. They cover how text is escaped
 * for a terminal, how reading stops at a size limit, which kinds of state file may be read, how a
 * read-only command treats a missing state folder, and how often the built-in pass phrase warning
 * is given.
 */
#include "host/host_context.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "hostcontracts/logging.h"
#include "platform/test_support.h"

namespace tsched {
namespace {

TEST(EscapeForTerminalTest, ControlsAndBrokenBytesAreShownNotSent) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The NUL case is built with an explicit length of 7 so the embedded zero byte stays in the
  // string. Without it the constructor would stop at the NUL.
  const Case cases[] = {
      {"Nightly Scan", "Nightly Scan"},
      {"CORP\\scanner", "CORP\\scanner"},  // a backslash stays as it is
      {"two\nlines\r\tand", "two\\nlines\\r\\tand"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x85next line, \xc2\x9b csi", "\\u0085next line, \\u009b csi"},
      {"\xe2\x80\xae reversed \xe2\x80\xa8", "\\u202e reversed \\u2028"},
      {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
       "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"bad \xff\xc3 \xc0\xaf \xed\xa0\x80", "bad \\xff\\xc3 \\xc0\\xaf \\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // Control and invisible characters must come out as escapes, while valid multi-byte text
    // passes unchanged. Each byte of a malformed sequence is shown on its own as \xNN.
    EXPECT_EQ(EscapeForTerminal(c.text), c.shown);
  }
}

TEST(ReadBoundedInputTest, StopsOneByteBeyondTheLimit) {
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool ok;
  };
  // The cases sit exactly at the limit, one byte past it, and well past it. For example, 17 of 16
  // must fail, while 65536 of 65536 must pass.
  const Case cases[] = {{0, 16, true},         {16, 16, true},       {17, 16, false},
                        {70000, 65536, false}, {65536, 65536, true}, {5000, 4096, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " of " + std::to_string(c.limit));
    // The input is c.size copies of 'x', so only its length matters.
    std::istringstream in(std::string(c.size, 'x'));
    std::string out;
    std::string error;
    EXPECT_EQ(ReadBoundedInput(in, c.limit, &out, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(out.size(), c.size);
    } else {
      EXPECT_LE(out.size(), c.limit + 1);  // no more was taken than needed to tell
      EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    }
  }
  std::istringstream in(std::string(17, 'x'));
  std::string out;
  std::string error;
  // The expected message fixes this quotient at 16, so the 17-byte input exceeds the limit by
  // exactly one byte.
  ASSERT_FALSE(ReadBoundedInput(in, kMaxDocumentBytes / (1024 * 1024), &out, &error));
  EXPECT_EQ(error, "the input is larger than 16 bytes");
}

TEST(CheckStateFileTest, OnlyRegularFilesReachedWithoutALinkAreRead) {
  platform::TempDir dir;
  const auto regular = dir.path() / "regular";
  std::ofstream(regular) << "x";
  std::filesystem::create_symlink(regular, dir.path() / "link");
  std::filesystem::create_directory(dir.path() / "folder");
  // A FIFO is made so the test can check that a named pipe is refused rather than opened, which
  // could block.
  ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool ok;
    bool exists;
    const char* says;
  };
  const Case cases[] = {{"regular", true, true, ""},
                        {"missing", true, false, ""},
                        {"link", false, true, "is a symbolic link"},
                        {"folder", false, true, "is a folder"},
                        {"pipe", false, true, "is a named pipe"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // exists starts as the opposite of the expected value. The check then proves that
    // CheckStateFile writes it in every case, the missing file included.
    bool exists = !c.exists;
    std::string error;
    EXPECT_EQ(CheckStateFile(dir.path() / c.name, &exists, &error), c.ok);
    EXPECT_EQ(exists, c.exists);
    // For the cases that pass, says is empty, and find("") returns 0, so any error text is
    // accepted there.
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST(HostContextTest, ReadOnlyCommandsNeedAnInstalledFolderAndCreateNone) {
  platform::TempDir dir;
  HostContext context;
  context.stateDirFlag = (dir.path() / "never" / "made").string();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(context.LoadInstalledState());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(context.exitCode, 2);
  EXPECT_NE(said.find("no state folder at"), std::string::npos) << said;
  EXPECT_NE(said.find("install"), std::string::npos) << said;
  // A failed read-only load must not create any part of the missing path.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "never"));

  // Resetting the context clears the exit code 2 left by the first attempt. The second load,
  // pointed at an existing folder, must then succeed with exit code 0.
  context = HostContext{};
  context.stateDirFlag = dir.path().string();
  EXPECT_TRUE(context.LoadInstalledState());
  EXPECT_EQ(context.exitCode, 0);
}

// The warning about the built-in pass phrase comes once per process, on
// standard error and in the log; while a deployment's own phrase is in use
// there is none. Run in a fresh process, so no earlier warning counts.
TEST(HostContextDeathTest, DefaultPassphraseWarningComesOnce) {
  // The threadsafe style re-executes the test binary for the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only if the log holds exactly one entry, and it is the warning. The
  // standard error pattern allows exactly one warning line that names TSCHED_PASSPHRASE. Together
  // they show that neither the own-phrase call nor the repeated call wrote anything.
  EXPECT_EXIT(
      {
        platform::TempDir dir;
        platform::SetCurrentSettings(platform::Settings(dir.path()));
        ScopedMemoryLogSink log;
        {
          platform::ScopedEnv own("TSCHED_PASSPHRASE", "our own phrase");
          WarnIfDefaultPassphrase();
        }
        platform::ScopedEnv cleared("TSCHED_PASSPHRASE", nullptr);
        WarnIfDefaultPassphrase();
        WarnIfDefaultPassphrase();
        std::exit(log->Find(L"built-in pass phrase").size() == 1 && log->Size() == 1 ? 0 : 3);
      },
      testing::ExitedWithCode(0),
      "^tsched: warning: run-as passwords are protected with the built-in pass phrase[^\n]*"
      "TSCHED_PASSPHRASE\n$");
}

}  // namespace
}  // namespace tsched
