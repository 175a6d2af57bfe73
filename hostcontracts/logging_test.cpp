/*
 * Tests the logging contract: how FormatLogLine lays out one event and keeps a multi-line or
 * control-laden message inside one parseable event, the severity, component and source-file naming
 * helpers, LogEvent's formatting and filtering through a LogManager into a MemoryLogSink, set-up
 * of the file sink from settings, and whole lines under concurrent logging. kLinePattern is the
 * shared parser. Its six groups are severity, component, tag, source file, line and message, and
 * every test that reads a line back matches it against that pattern.
 */
#include "hostcontracts/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/settings.h"
#include "platform/test_support.h"

namespace {

// time severity component tag file:line message
const std::regex kLinePattern(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4} (\S+) (\S+) (\S+) (\S+):(\d+) (.*)$)");

// Builds a record with fixed fields so a test varies only the message. The time ends in 7 ms, so
// the layout test can look for the zero-padded ".007".
logging::LogRecord Record(std::wstring message) {
  logging::LogRecord r;
  r.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000007));
  r.severity = 3;
  r.component = L"Scheduler";
  r.tag = L"SCHEDULER";
  r.sourceFile = "taskstore.cpp";
  r.line = 120;
  r.message = std::move(message);
  return r;
}

TEST(LogLineTest, LayoutHoldsEveryField) {
  const std::string line = logging::FormatLogLine(Record(L"Failed to save [x]"));
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  std::smatch m;
  // The final newline is cut off because kLinePattern's "." does not match it, and regex_match
  // must cover the whole text.
  const std::string body = line.substr(0, line.size() - 1);
  ASSERT_TRUE(std::regex_match(body, m, kLinePattern)) << line;
  EXPECT_EQ(m[1], "error");
  EXPECT_EQ(m[2], "Scheduler");
  EXPECT_EQ(m[3], "SCHEDULER");
  EXPECT_EQ(m[4], "taskstore.cpp");
  EXPECT_EQ(m[5], "120");
  EXPECT_EQ(m[6], "Failed to save [x]");
  EXPECT_NE(line.find(".007"), std::string::npos) << "milliseconds are zero-padded";
}

TEST(LogLineTest, MessagesStayOneParseableEvent) {
  struct Case {
    std::wstring message;
    std::string expectedTail;
  };
  // Each case pairs a message with the end of the line it must produce. A trailing newline or CRLF
  // run is dropped. Inner line breaks become a newline plus a tab, so a continuation never starts
  // with a timestamp. Control characters other than tab are written as escape text: the escape
  // byte as \x1b and a lone CR as \r. The accented character comes out as UTF-8 bytes.
  const std::vector<Case> cases = {
      {L"Working on task A\n", " Working on task A\n"},
      {L"Title:\n----------------", " Title:\n\t----------------\n"},
      {L"a\r\nb\n\n", " a\n\tb\n"},
      {L"forged\n2024-01-01T00:00:00.000+0000 error X Y z.cpp:1 boom",
       " forged\n\t2024-01-01T00:00:00.000+0000 error X Y z.cpp:1 boom\n"},
      {L"esc\x1b[31m tab\tkept", " esc\\x1b[31m tab\tkept\n"},
      {L"lone\rcr", " lone\\rcr\n"},
      {L"caf\u00e9", " caf\xc3\xa9\n"},
  };
  for (const Case& c : cases) {
    // The trace prints the message as UTF-8, so a failing case can be told apart from the others.
    SCOPED_TRACE(logging::EncodeUtf8(c.message));
    const std::string line = logging::FormatLogLine(Record(c.message));
    ASSERT_GE(line.size(), c.expectedTail.size());
    EXPECT_EQ(line.substr(line.size() - c.expectedTail.size()), c.expectedTail);
  }
}

// An empty tag prints as "-" and an empty source file as "?". The space in the component becomes
// "_", which keeps the fields split on single spaces.
TEST(LogLineTest, FieldsAndNames) {
  logging::LogRecord r = Record(L"m");
  r.component = L"My Component";
  r.tag = L"";
  r.sourceFile = "";
  const std::string line = logging::FormatLogLine(r);
  EXPECT_NE(line.find(" My_Component - ?:120 m"), std::string::npos) << line;

  // Only 1, 3, 4 and 8 have names here; any other number, negative ones too, prints as its digits.
  const std::vector<std::pair<int, std::string>> severities = {
      {1, "fatal"}, {3, "error"}, {4, "warning"}, {8, "detail"}, {5, "5"}, {-2, "-2"}};
  for (const auto& [severity, name] : severities) {
    EXPECT_EQ(logging::SeverityName(severity), name);
  }
  // SourceBaseName cuts at either a slash or a backslash and maps null to "?".
  EXPECT_EQ(logging::SourceBaseName("/src/taskschedulerbl/taskstore.cpp"), "taskstore.cpp");
  EXPECT_EQ(logging::SourceBaseName("C:\\src\\agt.cpp"), "agt.cpp");
  EXPECT_EQ(logging::SourceBaseName("plain.cpp"), "plain.cpp");
  EXPECT_EQ(logging::SourceBaseName(nullptr), "?");
}

