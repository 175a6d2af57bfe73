/*
 * Tests the LPC client's process-wide hooks: registering, replacing and removing the agent-start
 * function, a function that removes itself while running, and removal blocking on a call in
 * progress on another thread. It also tests that DecryptPassword needs both a started client and a
 * plugged-in service, and how managed_mode is parsed. The callback and the decryption service are
 * global, so the fixture clears both, and the call counters, before and after each test; without
 * that, a function from one test could fire in the next.
 */
#include "hostcontracts/lpc_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/settings.h"
#include "platform/test_support.h"

namespace {

// The registered function is a plain function pointer with no captures, so what it records goes
// into globals.
std::atomic<int> gFirstCalls{0};
std::atomic<int> gSecondCalls{0};
void First() { ++gFirstCalls; }
void Second() { ++gSecondCalls; }
void RemovesItself() {
  ++gFirstCalls;
  EpHssLpcCallback(nullptr);
}

class LpcTest : public testing::Test {
 protected:
  LpcTest() { Reset(); }
  ~LpcTest() override { Reset(); }
  static void Reset() {
    EpHssLpcCallback(nullptr);
    EpHssLpc::SetDecryptService({});
    gFirstCalls = 0;
    gSecondCalls = 0;
  }
};

TEST_F(LpcTest, CallbackRegisterReplaceRemove) {
  // With no function registered, NotifyAgentStarted reports false.
  EXPECT_FALSE(EpHssLpc::NotifyAgentStarted());
  EpHssLpcCallback(First);
  EXPECT_TRUE(EpHssLpc::NotifyAgentStarted());
  EXPECT_EQ(gFirstCalls, 1);
  EpHssLpcCallback(Second);
  EXPECT_TRUE(EpHssLpc::NotifyAgentStarted());
  EXPECT_EQ(gFirstCalls, 1);
  EXPECT_EQ(gSecondCalls, 1);
  // Passing 0 works like nullptr and removes the function.
  EpHssLpcCallback(0);
  EXPECT_FALSE(EpHssLpc::NotifyAgentStarted());
  EXPECT_EQ(gSecondCalls, 1);
}

TEST_F(LpcTest, CallbackMayRemoveItselfWhileRunning) {
  EpHssLpcCallback(RemovesItself);
  // The function's nested EpHssLpcCallback returns at once instead of waiting for its own call, so
  // the second notification finds nothing registered.
  EXPECT_TRUE(EpHssLpc::NotifyAgentStarted());
  EXPECT_FALSE(EpHssLpc::NotifyAgentStarted());
  EXPECT_EQ(gFirstCalls, 1);
}

// Removal waits for a call in progress on another thread, so the object the
// function uses can be destroyed right after.
std::promise<void>* gEntered = nullptr;
// Blocks is a function pointer and cannot capture, so the test hands it the promise and the future
// through these globals.
std::shared_future<void>* gRelease = nullptr;
void Blocks() {
  gEntered->set_value();
  gRelease->wait();
}

TEST_F(LpcTest, RemovalWaitsForRunningCall) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  gEntered = &entered;
  gRelease = &released;
  EpHssLpcCallback(Blocks);
  std::thread agent([] { EpHssLpc::NotifyAgentStarted(); });
  entered.get_future().wait();
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    EpHssLpcCallback(nullptr);
    removed = true;
  });
  // The pause gives the remover time to return early if removal did not wait; removed must still
  // be false while Blocks is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(removed) << "removal returned while the function was running";
  release.set_value();
  remover.join();
  agent.join();
  EXPECT_TRUE(removed);
  EXPECT_FALSE(EpHssLpc::NotifyAgentStarted());
}

TEST_F(LpcTest, DecryptPasswordNeedsAStartedClientAndAService) {
  CCommonLPC client;
  // The non-null marker shows that a failing call sets *buffer to null.
  EpHssLpc::lpc_buffer* buffer = reinterpret_cast<EpHssLpc::lpc_buffer*>(0x1);
  EXPECT_FALSE(client.DecryptPassword("protected", &buffer));
  EXPECT_EQ(buffer, nullptr);

  EXPECT_TRUE(client.initLPC());
  buffer = reinterpret_cast<EpHssLpc::lpc_buffer*>(0x1);
  EXPECT_FALSE(client.DecryptPassword("protected", &buffer)) << "no service plugged in";
  EXPECT_EQ(buffer, nullptr);

  EpHssLpc::SetDecryptService([](std::string_view encrypted, std::string* clear) {
    if (encrypted == "throw") {
      throw std::runtime_error("service failure");
    }
    if (encrypted != "protected") {
      return false;
    }
    *clear = "s\xc3\xa9same";
    return true;
  });
  ASSERT_TRUE(client.DecryptPassword("protected", &buffer));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::string(buffer->data(), buffer->size()), "s\xc3\xa9same");
  // The byte after the clear text is the terminating zero.
  EXPECT_EQ(buffer->data()[buffer->size()], '\0');
  EpHssLpc::lpc_buffer::Release(buffer);

  // The service refuses the empty string like any text other than "protected", and Release of the
  // resulting null is ignored.
  for (const char* refused : {"other", "throw", ""}) {
    SCOPED_TRACE(refused);
    buffer = reinterpret_cast<EpHssLpc::lpc_buffer*>(0x1);
    EXPECT_FALSE(client.DecryptPassword(refused, &buffer));
    EXPECT_EQ(buffer, nullptr);
    EpHssLpc::lpc_buffer::Release(buffer);
  }
  // A null text or a null out-pointer fails before the service is asked.
  EXPECT_FALSE(client.DecryptPassword(nullptr, &buffer));
  EXPECT_FALSE(client.DecryptPassword("protected", nullptr));

  // A stopped client refuses even with a service plugged in, and a started one refuses once the
  // service is removed.
  client.uninitializeLPC();
  EXPECT_FALSE(client.DecryptPassword("protected", &buffer));
  EXPECT_EQ(buffer, nullptr);

  EpHssLpc::SetDecryptService({});
  ASSERT_TRUE(client.initLPC());
  EXPECT_FALSE(client.DecryptPassword("protected", &buffer)) << "service removed";
}

TEST_F(LpcTest, ManagedModeComesFromTheSetting) {
  // The process settings are saved here and restored at the end, since SetCurrentSettings changes
  // them for every later test.
  const platform::Settings saved = platform::CurrentSettings();
  platform::ScopedEnv noOverride("TSCHED_MANAGED_MODE", nullptr);
  platform::TempDir dir;
  struct Case {
    const char* value;  // null: not set
    bool managed;
  };
  // An unset key and the empty string are false, and "no" and "abc" match no word and are no
  // integer. Any non-zero integer, negative too, is true.
  const Case cases[] = {{nullptr, false}, {"", false},    {"0", false}, {"false", false},
                        {"no", false},    {"abc", false}, {"1", true},  {"true", true},
                        {" YES ", true},  {"on", true},   {"2", true},  {"-1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    platform::Settings settings(dir.path());
    if (c.value != nullptr) {
      settings.Set("managed_mode", c.value);
    }
    platform::SetCurrentSettings(settings);
    // 7 is a value neither result can produce, so the check proves the output was written.
    DWORD value = 7;
    EXPECT_EQ(EpHssLpcManagedMode(&value), c.managed);
    EXPECT_EQ(value, c.managed ? 1u : 0u);
    // The call without a pointer must give the same answer.
    EXPECT_EQ(EpHssLpcManagedMode(), c.managed);
  }
  platform::SetCurrentSettings(saved);
}

}  // namespace
