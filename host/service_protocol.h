// The wire format between `tsched serve` and the commands that send it their
// work: JSON lines over the state folder's Unix socket, one JSON object per
// line, each with a "type".
//
//   client -> service  {"type":"run","argv":[...],"cwd":"/abs","stdin_is_tty":b}
//                      {"type":"watch"}
//   service -> client  {"type":"need_stdin","limit":N}      (during a run)
//                      {"type":"prompt_secret","prompt":"..."}
//   client -> service  {"type":"stdin","data":B64} or {"type":"stdin","error":"..."}
//                      {"type":"secret","data":B64} or {"type":"secret","error":"..."}
//   service -> client  {"type":"done","exit":N,"stdout":B64,"stderr":B64}
//                      {"type":"error","message":"..."}   (then the service closes)
//   service -> watcher {"type":"notification",...} / {"type":"task_event",...}
//
// Bytes that need not be UTF-8 (output, input, secrets) travel as base64.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tsched {

// The longest line either side accepts (its end excluded): room for the
// largest input a command reads (kMaxImportBytes) in base64.
inline constexpr std::size_t kMaxServiceLineBytes = 96 * 1024 * 1024;

// The service's socket in a state folder.
std::filesystem::path ServiceSocketPath(const std::filesystem::path& stateDir);

std::string Base64Encode(std::string_view bytes);
// False for text that is not base64 (length not a multiple of 4, a character
// outside the alphabet, padding in the middle); *out is then unspecified.
bool Base64Decode(std::string_view text, std::string* out);

// Cuts a byte stream into lines of at most `limit` bytes. Feed it what the
// socket gave; take the complete lines out.
class LineSplitter {
 public:
  enum class Result { kLine, kNeedMore, kTooLong };
  explicit LineSplitter(std::size_t limit = kMaxServiceLineBytes) : limit_(limit) {}

  void Append(std::string_view bytes) { buffer_.append(bytes); }
  // kLine with the next line (without its '\n') in *line; kNeedMore when no
  // complete line is buffered; kTooLong when the next line exceeds the
  // limit (the stream is then unusable).
  Result Next(std::string* line);
  // Bytes received but not yet taken as a line.
  std::size_t Pending() const { return buffer_.size() - start_; }

 private:
  std::size_t limit_;
  std::string buffer_;
  std::size_t start_ = 0;
};

// Reads lines from a socket (blocking, or waiting at most `timeoutMs` for
// each line when it is not negative). Not copyable; does not own the fd.
class LineReader {
 public:
  enum class Result { kLine, kEnd, kTooLong, kTimeout, kError };
  explicit LineReader(int fd, std::size_t limit = kMaxServiceLineBytes)
      : fd_(fd), splitter_(limit) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // `interruptFd` (when not negative) ends the wait with kTimeout as soon as
  // it is readable, without reading it.
  Result Next(std::string* line, int timeoutMs = -1, int interruptFd = -1);

 private:
  int fd_;
  LineSplitter splitter_;
};

// Parses one line as a message: a JSON object with a text "type". False with
// the reason in *error otherwise.
bool ParseMessage(std::string_view line, nlohmann::json* out, std::string* error);

// Writes `message` and a line end to the socket, all of it (no SIGPIPE),
// waiting at most `timeoutMs` for the peer to take more when that is not
// negative. False when the peer is gone, the write fails or the time is up.
bool SendMessage(int fd, const nlohmann::json& message, int timeoutMs = -1);

// A "run" request.
struct RunRequest {
  std::vector<std::string> argv;  // argv[0] first
  std::string cwd;                // absolute
  bool stdinIsTty = false;
};
nlohmann::json MakeRunRequest(const RunRequest& request);
// False with the reason in *error for a request whose members are missing
// or of the wrong type, an empty argv or a cwd that is not absolute.
bool ParseRunRequest(const nlohmann::json& message, RunRequest* out, std::string* error);

// {"type":"error","message":...}
nlohmann::json MakeErrorMessage(std::string_view text);

}  // namespace tsched
