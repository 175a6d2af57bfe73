// Shared by the tests of the schedule's registry form: a fixture with a
// private hive, a known pass phrase, a log sink and a leak check, and helpers
// to compare records and read a task key.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostcontracts/logging.h"
#include "hostsharedsource/HssVA/agtschedconvert.h"
#include "hostsharedsource/HssVA/cfg_ball_imp.h"
#include "hostsharedsource/HssVA/schedule_info_fields.h"
#include "platform/registry_hive.h"
#include "platform/registry_test_util.h"
#include "platform/settings.h"
#include "platform/test_support.h"

namespace agtsched::test {

using platform::registry::testing::Key;

inline std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += (c > 0 && c < 0x80) ? static_cast<char>(c) : '?';
  return out;
}

inline std::wstring TaskPath(const std::wstring& taskId) {
  return std::wstring(kAgtTasksRegistryKey) + L"\\" + taskId;
}

// Names of the fields in which two records differ, texts compared up to
// their terminator; empty when they are the same schedule.
inline std::string DifferingFields(ScheduleInfo a, ScheduleInfo b) {
  std::string fields;
  for (const ScheduleInfoFieldDesc& desc : kScheduleInfoFields) {
    bool same = true;
    if (bool* x = ScheduleInfoBoolean(a, desc.id)) {
      same = *x == *ScheduleInfoBoolean(b, desc.id);
    } else if (int32_t* x = ScheduleInfoInteger(a, desc.id)) {
      same = *x == *ScheduleInfoInteger(b, desc.id);
    } else {
      same = std::wcsncmp(ScheduleInfoText(a, desc.id), ScheduleInfoText(b, desc.id),
                          desc.length) == 0;
    }
    if (!same) fields += Narrow(desc.name) + " ";
  }
  return fields;
}

template <size_t N>
void CopyText(wchar_t (&field)[N], const wchar_t* text) {
  std::wcsncpy(field, text, N - 1);
  field[N - 1] = L'\0';
}

// One stored value: type and bytes.
struct StoredValue {
  DWORD type = 0;
  std::vector<BYTE> data;
  bool operator==(const StoredValue&) const = default;
};
using StoredValues = std::map<std::wstring, StoredValue>;

// Every value of a key in the order the registry lists them, or an empty
// list when the key does not exist.
inline std::vector<std::wstring> ValueNamesOf(const std::wstring& path) {
  Key key;
  if (platform::registry::testing::Open(path.c_str(), KEY_READ, &key) != ERROR_SUCCESS) return {};
  return platform::registry::testing::ValueNames(key.get());
}

inline StoredValues ValuesOf(const std::wstring& path) {
  StoredValues values;
  Key key;
  if (platform::registry::testing::Open(path.c_str(), KEY_READ, &key) != ERROR_SUCCESS) {
    return values;
  }
  for (const std::wstring& name : platform::registry::testing::ValueNames(key.get())) {
    StoredValue& value = values[name];
    platform::registry::testing::Query(key.get(), name.c_str(), &value.type, &value.data);
  }
  return values;
}

inline bool KeyExists(const std::wstring& path) {
  Key key;
  return platform::registry::testing::Open(path.c_str(), KEY_READ, &key) == ERROR_SUCCESS;
}

inline std::wstring StringValue(const std::wstring& path, const wchar_t* name) {
  Key key;
  if (platform::registry::testing::Open(path.c_str(), KEY_READ, &key) != ERROR_SUCCESS) return {};
  return platform::registry::testing::QueryString(key.get(), name);
}

class AgtSchedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hive_->status(), ERROR_SUCCESS);
    ASSERT_EQ(CfgBallImp::LiveCount(), 0);
    platform::Settings settings(dir_.path());
    settings.Set("passphrase", "Test8chr");
    platform::SetCurrentSettings(settings);
  }
  void TearDown() override {
    platform::SetCurrentSettings(savedSettings_);
    EXPECT_EQ(CfgBallImp::LiveCount(), 0) << "a ball was leaked";
    EXPECT_EQ(CfgBallImp::Iterator::LiveCount(), 0) << "an iterator was leaked";
  }

  // Lines logged with the conversion's tag.
  std::vector<logging::LogRecord> TmpLines() const {
    std::vector<logging::LogRecord> lines;
    for (const logging::LogRecord& record : log_.sink().Records()) {
      if (record.tag == L"TmpLogger") lines.push_back(record);
    }
    return lines;
  }

  // Creates the task key with the given values set in order.
  static void MakeKey(const std::wstring& taskId,
                      const std::vector<std::pair<std::wstring, std::wstring>>& texts) {
    Key key;
    ASSERT_EQ(platform::registry::testing::Create(TaskPath(taskId).c_str(), &key), ERROR_SUCCESS);
    for (const auto& [name, text] : texts) {
      ASSERT_EQ(platform::registry::testing::SetString(key.get(), name.c_str(), text),
                ERROR_SUCCESS);
    }
  }

  platform::Settings savedSettings_ = platform::CurrentSettings();
  platform::ScopedEnv noEnvPhrase_{"TSCHED_PASSPHRASE", nullptr};
  platform::TempDir dir_;
  std::unique_ptr<platform::registry::ScopedHive> hive_ =
      std::make_unique<platform::registry::ScopedHive>();
  mutable ScopedMemoryLogSink log_;
};

}  // namespace agtsched::test
