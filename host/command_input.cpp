#include "host/command_input.h"

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>

namespace tsched {
namespace {

// "4 KiB", "16 MiB" or a count of bytes.
std::string SizeText(std::size_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
  }
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// The terminal state a signal at the prompt puts back. Written before the
// handlers are installed and read only by them.
termios savedTerminal{};
volatile sig_atomic_t echoIsOff = 0;
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[sizeof(kPromptSignals) / sizeof(kPromptSignals[0])];

extern "C" void RestoreEchoAndRaise(int signal) {
  if (echoIsOff != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    echoIsOff = 0;
    const ssize_t ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
  }
  for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
    if (kPromptSignals[i] == signal) sigaction(signal, &previousActions[i], nullptr);
  }
  // Delivered when this handler returns, to whatever handled it before.
  raise(signal);
}

// Echo off for the life of the object, put back on every way out.
class SilentTerminal {
 public:
  SilentTerminal() {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    struct sigaction action {};
    action.sa_handler = RestoreEchoAndRaise;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: an interrupted read ends the prompt
    for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
      sigaction(kPromptSignals[i], &action, &previousActions[i]);
    }
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    echoIsOff = 1;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) echoIsOff = 0;
    installed_ = true;
  }
  ~SilentTerminal() {
    if (!installed_) return;
    if (echoIsOff != 0) {
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
      echoIsOff = 0;
    }
    for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
      sigaction(kPromptSignals[i], &previousActions[i], nullptr);
    }
  }
  SilentTerminal(const SilentTerminal&) = delete;
  SilentTerminal& operator=(const SilentTerminal&) = delete;

 private:
  bool installed_ = false;
};

// Reads one line from the terminal byte by byte, so nothing past the line
// is taken from the terminal's queue.
bool ReadTerminalLine(std::string* out, bool* sawInput, std::string* error) {
  *sawInput = false;
  for (;;) {
    char c = 0;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0) {
      *error = errno == EINTR ? "interrupted" : std::string("cannot read: ") + strerror(errno);
      return false;
    }
    if (got == 0) return true;
    *sawInput = true;
    if (c == '\n') return true;
    if (out->size() >= kMaxPasswordBytes) {
      *error = "the input is longer than " + SizeText(kMaxPasswordBytes);
      return false;
    }
    out->push_back(c);
  }
}

bool ReadStreamLine(std::istream& in, std::string* out, bool* sawInput, std::string* error) {
  *sawInput = false;
  char c = 0;
  while (in.get(c)) {
    *sawInput = true;
    if (c == '\n') return true;
    if (out->size() >= kMaxPasswordBytes) {
      *error = "the input is longer than " + SizeText(kMaxPasswordBytes);
      return false;
    }
    out->push_back(c);
  }
  if (in.bad()) {
    *error = "cannot read standard input";
    return false;
  }
  return true;
}

std::atomic<RequestInput*> requestInput{nullptr};

}  // namespace

void SetRequestInput(RequestInput* input) { requestInput.store(input); }

bool ReadBoundedInput(std::istream& in, std::size_t limit, std::string* out, std::string* error) {
  out->clear();
  if (RequestInput* input = requestInput.load(); input != nullptr && &in == &std::cin) {
    return input->ReadInput(limit, out, error);
  }
  char buffer[64 * 1024];
  while (in) {
    // One byte beyond the limit tells an input of exactly `limit` bytes from
    // a longer one.
    const std::size_t room = limit + 1 - out->size();
    in.read(buffer, static_cast<std::streamsize>(std::min(sizeof(buffer), room)));
    out->append(buffer, static_cast<std::size_t>(in.gcount()));
    if (out->size() > limit) {
      *error = "the input is larger than " + SizeText(limit);
      return false;
    }
  }
  if (in.bad()) {
    *error = "cannot read the input";
    return false;
  }
  return true;
}

bool PromptSecret(const std::string& prompt, std::string* out, std::string* error) {
  out->clear();
  out->reserve(kMaxPasswordBytes + 1);  // no copy of the secret left behind by growth
  if (RequestInput* input = requestInput.load(); input != nullptr) {
    return input->ReadSecret(prompt, out, error);
  }
  bool sawInput = false;
  bool ok = false;
  if (isatty(STDIN_FILENO)) {
    std::cerr << prompt << std::flush;
    SilentTerminal silent;
    ok = ReadTerminalLine(out, &sawInput, error);
  } else {
    ok = ReadStreamLine(std::cin, out, &sawInput, error);
  }
  if (ok && !sawInput) {
    *error = "nothing on standard input";
    ok = false;
  }
  if (ok && !out->empty() && out->back() == '\r') out->pop_back();
  if (!ok) {
    explicit_bzero(out->data(), out->size());
    out->clear();
  }
  return ok;
}

}  // namespace tsched
