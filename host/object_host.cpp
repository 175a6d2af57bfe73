#include "host/object_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "agent/agt_server_registration.h"
#include "hostcontracts/bl_memory.h"
#include "hostcontracts/data_folder_installer.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/lpc_client.h"
#include "hostcontracts/messaging.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_view.h"
#include "hostsharedsource/HssVA/password_protection.h"
#include "platform/codepage.h"
#include "platform/file_lock.h"
#include "platform/module.h"
#include "platform/registry_hive.h"
#include "platform/storage_failure.h"
#include "platform/text_case.h"

#include "host/gated_object.h"
#include "host/install_paths.h"
#include "host/refusal_text.h"
#include "host/variant_json.h"

namespace tsched {
namespace {

using ReleaseFunction = void (*)();
using EntryFunction = long (*)(blframework::BlObject** object, const wchar_t** name,
                               ReleaseFunction* release);

constexpr const char* kHostLockName = "tsched.lock";
constexpr const char* kDataFileName = "TaskSchedulerBL.xml";
constexpr const char* kSchemaFileName = "TaskSchedulerBL.xsd";
constexpr std::chrono::milliseconds kDefaultLockWait(5000);
// The run-as password's key as the container and the task properties
// spell it, and as people tend to.
constexpr const wchar_t* kPasswordKeys[] = {L"SCHEDULER_RUNASPASSWORD",
                                            L"SCHEDULER_RUNAS_PASSWORD"};
constexpr const wchar_t* kMaskedPassword = L"********";

std::wstring Wide(const std::string& text) { return platform::Utf8ToWide(text); }

std::string CodeText(std::uint32_t code) { return ErrorCodeText(code); }

// How long a second host waits for the first: TSCHED_HOST_LOCK_WAIT_MS (for
// tests; not a setting), else five seconds.
std::chrono::milliseconds LockWait() {
  if (const char* text = std::getenv("TSCHED_HOST_LOCK_WAIT_MS"); text != nullptr && *text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end == '\0' && value >= 0 && value <= 600000) return std::chrono::milliseconds(value);
  }
  return kDefaultLockWait;
}

// The agent's answer to a decryption request, as the agent service gives it:
// the clear text of a password protected with the shared pass phrase.
bool RecoverForAgent(std::string_view encrypted, std::string* clear) {
  const std::wstring text = platform::Utf8ToWide(encrypted);
  std::vector<wchar_t> buffer(text.size() + 1, L'\0');
  if (!RecoverPassword(text.c_str(), buffer.data(), buffer.size())) return false;
  *clear = platform::WideToUtf8(buffer.data());
  std::fill(buffer.begin(), buffer.end(), L'\0');
  return true;
}

bool IsPasswordName(const wchar_t* name) {
  if (name == nullptr) return false;
  for (const wchar_t* key : kPasswordKeys) {
    if (platform::EqualsNoCase(name, key)) return true;
  }
  return false;
}

// An empty password is shown as empty: that none is set is no secret.
bool IsSecret(const VmVariant* node) {
  const VmvView view(node);
  return IsPasswordName(view.Name()) && (view.Type() != VMV_STRING || *view.String() != L'\0');
}

// A builder copy of `node` with every password value replaced.
VmvBase MaskedCopy(const VmVariant* node) {
  const VmvView view(node);
  VmvBase copy;
  if (IsSecret(node)) {
    copy = VmvString(L"", kMaskedPassword);
  } else {
    switch (view.Type()) {
      case VMV_BOOL:
        copy = VmvBool(L"", view.Bool());
        break;
      case VMV_INT:
        copy = VmvInt(L"", view.Int());
        break;
      case VMV_STRING:
        copy = VmvString(L"", view.String());
        break;
      case VMV_LIST: {
        VmvList list;
        for (std::size_t i = 0; i < view.Count(); ++i) list.Append(MaskedCopy(view.At(i).Node()));
        copy = std::move(list);
        break;
      }
      default:
        break;
    }
  }
  copy.SetName(view.Name());
  for (std::uint32_t i = 0; i < node->attributeCount; ++i) {
    copy.AppendAttribute(MaskedCopy(&node->attributes[i]));
  }
  return copy;
}

bool HoldsPassword(const VmVariant* node) {
  const VmvView view(node);
  if (IsSecret(node)) return true;
  for (std::uint32_t i = 0; i < node->attributeCount; ++i) {
    if (HoldsPassword(&node->attributes[i])) return true;
  }
  for (std::size_t i = 0; i < view.Count(); ++i) {
    if (HoldsPassword(view.At(i).Node())) return true;
  }
  return false;
}

}  // namespace

