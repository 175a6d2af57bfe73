// tsched serve: the long-running host of the business object and the engine
// that runs tasks on time, taking the other commands' work over the state
// folder's socket; tsched watch: what the service broadcasts.
//
// One thread serves: it accepts connections, runs one client's command at a
// time and handles signals between requests. The engine has its own thread;
// watchers are fed by a thread of their own so a slow one never holds the
// service up. The service's own messages go to standard error through stdio,
// never through std::cerr, which belongs to the command in progress.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/agt_engine.h"
#include "host/command_line.h"
#include "host/engine_options.h"
#include "host/host_context.h"
#include "host/install_paths.h"
#include "host/object_host.h"
#include "host/resident_service.h"
#include "host/service_client.h"
#include "host/service_protocol.h"
#include "host/task_owners.h"
#include "host/watch_hub.h"
#include "hostcontracts/log_sinks.h"
#include "hostcontracts/logging.h"
#include "hostcontracts/vmv_builder.h"
#include "platform/codepage.h"
#include "platform/file_lock.h"
#include "platform/settings.h"

namespace tsched {
namespace {

using NodePtr = VmVariantHelper::AutoPtr<VmVariant>;
using Clock = std::chrono::steady_clock;

// How long a connection may take to send its first line.
constexpr auto kFirstLineTimeout = std::chrono::seconds(10);
constexpr std::size_t kMaxPendingConnections = 64;
// How long a client may leave its answer unread before it is given up.
constexpr int kSendTimeoutMs = 30 * 1000;

// printf to standard error, with the text escaped for the terminal.
void Say(const std::string& text) { std::fprintf(stderr, "tsched: %s\n", text.c_str()); }

std::string Shown(const std::filesystem::path& path) { return EscapeForTerminal(path.string()); }

// --- signals: the handler only notes the signal in a pipe ---

int signalPipeWrite = -1;

extern "C" void NoteSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(signalPipeWrite, &byte, 1);
  errno = saved;
}

class SignalPipe {
 public:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

  bool Install(std::string* error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      *error = std::string("cannot make a pipe: ") + strerror(errno);
      return false;
    }
    read_ = fds[0];
    write_ = fds[1];
    signalPipeWrite = write_;
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], &action, &previous_[i]);
    }
    // A client that hangs up must not end the service.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe_);
    installed_ = true;
    return true;
  }
  ~SignalPipe() {
    if (installed_) {
      for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &previous_[i], nullptr);
      }
      sigaction(SIGPIPE, &previousPipe_, nullptr);
      signalPipeWrite = -1;
    }
    if (read_ >= 0) ::close(read_);
    if (write_ >= 0) ::close(write_);
  }

  int fd() const { return read_; }
  // Moves what the pipe holds to the signals not yet handled.
  void Drain() {
    unsigned char bytes[64];
    ssize_t got = 0;
    while ((got = ::read(read_, bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < got; ++i) pending_.push_back(bytes[i]);
    }
  }
  bool StopRequested() {
    Drain();
    for (const int signal : pending_) {
      if (signal != SIGHUP) return true;
    }
    return false;
  }
  std::vector<int> Take() {
    Drain();
    return std::exchange(pending_, {});
  }

 private:
  int read_ = -1;
  int write_ = -1;
  bool installed_ = false;
  struct sigaction previous_[std::size(kSignals)]{};
  struct sigaction previousPipe_ {};
  std::vector<int> pending_;
};

// The name of the task an agent task belongs to, from the object's hive as
// of now (a run's task may have been renamed or assigned anew meanwhile);
// nullopt when none, or when the hive cannot be read (the run goes on).
std::optional<std::wstring> OwnerOf(const std::wstring& agentTask) {
  std::string error;
  const std::shared_ptr<const TaskOwners> owners = CurrentTaskOwners(&error);
  if (!owners) return std::nullopt;
  return owners->OwnerOf(agentTask);
}

// What the engine asks of the service.
class EngineHost final : public agent::AgtEngineHost {
 public:
  EngineHost(ObjectHost& host, WatchHub& hub) : host_(host), hub_(hub) {}

  void HandOverCommonTask(const std::wstring& name) override {
    // As `tsched invoke SCHEDULER_TASK_SCHEDULED '"NAME"'` builds it; the
    // gate orders it with the clients' calls.
    const NodePtr argument(VmvString(L"", name.c_str()).BuildNewVmVariant());
    NodePtr result;
    blframework::BLErrorList errors;
    host_.object().InvokeMethod("SCHEDULER_TASK_SCHEDULED", argument.get(), result.out(), errors);
    for (const auto& entry : errors.entries()) {
      TSCHED_LOG(3, L"TSCHED", "the object did not take over task %s: 0x%08X %s",
                 platform::WideToUtf8(name).c_str(), entry.code,
                 platform::WideToUtf8(entry.message).c_str());
    }
  }

