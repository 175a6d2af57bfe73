// Registers the agent scheduler server with the COM runtime, as the agent's
// installer would: while the registration lives, CoCreateInstance of
// CLSID_VaComServer (context kAgtSchedulerClassContext or any that includes
// the local server) makes server objects over the task file given.
//
// The host and test fixtures call RegisterAgentSchedulerServer once per
// process (or per test); the business object never does, it only creates
// the class.
//
// Thread-safety: the registration may be made and destroyed on any thread;
// its members may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>

#include "agent/agt_server_context.h"
#include "platform/com_runtime.h"

namespace agent {

class AgentSchedulerRegistration {
 public:
  ~AgentSchedulerRegistration();
  AgentSchedulerRegistration(const AgentSchedulerRegistration&) = delete;
  AgentSchedulerRegistration& operator=(const AgentSchedulerRegistration&) = delete;

  // Faults that the server's objects answer with (agt_server_faults.h).
  AgtServerFaults& faults() { return context_->faults(); }
  // An unreachable server refuses to be created (CO_E_SERVER_EXEC_FAILURE)
  // and its live objects answer every call with kAgtServerGone.
  void SetUnreachable(bool unreachable) { context_->SetUnreachable(unreachable); }
  const std::filesystem::path& storePath() const { return context_->storePath(); }

 private:
  friend HRESULT RegisterAgentSchedulerServer(const std::filesystem::path&,
                                              std::unique_ptr<AgentSchedulerRegistration>*);
  explicit AgentSchedulerRegistration(std::shared_ptr<AgtServerContext> context);

  std::shared_ptr<AgtServerContext> context_;
  platform::ComPtr<platform::FunctionClassFactory> factory_;
  std::unique_ptr<platform::ScopedComClass> registration_;
};

// Registers the server over the task file at storePath (opened when the
// first object is made). On S_OK *out holds the registration, which
// unregisters the class when it dies (objects made before live on); on
// failure *out is empty (E_INVALIDARG for an empty path, E_OUTOFMEMORY, or
// the runtime's result).
HRESULT RegisterAgentSchedulerServer(const std::filesystem::path& storePath,
                                     std::unique_ptr<AgentSchedulerRegistration>* out);

}  // namespace agent
