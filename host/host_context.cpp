#include "host/host_context.h"

#include <linux/magic.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "host/engine_options.h"
#include "host/install_paths.h"
#include "hostcontracts/logging.h"
#include "hostsharedsource/HssVA/password_protection.h"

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

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i, std::uint32_t* code) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  std::uint32_t value = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

// Code points that move the cursor, end a line or reorder what follows.
bool IsControl(std::uint32_t code) {
  return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) || code == 0x2028 ||
         code == 0x2029 || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069) || code == 0x200E || code == 0x200F || code == 0x061C;
}

std::atomic<RequestInput*> requestInput{nullptr};
std::atomic<bool> keepCurrentSettings{false};

}  // namespace

void SetRequestInput(RequestInput* input) { requestInput.store(input); }

void KeepCurrentSettings(bool keep) { keepCurrentSettings.store(keep); }

namespace {

// Where a setting's value comes from, for a message: the environment
// variable that overrides it, else the settings file.
std::string SettingSource(const platform::Settings& settings, std::string_view name) {
  const std::string variable = platform::Settings::EnvironmentName(name);
  if (std::getenv(variable.c_str()) != nullptr) return "environment variable " + variable;
  return (settings.StateDir() / "settings.json").string();
}

// The kernel's own file systems show processes, devices and settings as
// files; nothing can be stored there. Null for any other.
const char* KernelFileSystem(const std::filesystem::path& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return nullptr;
  switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
      return "proc";
    case SYSFS_MAGIC:
      return "sysfs";
    case DEVPTS_SUPER_MAGIC:
      return "devpts";
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
      return "cgroup";
    case DEBUGFS_MAGIC:
      return "debugfs";
    case TRACEFS_MAGIC:
      return "tracefs";
    case SECURITYFS_MAGIC:
      return "securityfs";
    case BPF_FS_MAGIC:
      return "bpf";
    default:
      return nullptr;
  }
}

// " cannot hold files: it is on the kernel's proc file system", or empty.
std::string CannotHoldFiles(const std::filesystem::path& folder) {
  const char* kernel = KernelFileSystem(folder);
  if (kernel == nullptr) return {};
  return " cannot hold files: it is on the kernel's " + std::string(kernel) + " file system";
}

// What is wrong with `dir` as a state folder that exists or cannot: a file,
// or a path through a file. Empty when it is a folder or does not exist
// (a command that writes makes it).
std::string StateDirProblem(const std::filesystem::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return "the state folder " + dir.string() + " is not a directory";
    const std::string kernel = CannotHoldFiles(dir);
    return kernel.empty() ? std::string() : "the state folder " + dir.string() + kernel;
  }
  if (errno != ENOTDIR) return {};
  // A path through a file: name the file.
  for (std::filesystem::path up = dir.parent_path(); !up.empty() && up != up.parent_path();
       up = up.parent_path()) {
    if (::stat(up.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      return "the state folder " + dir.string() + " cannot be made: " + up.string() +
             " is not a directory";
    }
  }
  return "the state folder " + dir.string() + " cannot be made: a part of it is not a directory";
}

// The folder and file settings a person set: what exists under the name
// must be of the right kind (a folder for data_dir, a file for the hive).
// What does not exist yet is made where it is needed.
std::string PathSettingProblem(const platform::Settings& settings) {
  using Kind = platform::SettingInfo::Kind;
  constexpr std::string_view kFolders[] = {"data_dir", "install_dir", "log_dir", "task_log_dir"};
  for (const platform::SettingInfo& info : platform::KnownSettings()) {
    if (info.kind != Kind::kPath || settings.Get(info.name).empty()) continue;
    const bool folder =
        std::find(std::begin(kFolders), std::end(kFolders), info.name) != std::end(kFolders);
    const std::filesystem::path path = settings.PathValue(info.name, "");
    struct stat data {};
    const bool exists = ::stat(path.c_str(), &data) == 0;
    const int why = exists ? 0 : errno;
    std::string problem;
    if (exists && folder && !S_ISDIR(data.st_mode)) {
      problem = path.string() + " is not a directory";
    } else if (exists && !folder && S_ISDIR(data.st_mode)) {
      problem = path.string() + " is a directory, not a file";
    } else if (why == ENOTDIR) {
      problem = path.string() + " cannot exist: a part of it is not a directory";
    } else if (const std::string kernel =
                   CannotHoldFiles(exists && folder ? path : path.parent_path());
               !kernel.empty()) {
      problem = path.string() + kernel;
    }
    if (!problem.empty()) {
      return SettingSource(settings, info.name) + ": setting \"" + info.name + "\": " + problem;
    }
  }
  return {};
}

}  // namespace