  void OnTaskEvent(const agent::AgtTaskEvent& event) override {
    hub_.Publish(TaskEventMessage(event, OwnerOf(event.name).value_or(event.name)));
  }

 private:
  ObjectHost& host_;
  WatchHub& hub_;
};

// --- one client's command ---

// The client's standard input and terminal, asked over its connection.
class ClientInput final : public RequestInput {
 public:
  ClientInput(int fd, LineSplitter& lines, SignalPipe& signals)
      : fd_(fd), lines_(lines), signals_(signals) {}

  bool ReadInput(std::size_t limit, std::string* out, std::string* error) override {
    nlohmann::json answer;
    if (!Ask({{"type", "need_stdin"}, {"limit", limit}}, "stdin", &answer, error)) return false;
    const bool ok = Decoded(answer, out, error);
    if (ok && out->size() > limit) {
      *error = "the input is larger than the " + std::to_string(limit) + " bytes accepted";
      return false;
    }
    return ok;
  }

  bool ReadSecret(const std::string& prompt, std::string* out, std::string* error) override {
    nlohmann::json answer;
    std::string secret;
    bool ok = Ask({{"type", "prompt_secret"}, {"prompt", prompt}}, "secret", &answer, error) &&
              Decoded(answer, &secret, error);
    if (ok && secret.size() > kMaxPasswordBytes) {
      *error = "the input is longer than " + std::to_string(kMaxPasswordBytes) + " bytes";
      ok = false;
    }
    if (ok) out->assign(secret);  // into the room the caller reserved
    explicit_bzero(secret.data(), secret.size());
    if (answer.is_object() && answer.contains("data") && answer["data"].is_string()) {
      auto& text = answer["data"].get_ref<std::string&>();
      explicit_bzero(text.data(), text.size());
    }
    return ok;
  }

 private:
  // Sends `question` and waits for the answer of type `type`: a client that
  // went away, answers out of turn or stops the service ends the wait.
  bool Ask(const nlohmann::json& question, const char* type, nlohmann::json* answer,
           std::string* error) {
    if (broken_) {
      *error = "the client went away";
      return false;
    }
    if (!SendMessage(fd_, question, kSendTimeoutMs)) return Broken(error);
    std::string line;
    char buffer[64 * 1024];
    for (;;) {
      const LineSplitter::Result result = lines_.Next(&line);
      if (result == LineSplitter::Result::kLine) break;
      if (result == LineSplitter::Result::kTooLong) return Broken(error);
      if (signals_.StopRequested()) {
        *error = "the service is stopping";
        return false;
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return Broken(error);
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) return Broken(error);
      lines_.Append(std::string_view(buffer, static_cast<std::size_t>(got)));
      explicit_bzero(buffer, static_cast<std::size_t>(got));  // may hold a secret
    }
    std::string reason;
    const bool parsed = ParseMessage(line, answer, &reason);
    explicit_bzero(line.data(), line.size());
    if (!parsed || (*answer)["type"] != type) {
      *answer = nlohmann::json();
      *error = "the client answered out of turn";
      broken_ = true;
      return false;
    }
    return true;
  }

  static bool Decoded(const nlohmann::json& answer, std::string* out, std::string* error) {
    if (const auto data = answer.find("data"); data != answer.end() && data->is_string()) {
      if (Base64Decode(data->get_ref<const std::string&>(), out)) return true;
      *error = "the client sent input that cannot be read";
      return false;
    }
    const auto reason = answer.find("error");
    *error = reason != answer.end() && reason->is_string() ? reason->get<std::string>()
                                                           : "no input from the client";
    return false;
  }

  bool Broken(std::string* error) {
    broken_ = true;
    *error = "the client went away";
    return false;
  }

  const int fd_;
  LineSplitter& lines_;
  SignalPipe& signals_;
  bool broken_ = false;
};

