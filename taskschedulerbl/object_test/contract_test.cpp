// The contract the object hands out and its answer to "may this user type
// run this action", both asked of an object that has not been started: they
// depend on no state of a start.
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taskschedulerbl/object_test/task_object_test_util.h"

namespace scheduler_test {
namespace {

using blframework::EP_USER_TYPE_DEFAULT;
using blframework::EP_USER_TYPE_LIMITED;
using blframework::tagEP_USER_TYPE;

class ContractTest : public SchedulerTestHost {
 protected:
  Invocation Contract(const wchar_t* type) {
    Invocation result;
    blframework::BLErrorList errors;
    VmVariant* out = nullptr;
    object()->GetBusinessObjectContract(type, &out, errors);
    result.out.reset(out);
    result.errors = errors.entries();
    return result;
  }

  // The permission answer; nullopt when the call gave no answer.
  std::optional<int> Allowed(tagEP_USER_TYPE userType, const wchar_t* action) {
    int allowed = 7;  // neither answer: shows the call wrote one
    if (object()->IsActionAllowedForUserType(userType, action, &allowed) != 0) {
      return std::nullopt;
    }
    return allowed;
  }

  static std::wstring SchemaFileText() {
    std::ifstream file(schemaDir() / "TaskSchedulerBL.xsd", std::ios::binary);
    EXPECT_TRUE(file.good());
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return platform::Utf8ToWide(bytes);
  }
};

TEST_F(ContractTest, PropertiesInAnyCaseIsTheSchemaTextOtherTypesAreRefused) {
  const std::wstring schema = SchemaFileText();
  ASSERT_FALSE(schema.empty());

  struct Case {
    const char* label;
    const wchar_t* type;
    bool known;
  };
  const std::vector<Case> cases = {
      {"upper case", L"PROPERTIES", true},
      {"lower case", L"properties", true},
      {"mixed case", L"Properties", true},
      {"trailing space", L"PROPERTIES ", false},
      {"a prefix", L"PROPERTY", false},
      {"another type", L"METHODS", false},
      {"empty", L"", false},
      {"null", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Invocation result = Contract(c.type);
    if (c.known) {
      EXPECT_EQ(result.errors, NoErrors());
      ASSERT_EQ(result.Out().Type(), VMV_STRING);
      EXPECT_EQ(std::wstring(result.Out().Name()), L"");
      EXPECT_EQ(std::wstring(result.Out().String()), schema);
    } else {
      EXPECT_EQ(result.errors, OneError(0xC0130001, L"Invalid contract type"));
      EXPECT_EQ(result.out.get(), nullptr);
    }
  }

  // A started object answers the same.
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(std::wstring(Contract(L"PROPERTIES").Out().String()), schema);
}

TEST_F(ContractTest, AnUnavailableSchemaIsASchemaErrorWithNoAnswer) {
  platform::TempDir emptyInstall;
  struct Case {
    const char* label;
    bool resolved;           // whether the framework answers the folders
    std::wstring mentioned;  // text the message must hold; empty: any text
  };
  const std::vector<Case> cases = {
      {"no schema file in the install folder", true, L"TaskSchedulerBL.xsd"},
      {"folders not resolved", false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.resolved) {
      UseConfig(platform::Utf8ToWide(dataDir().string()),
                platform::Utf8ToWide(emptyInstall.path().string()));
    } else {
      FailConfig(5);
    }
    const Invocation result = Contract(L"PROPERTIES");
    EXPECT_EQ(result.out.get(), nullptr);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].code, 0xC01300FFu);
    EXPECT_FALSE(result.errors[0].message.empty());
    EXPECT_NE(result.errors[0].message.find(c.mentioned), std::wstring::npos)
        << platform::WideToUtf8(result.errors[0].message);
  }
}

TEST_F(ContractTest, ANullOutputIsRefusedNotCrashed) {
  blframework::BLErrorList errors;
  object()->GetBusinessObjectContract(L"PROPERTIES", nullptr, errors);
  EXPECT_EQ(errors.entries(), OneError(0xC0130001, L"Invalid parameter"));

  // Without a place for the answer there is no answer: a non-zero status.
  EXPECT_NE(object()->IsActionAllowedForUserType(EP_USER_TYPE_DEFAULT, L"X", nullptr), 0);
  EXPECT_NE(object()->IsActionAllowedForUserType(EP_USER_TYPE_LIMITED, L"X", nullptr), 0);
}

TEST_F(ContractTest, TheLimitedUserMayOnlyLookUpAndQueryManagedTasks) {
  struct Case {
    const wchar_t* action;  // null: no action named
    int limited;            // the answer for the limited user type
  };
  const std::vector<Case> cases = {
      {L"SCHEDULER_ACTION_LOOKUP_TASK", 1},
      {L"SCHEDULER_ACTION_GET_MANAGED_TASKS", 1},
      {L"SCHEDULER_ACTION_ASSIGN", 0},
      {L"SCHEDULER_ACTION_UNASSIGN", 0},
      {L"SCHEDULER_ACTION_COMMIT", 0},
      {L"SCHEDULER_TASK_SCHEDULED", 0},
      {L"SCHEDULER_ACTION_QUERY_TASKS", 0},
      {L"DeleteTask", 0},
      {L"scheduler_action_lookup_task", 0},
      {L"SCHEDULER_ACTION_LOOKUP_TASK ", 0},
      {L"SCHEDULER_ACTION_LOOKUP", 0},
      {L"", 0},
      {nullptr, 0},
  };
  // Every user type but the limited one is an ordinary user.
  const std::vector<tagEP_USER_TYPE> ordinary = {
      EP_USER_TYPE_DEFAULT, static_cast<tagEP_USER_TYPE>(1), static_cast<tagEP_USER_TYPE>(0x10001),
      static_cast<tagEP_USER_TYPE>(-1)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action != nullptr ? platform::WideToUtf8(c.action) : "(null)");
    EXPECT_EQ(Allowed(EP_USER_TYPE_LIMITED, c.action), c.limited);
    for (const tagEP_USER_TYPE userType : ordinary) {
      SCOPED_TRACE(static_cast<int>(userType));
      EXPECT_EQ(Allowed(userType, c.action), 1);
    }
  }
}

}  // namespace
}  // namespace scheduler_test