bool HostContext::LoadSettings() {
  if (keepCurrentSettings.load()) return true;
  // The whole file is read and checked once per process: every command
  // starts with it, and later calls find it done.
  if (settingsLoaded_ && loadedStateDirFlag_ == stateDirFlag) return true;
  const std::filesystem::path stateDir = platform::Settings::ResolveStateDir(stateDirFlag);
  const auto refuse = [this](const std::string& message) {
    std::cerr << "tsched: " << EscapeForTerminal(message) << "\n";
    exitCode = 2;
    return false;
  };
  if (std::string problem = StateDirProblem(stateDir); !problem.empty()) return refuse(problem);
  platform::Settings settings(stateDir);
  std::string error;
  if (!platform::Settings::Load(stateDir, &settings, &error)) return refuse(error);
  settings.SetDefault("install_dir", DefaultSchemaDir().string());
  // The state folder's own folders are never links: what the system writes
  // there (the container, logs, task logs) would land wherever one points.
  // A folder elsewhere is chosen by its setting instead.
  for (const auto& [name, folder] : {std::pair{"data_dir", "data"}, std::pair{"log_dir", "logs"},
                                     std::pair{"task_log_dir", "task-logs"}}) {
    if (!settings.Get(name).empty()) continue;
    const std::filesystem::path path = stateDir / folder;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return refuse(path.string() + " is a symbolic link; set " + name + " to use another folder");
    }
  }
  if (std::string problem = PathSettingProblem(settings); !problem.empty()) return refuse(problem);
  // The settings the engine reads are checked here too, so that a command
  // that never runs a task still says the service would not start.
  if (!CheckEngineSettings(settings, &error)) {
    const std::string name = error.substr(0, error.find(':'));
    return refuse(SettingSource(settings, name) + ": " + error);
  }
  platform::SetCurrentSettings(settings);
  settingsLoaded_ = true;
  loadedStateDirFlag_ = stateDirFlag;
  return true;
}

bool HostContext::LoadInstalledState() {
  if (!LoadSettings()) return false;
  const std::filesystem::path stateDir = platform::CurrentSettings().StateDir();
  std::error_code ec;
  if (std::filesystem::is_directory(stateDir, ec)) return true;
  const bool exists = std::filesystem::exists(std::filesystem::symlink_status(stateDir, ec));
  std::cerr << "tsched: " << (exists ? "not a folder: " : "no state folder at ")
            << EscapeForTerminal(stateDir.string())
            << "; prepare one with 'tsched --state-dir DIR install'\n";
  exitCode = 2;
  return false;
}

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

std::string EscapeForTerminal(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  char code[16];
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t value = 0;
    const std::size_t length = Utf8Length(text, i, &value);
    if (length == 0) {
      std::snprintf(code, sizeof(code), "\\x%02x", static_cast<unsigned char>(text[i]));
      escaped += code;
      ++i;
      continue;
    }
    if (!IsControl(value)) {
      escaped.append(text.substr(i, length));
    } else if (value == '\n') {
      escaped += "\\n";
    } else if (value == '\r') {
      escaped += "\\r";
    } else if (value == '\t') {
      escaped += "\\t";
    } else if (value < 0x80) {
      std::snprintf(code, sizeof(code), "\\x%02x", static_cast<unsigned>(value));
      escaped += code;
    } else {
      std::snprintf(code, sizeof(code), "\\u%04x", static_cast<unsigned>(value));
      escaped += code;
    }
    i += length;
  }
  return escaped;
}

void WarnIfDefaultPassphrase() {
  static std::atomic<bool> warned{false};
  if (warned.load() || !DefaultPassphraseInUse() || warned.exchange(true)) return;
  std::cerr << "tsched: warning: run-as passwords are protected with the built-in pass phrase, "
               "the same in every installation; set your own with \"passphrase\" in "
               "settings.json or TSCHED_PASSPHRASE\n";
  TSCHED_LOG(4, "PASSWORD",
             "Run-as passwords are protected with the built-in pass phrase; set the passphrase "
             "setting");
}

bool IsReadOnlyFolder(const std::filesystem::path& dir) {
  return ::access(dir.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS);
}

bool CheckStateFile(const std::filesystem::path& path, bool* exists, std::string* error) {
  *exists = false;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    *error = path.string() + ": " + strerror(errno);
    return false;
  }
  *exists = true;
  if (S_ISREG(info.st_mode)) return true;
  const char* kind = S_ISLNK(info.st_mode)    ? "a symbolic link"
                     : S_ISDIR(info.st_mode)  ? "a folder"
                     : S_ISFIFO(info.st_mode) ? "a named pipe"
                                              : "not a regular file";
  *error = path.string() + " is " + kind + "; state files are read only as regular files";
  return false;
}

}  // namespace tsched
