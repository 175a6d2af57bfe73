// Test helpers of the agent bridge: the host's COM-state export of the test
// program, a fixture that checks for leaks, and log matching.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostcontracts/logging.h"
#include "platform/bstr.h"
#include "platform/com_object.h"
#include "platform/com_runtime.h"
#include "platform/registry_hive.h"
#include "taskschedulerbl/agt_host_com_state.h"

namespace agt_test {

// The block the test program's "CisbMs" export returns; tests point it
// elsewhere or at null. Defined in agt_scheduler_imp_test.cpp.
extern HostComStateBlock* exportedBlock;
HostComStateBlock& DefaultBlock();

// Every bridge test: a private hive, a log sink, the default host block and
// no COM object, BSTR or COM set-up left over at the end.
class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    exportedBlock = &DefaultBlock();
    agt_internal::ResetHostComStateForTesting();
    liveObjects_ = platform::LiveComObjects();
    liveBstrs_ = platform::LiveBstrs();
    comInits_ = platform::ComInitCountOnThisThread();
  }
  void TearDown() override {
    EXPECT_EQ(platform::LiveComObjects(), liveObjects_) << "a counted object was left alive";
    EXPECT_EQ(platform::LiveBstrs(), liveBstrs_) << "a BSTR was left allocated";
    EXPECT_EQ(platform::ComInitCountOnThisThread(), comInits_) << "COM set-up not balanced";
    exportedBlock = &DefaultBlock();
    agt_internal::ResetHostComStateForTesting();
  }

  // Messages logged at `severity` that contain `text`.
  std::vector<std::wstring> Logged(int severity, std::wstring_view text) {
    std::vector<std::wstring> found;
    for (const auto& record : log_->Find(text)) {
      if (record.severity == severity) found.push_back(record.message);
    }
    return found;
  }

  platform::registry::ScopedHive hive_;
  ScopedMemoryLogSink log_;

 private:
  long liveObjects_ = 0;
  long liveBstrs_ = 0;
  int comInits_ = 0;
};

}  // namespace agt_test
