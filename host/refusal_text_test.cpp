#include "host/refusal_text.h"

#include <gtest/gtest.h>

namespace tsched {
namespace {

// The cause of a store's failure is added once; a bare status text gains
// what its status means; a message with a detail of its own stays as it is.
TEST(RefusalTextTest, AddsTheCauseOrTheStatusMeaningOnce) {
  struct Case {
    std::uint32_t code;
    const char* message;
    const char* cause;
    const char* text;
  };
  const Case cases[] = {
      {0xC01300FF, "Failed to create task", "no space left on device (/s/registry.db)",
       "Failed to create task: no space left on device (/s/registry.db)"},
      {0xC01300FF, "Failed: no space left on device (/s/registry.db)",
       "no space left on device (/s/registry.db)",
       "Failed: no space left on device (/s/registry.db)"},
      {0xC013002C, "SCHEDULER_ACTION_ASSIGN failed", "",
       "SCHEDULER_ACTION_ASSIGN failed: the agent did not take the assignment (another product "
       "or caller may hold the external id)"},
      {0xC0130100, "Failed to delete task", "",
       "Failed to delete task: the agent is unreachable; 'tsched agent status' shows whether it "
       "runs"},
      {0xC0130026, "SetPropertiesEx failed: SCHEDULER_START_TIME: hour 25 is not in 0-23", "",
       "SetPropertiesEx failed: SCHEDULER_START_TIME: hour 25 is not in 0-23"},
      {0xC013002A, "Failed to create task: a task named 'X' exists", "",
       "Failed to create task: a task named 'X' exists"},
      {0x80004005, "Failed", "", "Failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ErrorMessageText(c.code, c.message, c.cause), c.text);
  }
  EXPECT_EQ(ErrorCodeText(0xC013002A), "0xC013002A");
}

}  // namespace
}  // namespace tsched
