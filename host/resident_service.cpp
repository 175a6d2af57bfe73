/*
 * Keeps the service's engine in one atomic pointer, which is null until SetResidentEngine stores
 * one.
 */
#include "host/resident_service.h"

#include <atomic>

namespace tsched {
namespace {
std::atomic<agent::AgtEngine*> residentEngine{nullptr};
}  // namespace

agent::AgtEngine* ResidentEngine() { return residentEngine.load(); }
void SetResidentEngine(agent::AgtEngine* engine) { residentEngine.store(engine); }

}  // namespace tsched