// What one command sees: its context, the errors of its calls and what they
// published.
struct ObjectHost::Command {
  Command(HostContext& host, bool fromAnyThread)
      : context(host), anyThread(fromAnyThread), thread(std::this_thread::get_id()) {}
  HostContext& context;
  // Storage failures recorded after this one happened during the command.
  const std::uint64_t storageSerial = platform::StorageFailureSerial();
  blframework::BLErrorList errors;
  // Collects from every thread (a host of its own), or only from the thread
  // that opened the view (the service's engine calls the object too).
  const bool anyThread;
  const std::thread::id thread;
  std::vector<PublishedNotification> notifications;  // guarded by State::notificationsMutex
};

struct ObjectHost::State {
  explicit State(HostContext& host) : context(host) {}
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Blocks SIGINT and SIGTERM for this thread and every thread started from
  // now on, and starts the thread that takes them.
  void WatchSignals();
  void Watch();
  // Stops and releases the object. REQUIRES: gate held.
  void StopObject();
  // After a signal: lets the call in progress finish, stops the object and
  // leaves with 128 + the signal. Never returns.
  [[noreturn]] void Interrupted(int signal);

  bool Prepare(bool readOnly);
  bool TakeHostLock();
  bool StartObject();

  HostContext& context;
  platform::Settings settings;
  platform::ExclusiveFileLock hostLock;
  // The state folder cannot be written: the object reads its stores
  // read-only.
  bool readOnlyFolder = false;
  std::unique_ptr<agent::AgentSchedulerRegistration> agent;
  Messaging::SubscriptionToken subscription = 0;
  bool decryptServicePlugged = false;

  // The subscriber (any thread) adds to the current command's list and
  // tells the listener.
  std::mutex notificationsMutex;
  Command* command = nullptr;                                  // guarded
  std::function<void(const PublishedNotification&)> listener;  // guarded

  // Held during every call of the object and while it is stopped.
  std::timed_mutex gate;
  HMODULE module = nullptr;
  blframework::BlObject* object = nullptr;  // guarded by gate
  ReleaseFunction release = nullptr;        // guarded by gate
  bool started = false;                     // guarded by gate
  // Set when a command changed the agent's tasks beside the object while
  // it ran: the stop then tells the object its copies may differ.
  std::atomic_bool agentChangedBeside{false};
  std::unique_ptr<GatedObject> gated;

  bool signalsBlocked = false;
  sigset_t previousMask{};
  std::thread watcher;
  std::atomic_bool stopWatching{false};
  // Wakes the watcher at once when the host ends (-1: it polls instead).
  int wakeFd = -1;
  bool terminalSaved = false;
  termios terminal{};
};

void ObjectHost::State::WatchSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &set, &previousMask) != 0) return;
  signalsBlocked = true;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &terminal) == 0) terminalSaved = true;
  wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  watcher = std::thread([this] { Watch(); });
}

void ObjectHost::State::Watch() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Waits for a signal or for the end of the host, whichever comes first:
  // a one-shot command must not wait out a poll interval before it leaves.
  const int signalFd = wakeFd >= 0 ? signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK) : -1;
  const timespec now{0, 0};
  const timespec interval{0, 50 * 1000 * 1000};
  while (!stopWatching.load()) {
    if (signalFd >= 0) {
      pollfd ready[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0 && errno != EINTR) break;
      const int signal = sigtimedwait(&set, nullptr, &now);
      if (signal > 0) Interrupted(signal);
    } else {
      const int signal = sigtimedwait(&set, nullptr, &interval);
      if (signal > 0) Interrupted(signal);
    }
  }
  if (signalFd >= 0) ::close(signalFd);
}

