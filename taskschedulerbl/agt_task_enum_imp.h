// The bridge's wrapper around the agent's task enumerator, for one listing.
//
// It holds the agent's IAgtTaskEnum (or nothing) and the last recorded agent
// result. Its last Release closes the enumerator and releases it. Used on the
// bridge's thread only.
#pragma once

#include "agent/agt_scheduler_interfaces.h"
#include "taskschedulerbl/agt_ref.h"

class AgtTaskScheduleEnumImp final : public AgtRef {
 public:
  // A new wrapper (count 1, owned by the caller); null when memory runs out.
  static AgtTaskScheduleEnumImp* Create();

  // Asks `scheduler` for an enumerator with the two filters and records the
  // result as last result. On failure the wrapper holds no enumerator.
  // REQUIRES: called once, scheduler not null.
  HRESULT Open(IAgtScheduler* scheduler, const wchar_t* creatorFilter,
               const wchar_t* softwareFilter);
  bool HasEnumerator() const { return enumerator_ != nullptr; }

  // The first and the next task name. True with *name set (the caller frees
  // it) while the agent hands out names; false, with *name null, when the
  // call fails or no name is left. Results here are not recorded.
  bool First(BSTR* name);
  bool Next(BSTR* name);

  HRESULT LastResult() const { return lastResult_; }
  void SetLastResult(HRESULT result) { lastResult_ = result; }

 private:
  AgtTaskScheduleEnumImp() = default;
  ~AgtTaskScheduleEnumImp() override;

  bool Take(HRESULT result, BSTR* name);

  HRESULT lastResult_ = S_OK;
  IAgtTaskEnum* enumerator_ = nullptr;  // owned
};
