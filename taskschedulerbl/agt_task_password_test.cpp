// The run-as password of a task through the task store: every password a
// save accepts loads back, and a stored password is removed only by a caller
// clearing it, never by a load that could not recover it.
#include <gtest/gtest.h>

#include <string>

#include "hostsharedsource/HssVA/agtschedconvert.h"
#include "hostsharedsource/HssVA/password_protection.h"
#include "platform/clock.h"
#include "platform/registry_hive.h"
#include "platform/registry_test_util.h"
#include "platform/settings.h"
#include "platform/test_support.h"
#include "taskschedulerbl/agt_task_store.h"

namespace {

namespace reg = platform::registry::testing;

// 40 characters: a protected text of 112, longer than the other run-as texts.
constexpr const wchar_t* kPassword = L"a run-as password of forty characters!!!";

// The task key's "szPassword", or "<none>".
std::wstring StoredProtectedText(const std::wstring& taskId) {
  reg::Key key;
  const std::wstring path = std::wstring(kAgtTasksRegistryKey) + L"\\" + taskId;
  if (reg::Open(path.c_str(), KEY_READ, &key) != ERROR_SUCCESS) return L"<no key>";
  for (const std::wstring& name : reg::ValueNames(key.get())) {
    if (name == L"szPassword") return reg::QueryString(key.get(), L"szPassword");
  }
  return L"<none>";
}

std::wstring Recovered(const std::wstring& text) {
  wchar_t clear[kScheduleTextFieldLength];
  return RecoverPassword(text.c_str(), clear, kScheduleTextFieldLength) ? clear : L"<failed>";
}

class AgtTaskPasswordTest : public ::testing::Test {
 protected:
  AgtTaskPasswordTest() : clock_(Today()), useClock_(&clock_) { UsePassphrase("Test8chr"); }
  ~AgtTaskPasswordTest() override { platform::SetCurrentSettings(savedSettings_); }

  static SYSTEMTIME Today() {
    SYSTEMTIME today{};
    today.wYear = 2024;
    today.wMonth = 6;
    today.wDay = 5;
    return today;
  }

  void UsePassphrase(const std::string& phrase) {
    platform::Settings settings(dir_.path());
    settings.Set("passphrase", phrase);
    platform::SetCurrentSettings(settings);
  }

  // Creates and saves a task with this run-as password: the status of the
  // save, and the task's id into *taskId.
  static int32_t SaveNewTask(const std::wstring& name, const std::wstring& password,
                             std::wstring* taskId) {
    AgtTaskStore store;
    EXPECT_EQ(store.CreateTask(name), 0);
    AgtTaskScheduleClass& task = *store.CurrentTask();
    task.runAsUser = L"svc";
    task.runAsPassword = password;
    *taskId = task.taskId;
    const int32_t status = store.SaveTask(task);
    if (status == 0) {
      EXPECT_EQ(task.protectedPassword, StoredProtectedText(task.taskId));
    }
    return status;
  }