// Each test gets its own manager with a memory sink attached, so nothing reaches the sinks of the
// process manager.
class LogEventTest : public testing::Test {
 protected:
  LogEventTest() { manager_.AddSink(sink_); }
  LogManager manager_;
  std::shared_ptr<logging::MemoryLogSink> sink_ = std::make_shared<logging::MemoryLogSink>();
};

TEST_F(LogEventTest, NullTextMalformedDirectiveAndWideArgument) {
  const wchar_t* missing = nullptr;
  std::wstring name = L"Daily Scan";
  // A %s with a null wide pointer prints nothing. The unknown directive %l is copied through
  // unchanged and consumes no argument, so the second %s still takes `name`, and a std::wstring is
  // accepted for %s. The record keeps the base name of the source path, and the mode and flag as
  // given.
  LogEvent("/src/taskschedulerbl/container.cpp", 77, 3, L"Scheduler", &manager_, 2, false)(
      L"SCHEDULER", L"Failed to save container!!! [%s] code %l task %s", missing, name);
  ASSERT_EQ(sink_->Size(), 1u);
  const logging::LogRecord r = sink_->Records()[0];
  EXPECT_EQ(r.message, L"Failed to save container!!! [] code %l task Daily Scan");
  EXPECT_EQ(r.severity, 3);
  EXPECT_EQ(r.component, L"Scheduler");
  EXPECT_EQ(r.tag, L"SCHEDULER");
  EXPECT_EQ(r.sourceFile, "container.cpp");
  EXPECT_EQ(r.line, 77);
  EXPECT_EQ(r.mode, 2);
  EXPECT_FALSE(r.flag);
  std::smatch m;
  const std::string line = sink_->Lines()[0];
  ASSERT_TRUE(std::regex_match(line, m, kLinePattern)) << line;
  EXPECT_EQ(m[6], "Failed to save container!!! [] code %l task Daily Scan");
}

TEST_F(LogEventTest, NarrowFormatAndNarrowTag) {
  // A wide argument used with a narrow format is encoded to UTF-8, and the result is decoded back,
  // so the record holds the same wide text.
  LogEvent(__FILE__, __LINE__, 3, L"Scheduler", &manager_, 2, false)(
      L"SCHEDULER", "Failed to check if task %s exists", L"T\u00e9");
  // A narrow tag is widened, and __FILE__ is reduced to this file's base name.
  LogEvent(__FILE__, __LINE__, 8, L"Scheduler", &manager_, 2, false)("TmpLogger",
                                                                     "ASSERT - config.\n");
  const auto records = sink_->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, L"Failed to check if task T\u00e9 exists");
  EXPECT_EQ(records[1].tag, L"TmpLogger");
  EXPECT_EQ(records[1].sourceFile, "logging_test.cpp");
  // The message's trailing newline is dropped, so the line ends at the period.
  EXPECT_THAT(sink_->Lines()[1], testing::EndsWith("ASSERT - config."));
}

TEST_F(LogEventTest, SeverityFilterNullManagerAndRemovedSink) {
  // With the cap at 4, the severity-8 event is dropped and the severity-4 one is kept; a null
  // manager drops everything.
  manager_.SetMaxSeverity(4);
  LogEvent(__FILE__, __LINE__, 8, L"Scheduler", &manager_, 2, false)(L"SCHEDULER", L"detail");
  LogEvent(__FILE__, __LINE__, 4, L"Scheduler", &manager_, 2, false)(L"SCHEDULER", L"warn");
  LogEvent(__FILE__, __LINE__, 3, L"Scheduler", nullptr, 2, false)(L"SCHEDULER", L"nowhere");
  ASSERT_EQ(sink_->Size(), 1u);
  EXPECT_EQ(sink_->Records()[0].message, L"warn");

  // After removal the sink keeps its one record but receives no new ones.
  manager_.RemoveSink(sink_.get());
  LogEvent(__FILE__, __LINE__, 3, L"Scheduler", &manager_, 2, false)(L"SCHEDULER", L"gone");
  EXPECT_EQ(sink_->Size(), 1u);
}

