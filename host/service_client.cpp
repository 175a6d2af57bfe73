/*
 * Runs a command in, or watches, a resident service through its Unix socket, writing whatever
 * comes back to this process's own streams. ConnectToService refuses anything at the path that is
 * not a socket, connects without blocking and waits a bounded time, then switches the socket to
 * blocking. ForwardCommand sends one run request, then answers the service's requests for input
 * and secrets until a "done" or "error" message ends the exchange. WatchService sends one watch
 * request and copies each broadcast line to standard output. Buffers that held input, secrets or
 * decrypted output are wiped with explicit_bzero once they have been used.
 */
#include "host/service_client.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "host/command_input.h"
#include "host/service_protocol.h"
#include "host/terminal_text.h"

namespace tsched {
namespace {

// A busy service still accepts at once (the kernel queues the connection);
// this bounds only a full queue.
constexpr int kConnectTimeoutMs = 2000;

// Owns one descriptor and closes it when destroyed, so every early return closes the socket.
// release() hands the descriptor over without closing it. Copying is deleted so that no two owners
// close the same descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Loops because write may take fewer bytes than asked. EINTR retries; any other error returns
// false, possibly after part of the data was written. An empty string returns true without any
// call.
bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Arguments travel as JSON text: bytes that are not UTF-8 would arrive
// changed.
bool AllUtf8(const std::vector<std::string>& argv) {
  // dump throws on a string that is not valid UTF-8, and that throw is the test. SendMessage would
  // instead replace such bytes, so without this check a bad argument would reach the service
  // altered.
  try {
    (void)nlohmann::json(argv).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// Shared ending for a lost connection or an unreadable line: the message, then exit code 1.
int WentAway() {
  std::cerr << "tsched: the service went away\n";
  return 1;
}

}  // namespace

ConnectResult ConnectToService(const std::filesystem::path& socketPath, int* fd,
                               std::string* error) {
  *fd = -1;
  sockaddr_un address{};
  const std::string path = socketPath.string();
  // sun_path must also hold the terminating NUL, so a path exactly its size is refused. This gives
  // kFailed, not kNoService, so the caller reports the problem instead of falling back.
  if (path.size() >= sizeof address.sun_path) {
    *error = "the socket path is too long: " + path;
    return ConnectResult::kFailed;
  }
  // A planted link or file is no service.
  struct stat info {};
  // lstat does not follow links, so a symlink to a socket also counts as no service.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
    return ConnectResult::kNoService;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Non-blocking so that connect cannot hang on a full queue; the wait is bounded by poll below.
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) {
    *error = std::string("cannot make a socket: ") + strerror(errno);
    return ConnectResult::kFailed;
  }
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // ENOENT means the socket vanished after lstat; ECONNREFUSED means nobody is listening. Both
    // count as no service.
    if (errno == ENOENT || errno == ECONNREFUSED) return ConnectResult::kNoService;
    if (errno != EAGAIN && errno != EINPROGRESS) {
      *error = "cannot reach the service at " + path + ": " + strerror(errno);
      return ConnectResult::kFailed;
    }
    // The connection is in progress: wait until the socket is writable. An interrupted poll
    // restarts with the full timeout.
    pollfd wait{sock.get(), POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&wait, 1, kConnectTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    int soError = 0;
    socklen_t length = sizeof soError;
    // On a timeout or a poll failure soError stays 0, which gives kFailed ("does not answer").
    // Only a deferred refusal or a missing path counts as no service.
    if (ready <= 0 || ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &soError, &length) != 0 ||
        soError != 0) {
      if (soError == ECONNREFUSED || soError == ENOENT) return ConnectResult::kNoService;
      *error = "the service at " + path + " does not answer";
      return ConnectResult::kFailed;
    }
  }
  // Blocking from here on: every wait is for the service's next line.
  const int flags = ::fcntl(sock.get(), F_GETFL);
  ::fcntl(sock.get(), F_SETFL, flags & ~O_NONBLOCK);
  *fd = sock.release();
  return ConnectResult::kConnected;
}

// Returns nullopt only for kNoService. Every other outcome is an exit code: 1 for connection or
// service failures, 2 for arguments that are not UTF-8, otherwise the service's own exit code.
std::optional<int> ForwardCommand(const std::filesystem::path& socketPath,
                                  const std::vector<std::string>& argv) {
  int raw = -1;
  std::string error;
  switch (ConnectToService(socketPath, &raw, &error)) {
    case ConnectResult::kNoService:
      return std::nullopt;
    case ConnectResult::kFailed:
      std::cerr << "tsched: " << EscapeForTerminal(error) << "\n";
      return 1;
    case ConnectResult::kConnected:
      break;
  }
  Fd sock(raw);
  // Checked only after a service is found, so without one the command runs locally and never meets
  // this check.
  if (!AllUtf8(argv)) {
    std::cerr << "tsched: the service takes only arguments in UTF-8\n";
    return 2;
  }
  std::error_code ec;
  RunRequest request;
  request.argv = argv;
  request.cwd = std::filesystem::current_path(ec).string();
  // ParseRunRequest on the other side refuses a cwd that is not absolute. An unreadable or
  // relative working directory is therefore sent as "/".
  if (ec || request.cwd.empty() || request.cwd.front() != '/') request.cwd = "/";
  request.stdinIsTty = ::isatty(STDIN_FILENO) != 0;
  // A service that refuses this client answers and closes at once, maybe
  // before the request is through: its answer is read all the same.
  const bool sent = SendMessage(sock.get(), MakeRunRequest(request));

  LineReader reader(sock.get());
  std::string line;
  for (;;) {
    // The reader blocks with no timeout. An end, an overlong line or an error before "done" all
    // count as the service going away.
    if (reader.Next(&line) != LineReader::Result::kLine) return WentAway();
    nlohmann::json message;
    if (!ParseMessage(line, &message, &error)) return WentAway();
    // ParseMessage has already ensured "type" is a string, so this get cannot throw.
    const std::string type = message["type"].get<std::string>();
    if (type == "done") {
      std::string out;
      std::string err;
      // The exit code must be an integer and both streams must be base64 text. If any check fails,
      // nothing is written and the result is 1.
      const auto exit = message.find("exit");
      if (exit == message.end() || !exit->is_number_integer() ||
          !message.value("stdout", nlohmann::json()).is_string() ||
          !message.value("stderr", nlohmann::json()).is_string() ||
          !Base64Decode(message["stdout"].get<std::string>(), &out) ||
          !Base64Decode(message["stderr"].get<std::string>(), &err)) {
        std::cerr << "tsched: the service gave an answer that cannot be read\n";
        return 1;
      }
      // Flushes anything buffered in std::cout first, so that it appears before the raw writes to
      // the same descriptor.
      std::cout.flush();
      WriteAll(STDOUT_FILENO, out);
      WriteAll(STDERR_FILENO, err);
      // The answer of DecryptPassword is a clear password.
      explicit_bzero(out.data(), out.size());
      return exit->get<int>();
    }
    if (type == "error") {
      const nlohmann::json text = message.value("message", nlohmann::json("refused"));
      std::cerr << "tsched: the service: "
                << EscapeForTerminal(text.is_string() ? text.get<std::string>() : "refused")
                << "\n";
      return 1;
    }
    // "done" and "error" are accepted even when the request failed to send. Any other message
    // needs a reply on a connection that is already broken.
    if (!sent) return WentAway();
    nlohmann::json answer;
    if (type == "need_stdin") {
      const auto limit = message.find("limit");
      std::string data;
      // The limit must be an unsigned integer no larger than kMaxImportBytes. Otherwise an error
      // reply goes back and nothing is read.
      if (limit == message.end() || !limit->is_number_unsigned() ||
          limit->get<std::uint64_t>() > kMaxImportBytes) {
        answer = {{"type", "stdin"}, {"error", "a request for input beyond the limit"}};
      } else if (ReadBoundedInput(std::cin, limit->get<std::size_t>(), &data, &error)) {
        answer = {{"type", "stdin"}, {"data", Base64Encode(data)}};
      } else {
        answer = {{"type", "stdin"}, {"error", error}};
      }
      explicit_bzero(data.data(), data.size());
    } else if (type == "prompt_secret") {
      const nlohmann::json prompt = message.value("prompt", nlohmann::json(""));
      std::string secret;
      // The prompt is escaped before it is shown, so control bytes from the service never reach
      // the terminal raw. A prompt that is not text is shown as empty.
      if (PromptSecret(prompt.is_string() ? EscapeForTerminal(prompt.get<std::string>()) : "",
                       &secret, &error)) {
        answer = {{"type", "secret"}, {"data", Base64Encode(secret)}};
      } else {
        answer = {{"type", "secret"}, {"error", error}};
      }
      explicit_bzero(secret.data(), secret.size());
    } else {
      continue;  // a message of a later version
    }
    // After sending, the base64 copy inside the answer is wiped whether or not the send worked.
    // get_ref returns the stored string itself, so the wipe reaches the answer's own copy.
    const bool answered = SendMessage(sock.get(), answer);
    if (const auto data = answer.find("data"); data != answer.end()) {
      auto& text = data->get_ref<std::string&>();
      explicit_bzero(text.data(), text.size());
    }
    if (!answered) return WentAway();
  }
}

// Here no service is an error, since watching has nothing to fall back to.
int WatchService(const std::filesystem::path& socketPath, long count) {
  int raw = -1;
  std::string error;
  switch (ConnectToService(socketPath, &raw, &error)) {
    case ConnectResult::kNoService:
      std::cerr << "tsched: no service runs on " << EscapeForTerminal(socketPath.string())
                << "; start one with 'tsched serve'\n";
      return 1;
    case ConnectResult::kFailed:
      std::cerr << "tsched: " << EscapeForTerminal(error) << "\n";
      return 1;
    case ConnectResult::kConnected:
      break;
  }
  Fd sock(raw);
  // A failed send does not stop reading, so a refusal the service already sent is still shown.
  const bool sent = SendMessage(sock.get(), {{"type", "watch"}});
  LineReader reader(sock.get());
  std::string line;
  // A count of 0 or less means no bound. With a count of 3, the third line ends the loop and the
  // result is 0.
  for (long seen = 0; count <= 0 || seen < count;) {
    switch (reader.Next(&line)) {
      case LineReader::Result::kLine:
        break;
      case LineReader::Result::kEnd:
        // An end after a failed send means the service was lost. After a good send it means the
        // service stopped, and the result is 0.
        if (!sent) return WentAway();
        return 0;  // the service stopped
      default:
        return WentAway();
    }
    nlohmann::json message;
    // Lines that are not messages are skipped instead of ending the watch.
    if (!ParseMessage(line, &message, &error)) continue;
    if (message["type"] == "error") {
      const nlohmann::json text = message.value("message", nlohmann::json("refused"));
      std::cerr << "tsched: the service: "
                << EscapeForTerminal(text.is_string() ? text.get<std::string>() : "refused")
                << "\n";
      return 1;
    }
    // One JSON object a line, as it came (no raw control bytes: JSON escapes them).
    line.push_back('\n');
    // A failed write to standard output, such as a closed pipe, ends the watch with 1.
    if (!WriteAll(STDOUT_FILENO, line)) return 1;
    ++seen;
  }
  return 0;
}

}  // namespace tsched
