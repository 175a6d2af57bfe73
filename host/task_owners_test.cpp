/*
 * Writes the business object's task records into a registry hive and checks that TaskOwners reads
 * them both ways, from agent task to owning task and back. It also checks that assignment text is
 * split as the object splits it and that a later claim takes an agent task over. A last test
 * checks that TaskOwnersCache reads again after its hive file is written.
 */
#include "host/task_owners.h"

#include <gtest/gtest.h>

#include <string>

#include "hostsharedsource/HssVA/agtschedconvert.h"
#include "platform/registry.h"
#include "platform/registry_hive.h"
#include "platform/test_support.h"

namespace tsched {
namespace {

// Writes the records the business object keeps for its tasks.
void SetText(const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  HKEY key = nullptr;
  // Creates the path when it is missing, so a task's subkey needs no earlier step; an ASSERT here
  // ends only this helper.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void StoreTask(const std::wstring& id, const std::wstring& name, const std::wstring& assigned) {
  // One subkey per task under the tasks root; Read keeps only subkeys with a non-empty szTaskName
  // and an AssignedTasks value.
  const std::wstring path = std::wstring(kAgtTasksRegistryKey) + L"\\" + id;
  SetText(path, L"szTaskName", name);
  SetText(path, L"AssignedTasks", assigned);
}

void StoreAlias(const std::wstring& guid, const std::wstring& externalId) {
  // A root value whose name is the GUID and whose text is the external id; Read hands each one to
  // AddAlias.
  SetText(kAgtTasksRegistryKey, guid.c_str(), externalId);
}

constexpr wchar_t kGuid[] = L"{aa0db8b3-0000-4000-8000-000000000001}";

TEST(TaskOwnersTest, ReadsBothWaysFromTheObjectsRecords) {
  platform::registry::ScopedHive hive;
  // A common-module assignment (a GUID with its alias), a product's (named
  // by the external id), and a task assigned to nothing.
  StoreTask(L"{11111111-0000-4000-8000-000000000001}", L"Demo",
            std::wstring(kGuid) + L":HOST_CO_2200:BO_DEMO;TP-SCAN:HOST_TP_2200:");
  // Ties the GUID to CO-DEMO, so AgentTaskOfExternalId can get from the id to the GUID.
  StoreAlias(kGuid, L"CO-DEMO");
  StoreTask(L"{11111111-0000-4000-8000-000000000002}", L"Idle", L"");

  TaskOwners owners;
  std::string error;
  ASSERT_TRUE(TaskOwners::Read(&owners, &error)) << error;
  EXPECT_EQ(owners.OwnerOf(kGuid), L"Demo");
  EXPECT_EQ(owners.OwnerOf(L"{AA0DB8B3-0000-4000-8000-000000000001}"), L"Demo");  // any case
  EXPECT_EQ(owners.OwnerOf(L"tp-scan"), L"Demo");
  EXPECT_EQ(owners.OwnerOf(L"Nightly"), std::nullopt);
  EXPECT_EQ(owners.ShownName(L"Nightly"), L"Nightly");
  EXPECT_EQ(owners.ShownName(kGuid), L"Demo");
  // Both entries carry a software id, so both are agent tasks, in the order the text lists them.
  EXPECT_EQ(owners.AgentTasksOf(L"demo"), (std::vector<std::wstring>{kGuid, L"TP-SCAN"}));
  EXPECT_TRUE(owners.AgentTasksOf(L"Idle").empty());
  EXPECT_TRUE(owners.AgentTasksOf(L"Nobody").empty());
  // co-demo folds to the alias's key, and Demo still claims that GUID, so the GUID comes back as
  // recorded.
  EXPECT_EQ(owners.AgentTaskOfExternalId(L"co-demo"), kGuid);
  EXPECT_EQ(owners.AgentTaskOfExternalId(L"TP-SCAN"), L"TP-SCAN");
  EXPECT_EQ(owners.AgentTaskOfExternalId(L"CO-OTHER"), std::nullopt);
}

TEST(TaskOwnersTest, AHiveWithoutTasksHasNoOwners) {
  platform::registry::ScopedHive hive;
  TaskOwners owners;
  std::string error;
  ASSERT_TRUE(TaskOwners::Read(&owners, &error)) << error;
  EXPECT_EQ(owners.OwnerOf(kGuid), std::nullopt);

  platform::TempDir dir;
  // ReadHiveFile returns at once on a missing file, so it succeeds with no owners, and the next
  // line can check that nothing was created.
  ASSERT_TRUE(TaskOwners::ReadHiveFile(dir.path() / "registry.db", &owners, &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "registry.db")) << "a read made the hive";
}

TEST(TaskOwnersTest, AssignmentTextIsReadAsTheObjectReadsIt) {
  struct Case {
    const wchar_t* text;
    std::vector<std::wstring> agentTasks;
  };
  // In the third text the empty entry is skipped, and B's remainder still holds non-empty pieces.
  // In the fourth, "A" has no colon, "B:" has nothing after it, and ":HOST_TP_2200" has an empty
  // key. In the fifth, "a" folds like "A", so it removes "A" from T's list.
  const Case cases[] = {
      {L"", {}},
      {L"A:HOST_TP_2200:", {L"A"}},
      {L"A:HOST_TP_2200;;B::HOST_CO_2200:C1:C2", {L"A", L"B"}},  // empty entries, empty pieces
      {L"A;B:;:HOST_TP_2200", {}},  // no software id, or no key: no agent task
      {L"A:S;a:T", {L"a"}},         // one key in two spellings: one agent task
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + wcslen(c.text)));
    TaskOwners owners;
    owners.AddTask(L"T", c.text);
    EXPECT_EQ(owners.AgentTasksOf(L"T"), c.agentTasks);
  }
}