void ObjectHost::State::Interrupted(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The call in progress finishes first; a second signal while it runs
  // leaves at once (the host lock goes with the process).
  // (Timed by the wall clock: a steady-clock wait locks through a call that
  // ThreadSanitizer does not see, and a clock step only changes one wait.)
  while (!gate.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(100))) {
    const timespec now{0, 0};
    if (sigtimedwait(&set, nullptr, &now) > 0) {
      static const char kMessage[] =
          "tsched: interrupted again; leaving without stopping the object\n";
      [[maybe_unused]] const ssize_t written =
          ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
      _exit(128 + signal);
    }
  }
  const bool hosted = object != nullptr;
  StopObject();  // the gate stays held: no call starts after this
  if (terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &terminal);
  std::cout.flush();
  std::fflush(nullptr);
  std::cerr << (hosted ? "tsched: interrupted; the business object was stopped\n"
                       : "tsched: interrupted\n");
  std::cerr.flush();
  // The host lock goes with the process.
  _exit(128 + signal);
}

void ObjectHost::State::StopObject() {
  if (object == nullptr) return;
  if (started) {
    VmVariantHelper::AutoPtr<VmVariant> arg(
        VmvBool(L"CopiesMayDiffer", agentChangedBeside.load()).BuildNewVmVariant());
    object->UninitInstance(arg.get());
  }
  started = false;
  if (release != nullptr) release();
  object = nullptr;
  release = nullptr;
}