// std::cout and std::cerr write to buffers while it lives.
class CapturedOutput {
 public:
  CapturedOutput()
      : oldOut_(std::cout.rdbuf(out_.rdbuf())), oldErr_(std::cerr.rdbuf(err_.rdbuf())) {
    // A stream a former command left failed would swallow this one's output.
    std::cout.clear();
    std::cerr.clear();
  }
  ~CapturedOutput() {
    std::cout.rdbuf(oldOut_);
    std::cerr.rdbuf(oldErr_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  std::string Out() const { return out_.str(); }
  std::string Err() const { return err_.str(); }

 private:
  std::ostringstream out_;
  std::ostringstream err_;
  std::streambuf* oldOut_;
  std::streambuf* oldErr_;
};

// A connection that has not yet sent its first line.
struct Connection {
  int fd = -1;
  LineSplitter lines;
  Clock::time_point since;
  // Refused already: closed once its request is read, so the refusal is
  // not lost to a reset.
  bool refused = false;
};

class Service {
 public:
  Service(HostContext& context, std::filesystem::path stateDir)
      : context_(context), stateDir_(std::move(stateDir)) {}
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Serves until SIGTERM or SIGINT; returns the exit code.
  int Run();

 private:
  bool OpenSocket();
  bool HoldAgentStore();
  bool StartEngine();
  void Loop();
  void Accept();
  void Refuse(int fd, const std::string& why);
  void Handle(std::unique_ptr<Connection> connection);
  void Serve(Connection& connection, const tsched::RunRequest& request);
  void Reload();
  void Shutdown();

  HostContext& context_;
  const std::filesystem::path stateDir_;
  std::filesystem::path socketPath_;
  SignalPipe signals_;
  int listener_ = -1;
  ino_t socketInode_ = 0;
  int home_ = -1;  // the service's own working folder
  // Held for the service's life: one service at a time fires an agent
  // store's tasks, whichever state folder's settings point at it.
  platform::ExclusiveFileLock agentStoreLock_;
  std::unique_ptr<ObjectHost> host_;
  std::unique_ptr<WatchHub> hub_;
  std::unique_ptr<EngineHost> engineHost_;
  std::unique_ptr<agent::AgtEngine> engine_;
  std::vector<std::unique_ptr<Connection>> pending_;
};

Service::~Service() { Shutdown(); }

bool Service::OpenSocket() {
  socketPath_ = ServiceSocketPath(stateDir_);
  const std::string path = socketPath_.string();
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    Say("the socket path is too long: " + Shown(socketPath_));
    return false;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      Say(Shown(socketPath_) + " is in the way and is not a socket; remove it");
      return false;
    }
    int fd = -1;
    std::string error;
    switch (ConnectToService(socketPath_, &fd, &error)) {
      case ConnectResult::kConnected:
        ::close(fd);
        Say("a service already runs on " + Shown(socketPath_));
        return false;
      case ConnectResult::kFailed:
        Say(EscapeForTerminal(error));
        return false;
      case ConnectResult::kNoService:
        // Left by a service that ended without cleaning up.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
          Say("cannot remove the stale socket " + Shown(socketPath_) + ": " + strerror(errno));
          return false;
        }
        break;
    }
  }
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener_ < 0) {
    Say(std::string("cannot make a socket: ") + strerror(errno));
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Owner-only from the moment it exists.
  const mode_t previous = ::umask(0177);
  const int bound = ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bindError = errno;
  ::umask(previous);
  if (bound != 0 || ::listen(listener_, 16) != 0) {
    Say("cannot listen on " + Shown(socketPath_) + ": " + strerror(bound != 0 ? bindError : errno));
    if (bound == 0) ::unlink(path.c_str());
    ::close(listener_);
    listener_ = -1;
    return false;
  }
  if (::lstat(path.c_str(), &info) == 0) socketInode_ = info.st_ino;
  return true;
}

bool Service::HoldAgentStore() {
  const std::filesystem::path store = platform::CurrentSettings().AgentStorePath();
  const std::string path = store.string() + ".lock";
  std::string error;
  switch (agentStoreLock_.TryLock(path, &error)) {
    case platform::FileLockResult::kLocked:
      break;
    case platform::FileLockResult::kHeld: {
      const std::string holder = platform::ExclusiveFileLock::RecordedText(path);
      Say("the agent store " + Shown(store) + " is held by " +
          (holder.empty() ? std::string("another service") : "the service of " + Shown(holder)));
      return false;
    }
    case platform::FileLockResult::kFailed:
      Say("cannot lock " + Shown(path) + ": " + EscapeForTerminal(error));
      return false;
  }
  if (!agentStoreLock_.Record(stateDir_.string() + "\n", &error)) {
    // The lock holds without the note; a refused service just cannot name us.
    TSCHED_LOG(3, L"TSCHED", "cannot record the state folder in %s: %s", path.c_str(),
               error.c_str());
  }
  return true;
}

