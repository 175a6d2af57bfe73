#include "agent/agt_server_registration.h"

#include <new>

#include "agent/agt_scheduler_interfaces.h"
#include "agent/agt_scheduler_server.h"

namespace agent {

AgentSchedulerRegistration::AgentSchedulerRegistration(std::shared_ptr<AgtServerContext> context)
    : context_(std::move(context)) {}

AgentSchedulerRegistration::~AgentSchedulerRegistration() {
  // Revoke before the factory's last reference goes.
  registration_.reset();
  factory_.Reset();
}

HRESULT RegisterAgentSchedulerServer(const std::filesystem::path& storePath,
                                     std::unique_ptr<AgentSchedulerRegistration>* out) {
  out->reset();
  if (storePath.empty()) return E_INVALIDARG;
  try {
    auto context = std::make_shared<AgtServerContext>(storePath);
    std::unique_ptr<AgentSchedulerRegistration> registration(
        new AgentSchedulerRegistration(context));
    // The factory holds the context, never the registration, so that the
    // registration can die while the runtime still holds the factory.
    registration->factory_ = platform::MakeComObject<platform::FunctionClassFactory>(
        [context](REFIID iid, void** object) {
          return CreateAgtSchedulerServer(context, iid, object);
        });
    registration->registration_ = std::make_unique<platform::ScopedComClass>(
        CLSID_VaComServer, registration->factory_.get(), CLSCTX_LOCAL_SERVER);
    if (!registration->registration_->ok()) return E_FAIL;
    *out = std::move(registration);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace agent