  platform::Settings savedSettings_ = platform::CurrentSettings();
  platform::ScopedEnv noEnvPhrase_{"TSCHED_PASSPHRASE", nullptr};
  platform::TempDir dir_;
  platform::registry::ScopedHive hive_;
  platform::SimulatedClock clock_;
  platform::ScopedClockForTesting useClock_;
};

// The limit counts UTF-16 code units, the form the password is protected in:
// a character outside the Basic Multilingual Plane takes two.
TEST_F(AgtTaskPasswordTest, EveryPasswordASaveAcceptsLoadsBack) {
  const wchar_t pair = L'\U0001F600';
  struct Case {
    const char* name;
    std::wstring password;
    bool accepted;
  };
  const Case cases[] = {
      {"99 characters", std::wstring(99, L'p'), true},
      {"100 characters", std::wstring(100, L'p'), false},
      {"49 pairs and one unit", std::wstring(49, pair) + L"x", true},
      {"97 units and a pair", std::wstring(97, L'p') + pair, true},
      {"50 pairs", std::wstring(50, pair), false},
      {"98 units and a pair", std::wstring(98, L'p') + pair, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring taskId;
    const int32_t status = SaveNewTask(L"Nightly", c.password, &taskId);
    if (!c.accepted) {
      EXPECT_EQ(status, kStoreTextRejected);
      EXPECT_EQ(StoredProtectedText(taskId), L"<no key>");
      continue;
    }
    ASSERT_EQ(status, 0);
    const std::wstring stored = StoredProtectedText(taskId);
    EXPECT_EQ(Recovered(stored), c.password);

    AgtTaskStore loaded;
    AgtTaskScheduleClass task;
    ASSERT_EQ(loaded.LoadTask(taskId, task), 0);
    EXPECT_EQ(task.runAsPassword, c.password);
    EXPECT_EQ(task.protectedPassword, stored);
  }
}

// A load without the pass phrase the password was protected with cannot
// recover it: the task then holds only the protected text, whole, and saving
// the task writes that text back unchanged.
TEST_F(AgtTaskPasswordTest, PasswordALoadCannotRecoverOutlivesTheNextSave) {
  for (const std::string phrase : {"", "an0ther!"}) {
    SCOPED_TRACE("pass phrase '" + phrase + "'");
    const std::wstring name = L"Nightly " + std::wstring(phrase.begin(), phrase.end());
    UsePassphrase("Test8chr");
    std::wstring taskId;
    ASSERT_EQ(SaveNewTask(name, kPassword, &taskId), 0);
    const std::wstring stored = StoredProtectedText(taskId);

    UsePassphrase(phrase);
    AgtTaskStore store;
    ASSERT_EQ(store.LoadAll(), 0);
    ASSERT_EQ(store.SelectTask(name), 0);
    AgtTaskScheduleClass& task = *store.CurrentTask();
    EXPECT_EQ(task.runAsPassword, L"");
    EXPECT_EQ(task.protectedPassword, stored);
    task.runIfMissed = true;
    ASSERT_EQ(store.SaveTask(task), 0);
    EXPECT_EQ(StoredProtectedText(taskId), stored);
    EXPECT_EQ(task.protectedPassword, stored);

    UsePassphrase("Test8chr");
    AgtTaskScheduleClass back;
    ASSERT_EQ(store.LoadTask(taskId, back), 0);
    EXPECT_TRUE(back.runIfMissed);
    EXPECT_EQ(back.runAsPassword, kPassword);
  }
}

// Clearing is the caller's: both forms emptied, as setting an empty password
// does. Then the save removes the stored value, whether or not the load had
// recovered it.
TEST_F(AgtTaskPasswordTest, PasswordClearedByTheCallerIsRemoved) {
  for (const std::string phrase : {"Test8chr", ""}) {
    SCOPED_TRACE("loaded with pass phrase '" + phrase + "'");
    const std::wstring name = L"Nightly " + std::wstring(phrase.begin(), phrase.end());
    UsePassphrase("Test8chr");
    std::wstring taskId;
    ASSERT_EQ(SaveNewTask(name, kPassword, &taskId), 0);

    UsePassphrase(phrase);
    AgtTaskStore store;
    ASSERT_EQ(store.LoadAll(), 0);
    AgtTaskScheduleClass& task = *store.FindTask(name);
    task.runAsPassword.clear();
    task.protectedPassword.clear();
    ASSERT_EQ(store.SaveTask(task), 0);
    EXPECT_EQ(StoredProtectedText(taskId), L"<none>");

    UsePassphrase("Test8chr");
    AgtTaskScheduleClass back;
    ASSERT_EQ(store.LoadTask(taskId, back), 0);
    EXPECT_EQ(back.runAsPassword, L"");
    EXPECT_EQ(back.protectedPassword, L"");
    EXPECT_EQ(back.runAsUser, L"svc");
  }
}

}  // namespace
