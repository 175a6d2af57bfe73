// The host's client side of the agent scheduler: it reaches the server
// through the COM runtime exactly as the business object does, registering
// the class first as the agent's installer would.
//
// All functions run on the calling thread, which must have set COM up
// (AgentSession does).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/agt_scheduler_interfaces.h"
#include "agent/agt_server_registration.h"
#include "agent/agt_task_record.h"
#include "agent/agt_task_store.h"
#include "platform/com_object.h"

namespace tsched {

// Registers the server over the task file, sets COM up on this thread and
// creates the scheduler. ok() is false when any step failed; result() says
// which result (CO_E_SERVER_EXEC_FAILURE: the agent service is stopped).
class AgentSession {
 public:
  explicit AgentSession(const std::filesystem::path& storePath);
  ~AgentSession();
  AgentSession(const AgentSession&) = delete;
  AgentSession& operator=(const AgentSession&) = delete;

  bool ok() const { return static_cast<bool>(scheduler_); }
  HRESULT result() const { return result_; }
  IAgtScheduler* scheduler() const { return scheduler_.get(); }
  // The server's registration, for tests that inject its faults; null when
  // registering failed.
  agent::AgentSchedulerRegistration* registration() const { return registration_.get(); }

 private:
  std::unique_ptr<agent::AgentSchedulerRegistration> registration_;
  bool comInitialised_ = false;
  platform::ComPtr<IAgtScheduler> scheduler_;
  HRESULT result_ = S_OK;
};

// Every name of the agent's tasks, in the agent's order.
HRESULT ListAgentTaskNames(IAgtScheduler* scheduler, std::vector<std::wstring>* names);

// Reads what the interfaces give of a task (every value but the settings
// and the password) and its three status values. On failure *out is
// unspecified.
HRESULT ReadAgentTask(IAgtScheduler* scheduler, const std::wstring& name,
                      agent::AgtTaskRecord* out);

// Writes a task as given: opens and saves it when it exists, else creates
// and adds it (an empty name gets a fresh one, handed back in *storedName);
// when another process adds the same name meanwhile, the task it added is
// opened and saved instead. The task's settings then replace the stored
// ones in `store` (the task file the scheduler runs on), so a setting left
// out is dropped; the interfaces can only set settings one by one, each
// after a search of those set before. The run-as account is set only when
// setRunAs; with a null password an existing task's account is left as it
// is when its user and domain stay the same (so a task shown and put back
// keeps its password), and set without a password otherwise. The status
// values are the agent's and are not written.
HRESULT WriteAgentTask(IAgtScheduler* scheduler, agent::AgtTaskStore* store,
                       const agent::AgtTaskRecord& task, bool setRunAs,
                       const std::wstring* password, std::wstring* storedName);

}  // namespace tsched