TEST(LogManagerTest, ScopedSinkOnTheProcessManagerAndMacro) {
  {
    // The scoped sink attaches to the process manager and detaches at the end of the block; the
    // macro fills in the Scheduler component.
    ScopedMemoryLogSink log;
    TSCHED_LOG(8, L"SCHEDULER", L"Creating task: %s", L"A");
    ASSERT_EQ(log->Find(L"Creating task: A").size(), 1u);
    EXPECT_EQ(log->Records()[0].component, L"Scheduler");
  }
  // A fresh scoped sink starts empty and sees only the event logged after it was attached.
  ScopedMemoryLogSink later;
  LogEvent(__FILE__, __LINE__, 8, L"Scheduler", getLogManager(), 2, false)(L"SCHEDULER", L"x");
  EXPECT_EQ(later->Size(), 1u);
}

TEST(LogManagerTest, ConfigureFromSettings) {
  platform::TempDir dir;
  // No log_dir is set, so the file goes to the logs folder under the settings' directory, as the
  // FilePath check shows.
  platform::Settings settings(dir.path());
  settings.Set("log_max_bytes", "4096");
  settings.Set("log_max_files", "2");
  settings.Set("log_severity", "4");
  LogManager manager;
  auto file = manager.ConfigureFromSettings(settings);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->FilePath(), dir.path() / "logs" / "tsched.log");
  EXPECT_EQ(file->options().maxBytes, 4096u);
  EXPECT_EQ(file->options().maxFiles, 2);
  // log_severity 4 drops the detail line. The file is read right after these calls, so the test
  // relies on each event being in the file by the time LogEvent returns.
  LogEvent(__FILE__, __LINE__, 8, L"Scheduler", &manager, 2, false)(L"SCHEDULER", L"hidden");
  LogEvent(__FILE__, __LINE__, 3, L"Scheduler", &manager, 2, false)(L"SCHEDULER", L"shown");
  std::ifstream in(file->FilePath());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("hidden"), std::string::npos);
  EXPECT_NE(text.str().find("error Scheduler SCHEDULER logging_test.cpp:"), std::string::npos);

  // Values that are not numbers in range keep the defaults.
  platform::Settings bad(dir.path());
  bad.Set("log_max_bytes", "lots");
  bad.Set("log_max_files", "-1");
  bad.Set("log_severity", "8x");
  // Reconfiguring the same manager replaces its file sink. "lots" is not a number, -1 is out of
  // range and "8x" has trailing characters, so all three fall back to their defaults, and the
  // severity cap returns to keeping everything.
  file = manager.ConfigureFromSettings(bad);
  EXPECT_EQ(file->options().maxBytes, logging::kDefaultLogMaxBytes);
  EXPECT_EQ(file->options().maxFiles, logging::kDefaultLogMaxFiles);
  EXPECT_TRUE(manager.IsEnabled(8));
}

// Many threads logging at once to memory and to a file: every event comes out
// once, as one whole line.
TEST(LogManagerTest, ConcurrentEventsStayWholeLines) {
  platform::TempDir dir;
  LogManager manager;
  auto memory = std::make_shared<logging::MemoryLogSink>();
  manager.AddSink(memory);
  // The 64 MiB cap holds all 3200 lines of roughly 300 bytes each in one file, so the count below
  // sees every event without rotation.
  auto file = manager.AttachFileSink(dir.path(), 64 * 1024 * 1024, 1);
  constexpr int kThreads = 8;
  constexpr int kEvents = 400;
  // 200 characters of padding make each line long, so torn or interleaved writes would break the
  // message pattern.
  const std::wstring padding(200, L'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEvents; ++i) {
        LogEvent(__FILE__, __LINE__, 8, L"Scheduler", &manager, 2, false)(
            L"SCHEDULER", L"thread %d event %d %s end", t, i, padding);
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(memory->Size(), static_cast<std::size_t>(kThreads * kEvents));

  std::ifstream in(file->FilePath());
  std::string line;
  std::set<std::pair<int, int>> seen;
  const std::regex message(R"(thread (\d+) event (\d+) x{200} end)");
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLinePattern)) << line;
    const std::string text = m[6];
    std::smatch ids;
    ASSERT_TRUE(std::regex_match(text, ids, message)) << text;
    // Each (thread, event) pair must appear exactly once: a false from emplace flags a duplicate,
    // and the final size catches lost events.
    EXPECT_TRUE(seen.emplace(std::stoi(ids[1]), std::stoi(ids[2])).second);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEvents));
  EXPECT_EQ(file->FailedWrites(), 0u);
}

}  // namespace
