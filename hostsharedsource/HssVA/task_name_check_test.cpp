#include "hostsharedsource/HssVA/task_name_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The object and tsched refuse names by this one rule: each refusal names
// what is wrong, and what may be a name stays one, spaces around it too.
TEST(TaskNameCheckTest, RefusesWhatNoTaskCanBeNamedAndSaysWhy) {
  struct Case {
    std::wstring name;
    const char* problem;  // empty: a valid name
  };
  const Case cases[] = {
      {L"", "is empty"},
      {L" ", "is only white space"},
      {L" \t \u00a0\u3000\u200b", "is only white space"},
      {std::wstring(256, L'n'), "has 256 characters (refused: at most 255 characters)"},
      {std::wstring(300, L' ') + L"x", "has 301 characters (refused: at most 255 characters)"},
      {L"say \"hi\"", "holds a double quote"},
      {L"two\nlines", "holds a line feed"},
      {L"bell\x07", "holds U+0007, which the task container cannot carry"},
      {L"\xfffe", "holds U+FFFE"},
      {L"Nightly Scan", ""},
      {L" padded ", ""},
      {std::wstring(255, L'n'), ""},
      {L"\u65e5\u672c \U0001F600", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.name.size()) + " characters");
    const std::optional<std::string> problem = TaskNameProblem(c.name);
    if (*c.problem == '\0') {
      EXPECT_FALSE(problem) << *problem;
    } else {
      ASSERT_TRUE(problem);
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

}  // namespace
