#include "agent/agt_engine.h"

// Placeholder until the engine lands: compiles and refuses.
namespace agent {

class AgtEngine::Impl {};

bool ParseHandlerTable(const std::string& json, AgtHandlerTable* out, std::string* error) {
  out->clear();
  if (json.empty()) return true;
  *error = "not yet";
  return false;
}

std::unique_ptr<AgtEngine> AgtEngine::Create(AgtEngineOptions, std::string* error) {
  *error = "the engine is not built yet";
  return nullptr;
}
AgtEngine::AgtEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AgtEngine::~AgtEngine() = default;
bool AgtEngine::Start(std::string* error) {
  *error = "not yet";
  return false;
}
void AgtEngine::Stop() {}
HRESULT AgtEngine::RunNow(const std::wstring&, std::string*) { return E_NOTIMPL; }
void AgtEngine::SetHandlers(AgtHandlerTable) {}
void AgtEngine::NotifyAgentStarted() {}
std::optional<SysSeconds> AgtEngine::Step(SysSeconds) { return std::nullopt; }

}  // namespace agent
