/*
 * Tests BLGetConfig against host settings pointed at a temporary state folder, and against nested
 * test overrides. The fixture swaps the current settings in SetUp and restores them in TearDown.
 * TearDown also compares the variant live count with its earlier value, so every reply must have
 * been freed. Requests are built with the builder classes and owned by AutoPtr, and replies are
 * read through VmvView.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "hostcontracts/bl_config.h"
#include "hostcontracts/bl_memory.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"
#include "platform/settings.h"
#include "platform/test_support.h"

namespace {

using blframework::testing::ScopedConfigOverride;
using VmVariantHelper::AutoPtr;

// Points the host's settings at a private state folder and puts the old
// settings back afterwards.
class BLGetConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::CurrentSettings();
    platform::Settings settings(state_.path());
    // The data folder's name holds a non-ASCII letter, stored in the settings as UTF-8 bytes.
    settings.Set("data_dir", (state_.path() / "data-Ä").string());
    platform::SetCurrentSettings(settings);
    liveBefore_ = VmVariantHelper::LiveCount();
  }
  void TearDown() override {
    platform::SetCurrentSettings(saved_);
    EXPECT_EQ(VmVariantHelper::LiveCount(), liveBefore_) << "every reply is freed";
  }

  static AutoPtr<VmVariant> Request(const VmvBase& node) {
    return AutoPtr<VmVariant>(node.BuildNewVmVariant());
  }

  platform::ScopedEnv noDataEnv_{"TSCHED_DATA_DIR", nullptr};
  platform::ScopedEnv noInstallEnv_{"TSCHED_INSTALL_DIR", nullptr};
  platform::TempDir state_;
  platform::Settings saved_;
  std::size_t liveBefore_ = 0;
};

TEST_F(BLGetConfigTest, AnswersTheFoldersOfTheHostSettings) {
  auto request = Request(VmvString(L"BOName", L"SCHEDULER"));
  VmVariant* reply = nullptr;
  ASSERT_EQ(BLGetConfig(request.get(), &reply), 0);
  VmvView view(reply);
  EXPECT_EQ(view.Type(), VMV_LIST);
  ASSERT_EQ(view.Count(), 2u);
  EXPECT_STREQ(view[0].Name(), L"DataDir");
  EXPECT_STREQ(view[1].Name(), L"InstallDir");
  // The data folder holds a non-ASCII letter: it arrives decoded, not as
  // UTF-8 bytes.
  const std::wstring root = state_.path().wstring();
  EXPECT_EQ(std::wstring(view[L"DataDir"].String()), root + L"/data-\u00C4");
  EXPECT_EQ(std::wstring(view[L"InstallDir"].String()), root + L"/install");
  EXPECT_TRUE(BLFree(reply));

  // Bytes that are not UTF-8 still give a folder, with a replacement mark.
  platform::Settings broken(state_.path());
  // Traced through WidenUtf8: FF starts no sequence, and C3 is followed by '(', which is not a
  // continuation byte. E2 needs two more bytes but only one remains, and the lone 82 starts no
  // sequence. Each of these gives one U+FFFD, and '(' is kept.
  broken.Set("data_dir", "/d/\xff\xc3(\xe2\x82");
  platform::SetCurrentSettings(broken);
  AutoPtr<VmVariant> other;
  ASSERT_EQ(BLGetConfig(request.get(), other.out()), 0);
  EXPECT_STREQ(VmvView(other.get())[L"DataDir"].String(), L"/d/\uFFFD\uFFFD(\uFFFD\uFFFD");
}

TEST_F(BLGetConfigTest, RefusesBadRequestsAndClearsTheReply) {
  auto intNode = Request(VmvInt(L"BOName", 1));
  auto otherName = Request(VmvString(L"Name", L"SCHEDULER"));
  auto list = Request(VmvList(L"BOName", VmvString(L"BOName", L"SCHEDULER")));
  auto good = Request(VmvString(L"BOName", L"SCHEDULER"));
  // Names are compared exactly, so a lower-case name is refused.
  auto lowerCase = Request(VmvString(L"boname", L"SCHEDULER"));
  struct Case {
    const char* name;
    const VmVariant* request;
    bool passReply;
  };
  const Case cases[] = {
      {"null request", nullptr, true},
      {"null reply", good.get(), false},
      {"integer node", intNode.get(), true},
      {"string with another name", otherName.get(), true},
      {"name in another case", lowerCase.get(), true},
      {"list", list.get(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // reply starts non-null, pointing at a sentinel, so the check below shows that BLGetConfig
    // wrote null rather than leaving the pointer alone.
    VmVariant sentinel{};
    VmVariant* reply = &sentinel;
    EXPECT_EQ(BLGetConfig(c.request, c.passReply ? &reply : nullptr),
              blframework::kBLConfigInvalidRequest);
    if (c.passReply) {
      EXPECT_EQ(reply, nullptr);
    }
  }
}

TEST_F(BLGetConfigTest, AnyBusinessObjectNameIsAnswered) {
  // The empty name is answered as well, because only the request node's name and type are checked,
  // not its value.
  for (const wchar_t* name : {L"SCHEDULER", L"OTHER", L""}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    auto request = Request(VmvString(L"BOName", name));
    AutoPtr<VmVariant> reply;
    EXPECT_EQ(BLGetConfig(request.get(), reply.out()), 0);
    EXPECT_EQ(VmvView(reply.get()).Count(), 2u);
  }
}

TEST_F(BLGetConfigTest, TestsChooseTheAnswerOrAFailure) {
  auto request = Request(VmvString(L"BOName", L"SCHEDULER"));
  {
    ScopedConfigOverride folders(L"/chosen/data", L"");
    AutoPtr<VmVariant> reply;
    ASSERT_EQ(BLGetConfig(request.get(), reply.out()), 0);
    EXPECT_STREQ(VmvView(reply.get())[L"DataDir"].String(), L"/chosen/data");
    EXPECT_STREQ(VmvView(reply.get())[L"InstallDir"].String(), L"");
    {
      // Nested inside folders, this override is now the newest, so it decides the next calls.
      ScopedConfigOverride failing(1234);
      VmVariant* failed = nullptr;
      EXPECT_EQ(BLGetConfig(request.get(), &failed), 1234);
      EXPECT_EQ(failed, nullptr);
      EXPECT_EQ(BLGetConfig(nullptr, &failed), blframework::kBLConfigInvalidRequest)
          << "a bad request is refused before the chosen failure";
      // Both calls count, the refused one included.
      EXPECT_EQ(failing.calls(), 2u);
    }
    // The outer override is back.
    EXPECT_EQ(BLGetConfig(request.get(), reply.out()), 0);
    EXPECT_STREQ(VmvView(reply.get())[L"DataDir"].String(), L"/chosen/data");
    // The outer override counted the call before the inner one and the call after it, but none of
    // the inner one's calls.
    EXPECT_EQ(folders.calls(), 2u);
  }
  AutoPtr<VmVariant> reply;
  ASSERT_EQ(BLGetConfig(request.get(), reply.out()), 0);
  // With every override gone, the settings answer again, InstallDir included.
  EXPECT_EQ(std::wstring(VmvView(reply.get())[L"InstallDir"].String()),
            state_.path().wstring() + L"/install")
      << "the settings answer again";
}

}  // namespace