bool Service::StartEngine() {
  agent::AgtEngineOptions options;
  std::string error;
  if (!EngineOptionsFromSettings(platform::CurrentSettings(), &options, &error)) {
    Say(EscapeForTerminal(error));
    context_.exitCode = 2;
    return false;
  }
  options.host = engineHost_.get();
  options.ownerOf = OwnerOf;
  engine_ = agent::AgtEngine::Create(std::move(options), &error);
  if (!engine_) {
    Say("cannot create the engine: " + EscapeForTerminal(error));
    context_.exitCode = 1;
    return false;
  }
  if (!engine_->Start(&error)) {
    Say("cannot start the engine: " + EscapeForTerminal(error));
    engine_.reset();
    context_.exitCode = 1;
    return false;
  }
  SetResidentEngine(engine_.get());
  return true;
}

int Service::Run() {
  std::string error;
  if (!signals_.Install(&error)) {
    Say(error);
    return 1;
  }
  // Refused before waiting for the host lock another service holds.
  int fd = -1;
  if (ConnectToService(ServiceSocketPath(stateDir_), &fd, &error) == ConnectResult::kConnected) {
    ::close(fd);
    Say("a service already runs on " + Shown(ServiceSocketPath(stateDir_)));
    return 2;
  }
  context_.stateDirFlag = stateDir_.string();
  if (IsReadOnlyFolder(stateDir_)) {
    Say("the state folder " + Shown(stateDir_) + " is read-only");
    return 2;
  }
  // Before the object starts: its start-up pass writes the agent store too.
  if (!context_.LoadSettings()) return 2;
  if (!HoldAgentStore()) return 2;
  host_ = ObjectHost::OpenResident(context_);
  if (!host_) return context_.exitCode != 0 ? context_.exitCode : 1;
  KeepCurrentSettings(true);
  hub_ = std::make_unique<WatchHub>();
  host_->SetNotificationListener([hub = hub_.get()](const PublishedNotification& notification) {
    hub->Publish(NotificationMessage(notification));
  });
  engineHost_ = std::make_unique<EngineHost>(*host_, *hub_);
  if (!OpenSocket()) return 2;
  if (!StartEngine()) return context_.exitCode;
  home_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

  const platform::Settings settings = platform::CurrentSettings();
  std::fprintf(stderr,
               "tsched: serving %s\n"
               "  socket:    %s\n"
               "  settings:  %s\n"
               "  log:       %s\n"
               "  task logs: %s\n"
               "Stop with SIGTERM or Ctrl-C; SIGHUP reads the settings again.\n",
               Shown(stateDir_).c_str(), Shown(socketPath_).c_str(),
               Shown(stateDir_ / "settings.json").c_str(),
               Shown(settings.LogDir() / logging::kLogFileName).c_str(),
               Shown(TaskLogDir(settings)).c_str());
  TSCHED_LOG(8, L"TSCHED", "serving %s on %s", stateDir_.string().c_str(),
             socketPath_.string().c_str());
  Loop();
  Shutdown();
  std::fprintf(stderr, "tsched: the service stopped\n");
  return 0;
}

void Service::Loop() {
  std::vector<pollfd> fds;
  for (;;) {
    for (const int signal : signals_.Take()) {
      if (signal != SIGHUP) return;
      Reload();
    }
    fds.clear();
    fds.push_back({signals_.fd(), POLLIN, 0});
    fds.push_back(
        {listener_, static_cast<short>(pending_.size() < kMaxPendingConnections ? POLLIN : 0), 0});
    int timeoutMs = -1;
    const Clock::time_point now = Clock::now();
    for (const auto& connection : pending_) {
      fds.push_back({connection->fd, POLLIN, 0});
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          connection->since + kFirstLineTimeout - now);
      const int leftMs = static_cast<int>(std::max<long long>(0, left.count()) + 1);
      timeoutMs = timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
      Say(std::string("cannot wait for clients: ") + strerror(errno));
      return;
    }
    if (signals_.StopRequested()) return;
    // Connections that spoke; those that took too long or hung up.
    std::vector<std::unique_ptr<Connection>> ready;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      auto& connection = pending_[i];
      const short events = fds[i + 2].revents;
      bool drop = Clock::now() - connection->since > kFirstLineTimeout;
      if (!drop && (events & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[64 * 1024];
        const ssize_t got = ::recv(connection->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
          connection->lines.Append(std::string_view(buffer, static_cast<std::size_t>(got)));
          if (connection->lines.Pending() > kMaxServiceLineBytes) {
            SendMessage(connection->fd, MakeErrorMessage("the request is too long"),
                        kSendTimeoutMs);
            drop = true;
          } else if (connection->lines.Pending() > 0 &&
                     std::memchr(buffer, '\n', static_cast<std::size_t>(got)) != nullptr) {
            ready.push_back(std::move(connection));
            continue;
          }
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          drop = true;
        }
      }
      if (drop) {
        ::close(connection->fd);
        connection.reset();
      }
    }
    std::erase(pending_, nullptr);
    if ((fds[1].revents & POLLIN) != 0) Accept();
    for (auto& connection : ready) {
      Handle(std::move(connection));
      if (signals_.StopRequested()) return;
    }
  }
}