ObjectHost::State::~State() {
  {
    std::lock_guard<std::timed_mutex> guard(gate);
    StopObject();
  }
  gated.reset();
  if (watcher.joinable()) {
    stopWatching.store(true);
    if (wakeFd >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }
    watcher.join();
  }
  if (wakeFd >= 0) ::close(wakeFd);
  if (signalsBlocked) {
    // A signal that came while the object was being stopped still ends the
    // process as an interrupted one.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    const timespec now{0, 0};
    if (const int signal = sigtimedwait(&set, nullptr, &now); signal > 0) {
      std::cout.flush();
      std::fflush(nullptr);
      hostLock.Unlock();
      _exit(128 + signal);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  }
  if (subscription != 0) Messaging::Unsubscribe(subscription);
  if (decryptServicePlugged) EpHssLpc::SetDecryptService({});
  agent.reset();
  // The module stays loaded: what it registered with the process's services
  // must not point into unmapped code, and the process ends soon anyway.
  hostLock.Unlock();
}

bool ObjectHost::State::Prepare(bool readOnly) {
  const std::filesystem::path stateDir = settings.StateDir();
  const std::filesystem::path dataFile = settings.DataDir() / kDataFileName;
  const std::filesystem::path schemaFile = settings.InstallDir() / kSchemaFileName;
  std::error_code ec;
  if (readOnly) {
    if (!std::filesystem::is_directory(stateDir, ec) || !std::filesystem::exists(dataFile, ec)) {
      std::cerr << "tsched: no installed state folder at " << EscapeForTerminal(stateDir.string())
                << "; prepare one with 'tsched --state-dir DIR install'\n";
      return false;
    }
  } else if (!std::filesystem::exists(stateDir, ec)) {
    std::filesystem::create_directories(stateDir, ec);
    if (ec) {
      std::cerr << "tsched: cannot create " << EscapeForTerminal(stateDir.string()) << ": "
                << ec.message() << "\n";
      return false;
    }
    ::chmod(stateDir.c_str(), S_IRWXU);
  }
  // A folder this process may not write (its mode, or a read-only mount):
  // read commands read it as it is; the others are refused before anything
  // is tried.
  if (IsReadOnlyFolder(stateDir)) {
    if (!readOnly) {
      std::cerr << "tsched: the state folder " << EscapeForTerminal(stateDir.string())
                << " is read-only\n";
      return false;
    }
    readOnlyFolder = true;
  }
  if (!std::filesystem::is_regular_file(schemaFile, ec)) {
    std::cerr << "tsched: no schema at " << EscapeForTerminal(schemaFile.string())
              << " (set install_dir to the folder that holds " << kSchemaFileName << ")\n";
    return false;
  }
  return true;
}

bool ObjectHost::State::TakeHostLock() {
  const std::string path = (settings.StateDir() / kHostLockName).string();
  std::string error;
  switch (hostLock.LockWithin(path, LockWait(), &error)) {
    case platform::FileLockResult::kLocked:
      break;
    case platform::FileLockResult::kHeld: {
      const pid_t holder = platform::ExclusiveFileLock::RecordedHolder(path);
      std::cerr << "tsched: the state folder " << EscapeForTerminal(settings.StateDir().string())
                << " is in use by "
                << (holder > 0 ? "process " + std::to_string(holder) : "another process") << "\n";
      return false;
    }
    case platform::FileLockResult::kFailed:
      // A read-only folder where no host ever ran has no lock file to
      // take, and no host can write there meanwhile.
      if (struct stat info{};
          readOnlyFolder && ::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
        return true;
      }
      std::cerr << "tsched: cannot lock " << EscapeForTerminal(path) << ": " << error << "\n";
      return false;
  }
  if (!hostLock.RecordHolder(&error)) {
    // The lock holds without the note; a waiting process just cannot name us.
    TSCHED_LOG(3, L"TSCHED", "cannot record the host's process id in %s: %s", path.c_str(),
               error.c_str());
  }
  return true;
}

bool ObjectHost::State::StartObject() {
  const std::filesystem::path dataFile = settings.DataDir() / kDataFileName;
  std::wstring error;
  if (!VmVariantHelper::BOProperty::InstallDefaultContainer(Wide(dataFile.string()).c_str(),
                                                            &error)) {
    std::cerr << "tsched: " << EscapeForTerminal(platform::WideToUtf8(error)) << "\n";
    context.exitCode = 2;
    return false;
  }

  // The object's task store lives in this folder's hive, whatever the
  // process used before.
  if (platform::registry::UseHive(
          settings.HivePath(), readOnlyFolder
                                   ? platform::registry::HiveAccess::kReadOnly
                                   : platform::registry::HiveAccess::kReadWrite) != ERROR_SUCCESS) {
    std::cerr << "tsched: cannot open the registry hive: "
              << EscapeForTerminal(platform::registry::HiveErrorDetail()) << "\n";
    context.exitCode = 2;
    return false;
  }
  getLogManager()->ConfigureFromSettings(settings);
  WarnIfDefaultPassphrase();
  subscription = Messaging::Subscribe(
      [this](const wchar_t* /*source*/, const AMessage& message, const AVmVariantList&) {
        PublishedNotification published;
        published.name = platform::WideToUtf8(message.tag());
        published.fields = nlohmann::json::object();
        for (const auto& [key, value] : message.keys()) {
          const std::string name = platform::WideToUtf8(key);
          if (value.IsInt()) {
            published.fields[name] = value.Int();
          } else if (value.IsString()) {
            published.fields[name] = platform::WideToUtf8(value.String());
          } else {
            published.fields[name] = nullptr;
          }
        }
        std::lock_guard<std::mutex> lock(notificationsMutex);
        if (listener) listener(published);
        if (command != nullptr &&
            (command->anyThread || command->thread == std::this_thread::get_id())) {
          command->notifications.push_back(std::move(published));
        }
      });
  EpHssLpc::SetDecryptService(&RecoverForAgent);
  decryptServicePlugged = true;
  if (const HRESULT hr = agent::RegisterAgentSchedulerServer(settings.AgentStorePath(), &agent);
      FAILED(hr)) {
    std::cerr << "tsched: cannot register the agent scheduler (" << CodeText(hr) << ")\n";
    context.exitCode = 2;
    return false;
  }

  const std::string modulePath =
      settings.PathValue("module", DefaultModulePath().string()).string();
  std::lock_guard<std::timed_mutex> guard(gate);
  // Loaded once for the process (see the destructor).
  module = LoadLibraryW(Wide(modulePath).c_str());
  const auto entry = module != nullptr
                         ? ProcAs<EntryFunction>(GetProcAddress(module, "InitializeInBloh"))
                         : nullptr;
  if (entry == nullptr) {
    std::cerr << "tsched: cannot load the business object from " << EscapeForTerminal(modulePath)
              << (module != nullptr ? " (no InitializeInBloh)" : "") << "\n";
    context.exitCode = 2;
    return false;
  }
  const wchar_t* name = nullptr;
  const long made = entry(&object, &name, &release);
  if (made != 0 || object == nullptr) {
    std::cerr << "tsched: the business object could not be made (status " << made << ")\n";
    if (release != nullptr && object != nullptr) release();
    object = nullptr;
    context.exitCode = 1;
    return false;
  }
  object->AssignAllocator(BLAlloc());
  VmvList startArgument(L"");
  startArgument.Append(VmvBool(L"ProvisioningMode", false));
  // Nothing can be repaired in a folder that cannot be written; `check`
  // reports before it repairs.
  if (!context.storeRepairAtStart || readOnlyFolder) {
    startArgument.Append(VmvBool(L"StoreRepair", false));
  }
  // The files whose state a clean stop records, so that the next start
  // can tell nothing changed since.
  VmvList storeFiles(L"StoreFiles");
  storeFiles.Append(VmvString(L"Hive", Wide(settings.HivePath().string())));
  storeFiles.Append(VmvString(L"AgentStore", Wide(settings.AgentStorePath().string())));
  startArgument.Append(storeFiles);
  VmVariantHelper::AutoPtr<VmVariant> init(startArgument.BuildNewVmVariant());
  const long status = object->InitInstance(init.get());
  if (status != 0) {
    std::cerr << "tsched: the business object did not start (status " << status << "); see "
              << EscapeForTerminal((settings.LogDir() / logging::kLogFileName).string()) << "\n";
    context.exitCode = 1;
    return false;
  }
  started = true;
  gated = std::make_unique<GatedObject>(object, &gate);
  return true;
}

std::atomic<ObjectHost::State*> ObjectHost::resident_{nullptr};

void ObjectHost::AgentChangedBesideTheObject() {
  if (State* resident = resident_.load(); resident != nullptr) {
    resident->agentChangedBeside.store(true);
  }
}

ObjectHost::ObjectHost() = default;

std::unique_ptr<ObjectHost> ObjectHost::Open(HostContext& context) {
  return Open(context, Access::kReadWrite);
}

std::unique_ptr<ObjectHost> ObjectHost::Open(HostContext& context, Access access) {
  if (State* resident = resident_.load(); resident != nullptr) {
    if (!context.LoadSettings()) return nullptr;
    std::unique_ptr<ObjectHost> view(new ObjectHost());
    view->shared_ = resident;
    view->command_ = std::make_unique<Command>(context, false);
    std::lock_guard<std::mutex> lock(resident->notificationsMutex);
    resident->command = view->command_.get();
    return view;
  }
  if (!context.LoadSettings()) return nullptr;
  std::unique_ptr<ObjectHost> host(new ObjectHost());
  host->owned_ = std::make_unique<State>(context);
  host->command_ = std::make_unique<Command>(context, true);
  State& state = *host->owned_;
  state.command = host->command_.get();
  state.settings = platform::CurrentSettings();
  if (!state.Prepare(access == Access::kReadOnly)) {
    context.exitCode = 2;
    return nullptr;
  }
  // From here on an interruption stops what was started and leaves.
  state.WatchSignals();
  if (!state.TakeHostLock()) {
    context.exitCode = 2;
    return nullptr;
  }
  if (!state.StartObject()) return nullptr;
  return host;
}

std::unique_ptr<ObjectHost> ObjectHost::OpenResident(HostContext& context) {
  if (resident_.load() != nullptr) {
    std::cerr << "tsched: the business object is hosted in this process already\n";
    context.exitCode = 2;
    return nullptr;
  }
  if (!context.LoadSettings()) return nullptr;
  std::unique_ptr<ObjectHost> host(new ObjectHost());
  host->owned_ = std::make_unique<State>(context);
  // The resident host's own calls (the engine's hand-overs) collect nothing.
  host->command_ = std::make_unique<Command>(context, false);
  State& state = *host->owned_;
  state.settings = platform::CurrentSettings();
  if (!state.Prepare(false)) {
    context.exitCode = 2;
    return nullptr;
  }
  if (!state.TakeHostLock()) {
    context.exitCode = 2;
    return nullptr;
  }
  if (!state.StartObject()) return nullptr;
  resident_.store(host->owned_.get());
  return host;
}

ObjectHost::~ObjectHost() {
  State& shared = state();
  {
    std::lock_guard<std::mutex> lock(shared.notificationsMutex);
    if (shared.command == command_.get()) shared.command = nullptr;
  }
  if (owned_ && resident_.load() == owned_.get()) {
    {
      std::lock_guard<std::mutex> lock(shared.notificationsMutex);
      shared.listener = nullptr;
    }
    resident_.store(nullptr);
  }
  // A host of its own stops the object now; what stopping publishes goes
  // to no command (it was let go above).
  owned_.reset();
}

void ObjectHost::SetNotificationListener(
    std::function<void(const PublishedNotification&)> listener) {
  std::lock_guard<std::mutex> lock(state().notificationsMutex);
  state().listener = std::move(listener);
}

blframework::BlObject& ObjectHost::object() { return *state().gated; }

blframework::BLErrorList& ObjectHost::errors() { return command_->errors; }

const std::vector<PublishedNotification>& ObjectHost::notifications() const {
  return command_->notifications;
}

bool ObjectHost::Allowed(const std::wstring& action) {
  const int userType = command_->context.userType;
  if (userType < 0) return true;
  int allowed = 0;
  const long status = object().IsActionAllowedForUserType(
      static_cast<blframework::tagEP_USER_TYPE>(userType), action.c_str(), &allowed);
  if (status == 0 && allowed != 0) return true;
  std::cerr << "tsched: user type " << userType << " may not call "
            << EscapeForTerminal(platform::WideToUtf8(action)) << "\n";
  command_->context.exitCode = 1;
  return false;
}

bool ObjectHost::NotifyAgentStarted() {
  // The pass works on the object like a framework call does.
  std::lock_guard<std::timed_mutex> guard(state().gate);
  return EpHssLpc::NotifyAgentStarted();
}

VmVariantHelper::AutoPtr<VmVariant> ObjectHost::WithoutPasswords(const VmVariant* node) {
  if (node == nullptr || !HoldsPassword(node)) {
    return VmVariantHelper::AutoPtr<VmVariant>(node != nullptr ? VmVariantHelper::Copy(node)
                                                               : nullptr);
  }
  return VmVariantHelper::AutoPtr<VmVariant>(MaskedCopy(node).BuildNewVmVariant());
}

void ObjectHost::PrintOutcome(const VmVariant* result, const std::string& humanText) {
  PrintOutcome(result, humanText, Secrets::kMask);
}

void ObjectHost::PrintOutcome(const VmVariant* result, const std::string& humanText,
                              Secrets secrets) {
  HostContext& context = command_->context;
  const auto& entries = command_->errors.entries();
  // The object reports fixed status texts; a failure of a store's file
  // during the command is what people need to know to fix it.
  const std::string cause =
      entries.empty() ? std::string() : platform::StorageFailureSince(command_->storageSerial);
  // The same words on standard error and in the envelope.
  std::vector<std::string> messages;
  for (const auto& entry : entries) {
    messages.push_back(ErrorMessageText(entry.code, platform::WideToUtf8(entry.message), cause));
    std::cerr << "tsched: " << CodeText(entry.code) << " " << EscapeForTerminal(messages.back())
              << "\n";
  }
  if (context.jsonOutput) {
    nlohmann::ordered_json envelope;
    if (secrets == Secrets::kReveal) {
      envelope["result"] = VariantToOrderedJson(result);
    } else {
      envelope["result"] = VariantToOrderedJson(WithoutPasswords(result).get());
    }
    envelope["errors"] = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      envelope["errors"].push_back({{"code", CodeText(entries[i].code)}, {"message", messages[i]}});
    }
    envelope["notifications"] = nlohmann::ordered_json::array();
    {
      std::lock_guard<std::mutex> lock(state().notificationsMutex);
      for (const PublishedNotification& n : command_->notifications) {
        envelope["notifications"].push_back({{"name", n.name}, {"fields", n.fields}});
      }
    }
    std::cout << envelope.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << "\n";
  } else if (entries.empty() && !humanText.empty()) {
    std::cout << humanText;
    if (humanText.back() != '\n') std::cout << "\n";
  }
  std::cout.flush();
  if (!entries.empty()) context.exitCode = 1;
}

}  // namespace tsched