TEST(TaskOwnersTest, ALaterTaskTakesAClaimedAgentTaskOver) {
  // As the object's lookup answers: the last task in store order wins.
  TaskOwners owners;
  owners.AddTask(L"First", L"X:HOST_TP_2200:;Y:HOST_TP_2200:");
  owners.AddTask(L"Second", L"x:HOST_TP_2200:");
  EXPECT_EQ(owners.OwnerOf(L"X"), L"Second");
  // X and x fold alike, so Second's claim drops X from First's list and leaves Y.
  EXPECT_EQ(owners.AgentTasksOf(L"First"), std::vector<std::wstring>{L"Y"});
  EXPECT_EQ(owners.AgentTasksOf(L"Second"), std::vector<std::wstring>{L"x"});
}

TEST(TaskOwnersCacheTest, SeesAnAssignmentCommittedAfterItsLastRead) {
  platform::TempDir dir;
  const std::filesystem::path path = dir.path() / "registry.db";
  platform::registry::ScopedHive hive(path);
  ASSERT_EQ(hive.status(), ERROR_SUCCESS);
  StoreTask(L"{11111111-0000-4000-8000-000000000001}", L"Demo", L"");

  // The cache watches the file this ScopedHive has open, so each write changes the stamp it
  // compares.
  TaskOwnersCache cache(path);
  const auto ownerOf = [&cache](const std::wstring& agentTask) {
    std::string error;
    const std::shared_ptr<const TaskOwners> owners = cache.Get(&error);
    EXPECT_TRUE(owners) << error;
    return owners ? owners->OwnerOf(agentTask) : std::nullopt;
  };
  // Demo has no assignments yet, so this read finds no owner and records the file's stamp.
  EXPECT_EQ(ownerOf(kGuid), std::nullopt);
  StoreTask(L"{11111111-0000-4000-8000-000000000001}", L"Demo",
            std::wstring(kGuid) + L":HOST_CO_2200:BO_DEMO");
  // The write changed the file, so the stamp differs and Get reads the records again.
  EXPECT_EQ(ownerOf(kGuid), L"Demo");
  // A task made anew under another name takes the agent task.
  StoreTask(L"{11111111-0000-4000-8000-000000000001}", L"Demo", L"");
  StoreTask(L"{11111111-0000-4000-8000-000000000002}", L"Renamed",
            std::wstring(kGuid) + L":HOST_CO_2200:BO_DEMO");
  // Demo's emptied text frees the GUID and Renamed's claims it; the fresh read reports the new
  // owner.
  EXPECT_EQ(ownerOf(kGuid), L"Renamed");
}

}  // namespace
}  // namespace tsched
