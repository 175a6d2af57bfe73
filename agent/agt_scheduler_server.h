// The agent scheduler server: the object behind CLSID_VaComServer, which
// answers IAgtScheduler over the agent's task file.
//
// Each object keeps the tasks that its client created and has not yet added
// (CreateTask ... AddTask, or FreeTask to drop them); everything else lives
// in the task file, shared by every object and process that uses it. Names
// are compared without regard to letter case.
//
// OpenTask and DeleteTask take a software id: an empty one acts for any
// software; any other must equal the task's owning software (ignoring
// letter case), or the call is refused with kAgtAccessDenied, so one product
// cannot change or remove another's tasks.
//
// Objects may be called from any thread.
#pragma once

#include <memory>

#include "agent/agt_server_context.h"

namespace agent {

// Makes a server object over `context` and puts its interface `iid` in
// *object (null on failure). While the agent service is stopped (as the task
// file says), while the context is unreachable, or when the task file cannot
// be opened, fails with CO_E_SERVER_EXEC_FAILURE: the client sees an agent
// that does not run. E_NOINTERFACE for an interface it does not have.
HRESULT CreateAgtSchedulerServer(const std::shared_ptr<AgtServerContext>& context, REFIID iid,
                                 void** object);

}  // namespace agent
