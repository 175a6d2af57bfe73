// Which task of the business object each agent task belongs to.
//
// Assigning a task makes an agent task whose name people never chose: the
// external id for a product's assignment, a GUID for the common module's.
// The registry records the tie: under SOFTWARE\...\Tasks each task key holds
// the task's name ("szTaskName") and its assignments ("AssignedTasks",
// "key:softwareId:callerId;..." where each key with a software id names an
// agent task), and the root's values tie a common-module GUID to the
// caller's external id. TaskOwners reads that once and answers both ways, so
// a command shows and takes the name a person gave the task.
//
// Only reads: the hive is never created or written here.
//
// Thread-safety: a TaskOwners is a value; reading one from several threads
// is safe. TaskOwnersCache serialises its own use.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsched {

class TaskOwners {
 public:
  // Reads the records from the process's current hive (the hosted object's
  // own when one is hosted). A hive without task records gives no owners.
  // False with the reason in *error when the hive cannot be read.
  static bool Read(TaskOwners* out, std::string* error);
  // For a command that hosts no object: opens the hive file read-only as the
  // process's hive, then reads it. A missing file gives no owners.
  static bool ReadHiveFile(const std::filesystem::path& hive, TaskOwners* out, std::string* error);

  // One task key's records, as the registry holds them; later tasks win
  // over earlier ones that claim the same agent task, as the object's own
  // lookup does.
  void AddTask(const std::wstring& taskName, std::wstring_view assignedTasks);
  // One value of the root: a common-module agent task's GUID and the
  // external id it stands for.
  void AddAlias(const std::wstring& agentTask, const std::wstring& externalId);

  // The name of the task that claims the agent task (any letter case);
  // nullopt when none does.
  std::optional<std::wstring> OwnerOf(std::wstring_view agentTask) const;
  // What people see for an agent task: its owner's name, else its own.
  std::wstring ShownName(const std::wstring& agentTask) const;
  // The agent tasks the task claims (its name in any letter case), in the
  // order of its assignments; empty when it has none.
  std::vector<std::wstring> AgentTasksOf(std::wstring_view taskName) const;
  // The agent task that an assignment's external id names (the id itself
  // for a product, the GUID recorded for it for the common module);
  // nullopt when no task is assigned the id.
  std::optional<std::wstring> AgentTaskOfExternalId(std::wstring_view externalId) const;

 private:
  struct Claim {
    std::wstring agentTask;  // as recorded
    std::wstring owner;
  };
  std::map<std::wstring, Claim> byAgentTask_;                 // by folded agent task name
  std::map<std::wstring, std::vector<std::wstring>> byTask_;  // by folded task name
  std::map<std::wstring, std::wstring> aliasOfExternalId_;    // folded external id -> GUID
};

// The owners as of the hive's last commit, for a long-running process: read
// again only when the hive file changed since the last read, so a run start
// costs a look at the file's header, not a read of every task.
class TaskOwnersCache {
 public:
  // `hive`: the file of the process's current hive.
  explicit TaskOwnersCache(std::filesystem::path hive) : hive_(std::move(hive)) {}
  // The owners as of now; null with the reason in *error when the hive
  // cannot be read.
  std::shared_ptr<const TaskOwners> Get(std::string* error);

 private:
  const std::filesystem::path hive_;
  std::mutex mutex_;
  std::optional<std::string> stamp_;  // of the hive file when owners_ was read
  std::shared_ptr<const TaskOwners> owners_;
};

// The owners from the process's current hive, which is the file of the
// settings' "hive" (the hosted object's): one cache for the process, so the
// service's commands and engine read the records again only after a change.
std::shared_ptr<const TaskOwners> CurrentTaskOwners(std::string* error);

// The owners as a command outside the object reads them: in the service,
// through its hive and the cache above (never a second hive in its place);
// elsewhere read-only from the settings' hive file, creating nothing. Null
// with *error when the hive cannot be read.
std::shared_ptr<const TaskOwners> OwnersForCommand(std::string* error);

}  // namespace tsched