void Service::Refuse(int fd, const std::string& why) {
  SendMessage(fd, MakeErrorMessage(why), kSendTimeoutMs);
  ::close(fd);
}

void Service::Accept() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;  // EAGAIN: none left; anything else: the next poll tells
    if (pending_.size() >= kMaxPendingConnections) {
      Refuse(fd, "refused: too many connections");
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->since = Clock::now();
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
      SendMessage(fd, MakeErrorMessage("refused: the caller cannot be identified"), kSendTimeoutMs);
      connection->refused = true;
    } else if (peer.uid != ::geteuid() && peer.uid != 0) {
      TSCHED_LOG(4, L"TSCHED", "refused a client of user %u (process %d)",
                 static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid));
      SendMessage(fd,
                  MakeErrorMessage("refused: user " + std::to_string(peer.uid) +
                                   " may not use this service; it serves its own user and root"),
                  kSendTimeoutMs);
      connection->refused = true;
    }
    pending_.push_back(std::move(connection));
  }
}

void Service::Handle(std::unique_ptr<Connection> connection) {
  if (connection->refused) {
    ::close(connection->fd);
    return;
  }
  std::string line;
  std::string error;
  nlohmann::json message;
  if (connection->lines.Next(&line) != LineSplitter::Result::kLine ||
      !ParseMessage(line, &message, &error)) {
    TSCHED_LOG(4, L"TSCHED", "refused a malformed request: %s", error.c_str());
    Refuse(connection->fd, "malformed request: " + error);
    return;
  }
  const std::string type = message["type"].get<std::string>();
  if (type == "watch") {
    hub_->Add(connection->fd);
    return;
  }
  tsched::RunRequest request;
  if (type != "run") {
    error = "unknown request type";
  } else if (ParseRunRequest(message, &request, &error)) {
    Serve(*connection, request);
    ::close(connection->fd);
    return;
  }
  TSCHED_LOG(4, L"TSCHED", "refused a malformed request: %s", error.c_str());
  Refuse(connection->fd, "malformed request: " + error);
}

void Service::Serve(Connection& connection, const tsched::RunRequest& request) {
  ClientInput input(connection.fd, connection.lines, signals_);
  SetRequestInput(&input);
  int exitCode = 1;
  std::string out;
  std::string err;
  {
    CapturedOutput captured;
    // The service keeps the settings it read at its start or last reload,
    // but a command refuses a settings file that is broken now, as it does
    // when no service runs (the client may not have checked it).
    platform::Settings current(stateDir_);
    std::string problem;
    if (!ReadCheckedSettings(stateDir_, &current, &problem)) {
      std::cerr << "tsched: " << EscapeForTerminal(problem) << "\n";
      exitCode = 2;
    } else if (::chdir(request.cwd.c_str()) != 0) {
      std::cerr << "tsched: the service cannot work in " << EscapeForTerminal(request.cwd) << ": "
                << strerror(errno) << "\n";
    } else {
      try {
        exitCode = RunCommandLine(request.argv, stateDir_);
      } catch (const std::exception& e) {
        std::cerr << "tsched: unexpected failure: " << EscapeForTerminal(e.what()) << "\n";
        exitCode = 1;
      }
    }
    std::cout.flush();
    std::cerr.flush();
    out = captured.Out();
    err = captured.Err();
  }
  if (home_ >= 0 && ::fchdir(home_) != 0) {
    TSCHED_LOG(3, L"TSCHED", "cannot return to the service's working folder: %s", strerror(errno));
  }
  SetRequestInput(nullptr);
  nlohmann::json done = {{"type", "done"},
                         {"exit", exitCode},
                         {"stdout", Base64Encode(out)},
                         {"stderr", Base64Encode(err)}};
  // The answer of DecryptPassword is a clear password.
  explicit_bzero(out.data(), out.size());
  if (done["stdout"].get_ref<const std::string&>().size() +
          done["stderr"].get_ref<const std::string&>().size() >
      kMaxServiceLineBytes - 1024) {
    done = {{"type", "done"},
            {"exit", 1},
            {"stdout", ""},
            {"stderr", Base64Encode("tsched: the output is too large to send from the service\n")}};
  }
  if (!SendMessage(connection.fd, done, kSendTimeoutMs)) {
    TSCHED_LOG(4, L"TSCHED", "a client left before its command ended (exit code %d)", exitCode);
  }
  auto& sent = done["stdout"].get_ref<std::string&>();
  explicit_bzero(sent.data(), sent.size());
}

