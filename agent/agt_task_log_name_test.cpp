#include "agent/agt_task_log_name.h"

#include <gtest/gtest.h>

#include <string>

namespace agent {
namespace {

constexpr wchar_t kGuid[] = L"{aa0db8b3-0000-4000-8000-000000000001}";

// The file name without its "-<hash>.log" end.
std::string Stem(const std::string& name) {
  const std::size_t dash = name.rfind('-');
  EXPECT_NE(dash, std::string::npos);
  EXPECT_EQ(name.substr(dash + 9), ".log");
  return name.substr(0, dash);
}

TEST(TaskLogNameTest, TheOwnersNameIsMadeSafeBesideTheAgentTasks) {
  struct Case {
    std::wstring owner;
    std::string ownerPart;  // before "+<agent task>"; none without an owner
  };
  const std::string agentPart = "_aa0db8b3-0000-4000-8000-000000000001_";
  std::string wide21;
  for (int i = 0; i < 21; ++i) wide21 += "日";
  const Case cases[] = {
      {L"", ""},  // no owner: the name it always had
      {L"Demo", "Demo"},
      {L"Nightly Scan", "Nightly Scan"},
      {L"Nächtlich 夜間 😀", "Nächtlich 夜間 😀"},
      {L"../../etc/passwd", "_._.._etc_passwd"},
      {L"a\\b", "a_b"},
      {L".hidden", "_hidden"},
      {L"tab\there\nand\x1b[2J\x7f\x85", "tab_here_and_[2J__"},
      {L"evil\x202Egpj.exe\x200B\xFEFF", "evil_gpj.exe__"},
      {std::wstring(300, L'x'), std::string(64, 'x')},
      // Cut at 64 bytes without splitting a character: 21 x 3 bytes, then
      // a four-byte character that does not fit.
      {std::wstring(21, L'\x65E5') + L"\x1F600", wide21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ownerPart);
    const std::string name = TaskLogFileName(kGuid, c.owner);
    const std::string expected = c.ownerPart.empty() ? agentPart : c.ownerPart + "+" + agentPart;
    EXPECT_EQ(Stem(name), expected);
    EXPECT_LE(name.size(), 255u);
  }
}

TEST(TaskLogNameTest, TheAgentTaskKeepsLogsApart) {
  // Two agent tasks of one owner, and names that make the same safe text,
  // each have a log of their own; letter case alone names the same task.
  EXPECT_NE(TaskLogFileName(L"a/b", L"Demo"), TaskLogFileName(L"a_b", L"Demo"));
  EXPECT_NE(TaskLogFileName(L"CO-1", L"Demo"), TaskLogFileName(L"CO-2", L"Demo"));
  EXPECT_NE(TaskLogFileName(L"X", L"a/b"), TaskLogFileName(L"Y", L"a_b"));
  const std::string lower = TaskLogFileName(L"co-1", L"");
  const std::string upper = TaskLogFileName(L"CO-1", L"");
  EXPECT_EQ(lower.substr(4), upper.substr(4));
}

}  // namespace
}  // namespace agent
