// ObjectHost: tsched as a framework host of the business object. It loads
// libtaskschedulerbl.so through the module stand-in, sets up what the
// framework provides (allocator, BLGetConfig answer, agent scheduler class,
// the "CisbMs" export, the LPC decrypt service, logging, notification
// subscription), holds the state folder's host lock and starts the object;
// its destructor stops and releases the object, also after SIGINT/SIGTERM.
//
// Every command that reaches the business object opens one ObjectHost and
// makes its calls through `object()`, passing `errors()` as the error
// collector; what the object reported and published is then printed by
// PrintOutcome (people's text, or the --json envelope).
//
// Interruption: while an ObjectHost lives, SIGINT and SIGTERM are taken by a
// thread of its own. It waits for the object call in progress (every call
// through object() holds a gate), stops and releases the object and ends the
// process with 130 or 143; a second signal while the call runs ends it at
// once. The module is never unloaded.
//
// Resident mode (`tsched serve`): OpenResident makes the one long-lived host
// of the process. While it lives, Open returns a view of it for each
// command: fresh errors() and notifications(), the same object(), no lock,
// no start or stop, no signal thread. Destroying a view leaves the object
// running.
//
// Threads: one ObjectHost (or resident host) per process; its views are
// used one at a time, each from one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host_context.h"
#include "hostcontracts/bl_errors.h"
#include "hostcontracts/bl_framework.h"
#include "hostcontracts/vm_variant.h"
#include "hostcontracts/vmv_helper.h"

namespace tsched {

// A notification published by the object during the command.
struct PublishedNotification {
  std::string name;       // the message's tag, e.g. "Config.Refresh"
  nlohmann::json fields;  // field name -> value (string, integer)
};

class ObjectHost {
 public:
  // kReadOnly: for commands that only read (get, contract, allowed): a state
  // folder that was never installed is not made but refused (exit 2,
  // pointing to `tsched install`). A folder this process may not write (its
  // mode, a read-only mount) is read as it is: the stores are opened
  // read-only, the host lock taken on the existing lock file (none when
  // there is none). kReadWrite refuses such a folder ("the state folder DIR is
  // read-only", exit 2) before anything is done.
  enum class Access { kReadWrite, kReadOnly };
  // Whether PrintOutcome hides run-as passwords in the result (always, but
  // for the answer of DecryptPassword).
  enum class Secrets { kMask, kReveal };

  // Installs a state folder that was never installed, loads the settings
  // (context.LoadSettings), takes the host lock (waiting a short while for
  // another host, then failing with the holder's process id), loads the
  // module and starts the object. On failure prints the reason to standard
  // error, sets context.exitCode (2: settings, state folder, lock or module;
  // 1: the object refused to start) and returns null.
  static std::unique_ptr<ObjectHost> Open(HostContext& context);
  static std::unique_ptr<ObjectHost> Open(HostContext& context, Access access);

  // As Open, for the service: takes no signals (the service does) and makes
  // Open return views of this host until it is destroyed. Fails (exit code
  // 2) when a resident host lives already. `context` must outlive the host.
  static std::unique_ptr<ObjectHost> OpenResident(HostContext& context);

  // Called with every notification the object publishes from now on, on
  // the publishing thread, whichever command (or none) made the call; must
  // not block. Null removes it. Resident host only.
  void SetNotificationListener(std::function<void(const PublishedNotification&)> listener);

  // Stops (UninitInstance) and releases the object, then drops the lock;
  // a view only lets go of the object.
  ~ObjectHost();
  ObjectHost(const ObjectHost&) = delete;
  ObjectHost& operator=(const ObjectHost&) = delete;

  blframework::BlObject& object();
  // The collector to pass to every Ex call and what the commands' own
  // checks add to.
  blframework::BLErrorList& errors();
  // The notifications published since Open, in order (for a view: those
  // of the calls made on its thread).
  const std::vector<PublishedNotification>& notifications() const;

  // When the command was given --user-type N: asks the object's
  // IsActionAllowedForUserType for `action` (a method, action or framework
  // call name). A refusal prints "tsched: user type N may not call ACTION"
  // to standard error, sets exit code 1 and returns false. Without
  // --user-type: true.
  bool Allowed(const std::wstring& action);

  // Tells the object that the agent has started, as the LPC layer does when
  // the agent service comes up: the object replays the assignments that
  // missed a stopped agent. For `tsched agent start`. True when the object
  // had registered for it.
  bool NotifyAgentStarted();

  // For commands that change the agent's tasks without the object (agent
  // put, agent remove): when the service hosts the object, its stop then
  // leaves no clean-stop record, so the next start compares the stores.
  static void AgentChangedBesideTheObject();

  // Prints the outcome of the command and sets context.exitCode: with
  // --json the envelope {"result", "errors", "notifications"} on standard
  // output; otherwise `humanText` on standard output when there was no
  // error. Each reported error also goes to standard error as
  // "tsched: 0xC013002A Failed to create task", followed by the cause when
  // a store's file failed since the command began (": no space left on
  // device (/state/registry.db)"); any error makes the exit code 1.
  // `result` may be null.
  void PrintOutcome(const VmVariant* result, const std::string& humanText);
  void PrintOutcome(const VmVariant* result, const std::string& humanText, Secrets secrets);

  // A copy of `node` in which every node named SCHEDULER_RUNASPASSWORD or
  // SCHEDULER_RUNAS_PASSWORD (in any letter case) that holds a password
  // holds "********" instead (an empty one stays empty); null for null.
  // Commands render their people's text (XML, tables) from this copy.
  static VmVariantHelper::AutoPtr<VmVariant> WithoutPasswords(const VmVariant* node);

 private:
  ObjectHost();
  struct State;
  struct Command;
  State& state() const { return owned_ ? *owned_ : *shared_; }

  std::unique_ptr<State> owned_;  // a host of its own
  State* shared_ = nullptr;       // a view: the resident host's state
  std::unique_ptr<Command> command_;
  static std::atomic<State*> resident_;
};

}  // namespace tsched