void Service::Reload() {
  platform::Settings settings(stateDir_);
  std::string error;
  agent::AgtEngineOptions options;
  if (!platform::Settings::Load(stateDir_, &settings, &error) ||
      !EngineOptionsFromSettings(settings, &options, &error)) {
    Say("the settings were not read again, the old ones stay: " + EscapeForTerminal(error));
    TSCHED_LOG(3, L"TSCHED", "settings not reloaded: %s", error.c_str());
    return;
  }
  settings.SetDefault("install_dir", DefaultSchemaDir().string());
  platform::SetCurrentSettings(settings);
  getLogManager()->ConfigureFromSettings(settings);
  // The rest of the engine's options hold until the service starts again.
  if (engine_) engine_->SetHandlers(std::move(options.handlers));
  Say("the settings were read again");
  TSCHED_LOG(8, L"TSCHED", "settings reloaded");
}

void Service::Shutdown() {
  // No new clients: they find no socket and run their commands themselves
  // once the host lock is free.
  if (listener_ >= 0) {
    ::close(listener_);
    listener_ = -1;
    struct stat info {};
    if (::lstat(socketPath_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
        info.st_ino == socketInode_) {
      ::unlink(socketPath_.c_str());
    }
  }
  for (auto& connection : pending_) ::close(connection->fd);
  pending_.clear();
  if (engine_) {
    engine_->Stop();
    SetResidentEngine(nullptr);
    engine_.reset();
  }
  if (host_) {
    host_->SetNotificationListener(nullptr);
    host_.reset();  // UninitInstance, then the lock goes
  }
  agentStoreLock_.Unlock();
  KeepCurrentSettings(false);
  if (hub_) {
    hub_->Close();
    hub_.reset();
  }
  engineHost_.reset();
  if (home_ >= 0) {
    ::close(home_);
    home_ = -1;
  }
}

void RunServe(HostContext& context) {
  std::error_code ec;
  const std::filesystem::path stateDir =
      std::filesystem::absolute(platform::Settings::ResolveStateDir(context.stateDirFlag), ec);
  if (ec) {
    Say("cannot resolve the state folder: " + ec.message());
    context.exitCode = 2;
    return;
  }
  Service service(context, stateDir.lexically_normal());
  context.exitCode = service.Run();
}

}  // namespace

void AddServiceCommands(CLI::App& app, HostContext& context) {
  CLI::App* serve = app.add_subcommand(
      "serve", "Host the business object and run tasks on time, in the foreground");
  serve->footer(
      "Listens on <state>/tsched.sock (owner only); while it runs, every command that uses the\n"
      "business object is sent to it. SIGTERM or Ctrl-C stops it after the command in\n"
      "progress; SIGHUP reads the settings again (the task handlers among them).");
  serve->callback([&context] { RunServe(context); });

  CLI::App* watch =
      app.add_subcommand("watch", "Print what the running service publishes, one JSON line each");
  auto count = std::make_shared<long>(0);
  watch->add_option("--count", *count, "Leave after this many lines")->check(CLI::PositiveNumber);
  watch->footer(
      "Lines: {\"type\":\"notification\",\"name\",\"fields\"} and {\"type\":\"task_event\",\n"
      "\"event\",\"task\",\"at\",\"run_id\",\"status\",\"result\"}. Ends with exit code 0 when "
      "the\n"
      "service stops, 1 when none runs.");
  watch->callback([&context, count] {
    const std::filesystem::path stateDir =
        platform::Settings::ResolveStateDir(context.stateDirFlag);
    context.exitCode = WatchService(ServiceSocketPath(stateDir), *count);
  });
}

}  // namespace tsched
