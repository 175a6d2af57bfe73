/*
 * Implements the helpers both ends use: base64 for bytes that may not be UTF-8, a splitter that
 * cuts a stream into lines of bounded length, and a reader that fills the splitter from recv until
 * a whole line is there. ParseMessage turns a line into a JSON object with a text "type" and
 * bounds how deep it nests. SendMessage writes one compact dump and a '\n'. JSON escapes newlines
 * inside strings, so each message is exactly one line. MakeRunRequest and ParseRunRequest build
 * and check the "run" message.
 */
#include "host/service_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace tsched {
namespace {

// The file name of the socket inside the state folder.
constexpr const char* kSocketName = "tsched.sock";

// Messages nest two or three levels (a request's argv, a notification's
// fields); this leaves room and bounds the parse.
constexpr int kMaxMessageDepth = 16;

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six bits `c` stands for, or -1 for a character outside the alphabet.
int Base64Value(char c) {
  // Maps A–Z to 0–25, a–z to 26–51, digits to 52–61, then '+' and '/' to 62 and 63.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Casting through unsigned char keeps bytes from 0x80 up from being sign-extended into the group's
// upper bits.
std::uint32_t Byte(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

}  // namespace

std::filesystem::path ServiceSocketPath(const std::filesystem::path& stateDir) {
  return stateDir / kSocketName;
}

std::string Base64Encode(std::string_view bytes) {
  std::string text;
  // Four characters for every started group of three bytes: for example 4 bytes give 2 groups and
  // 8 characters.
  text.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indices. For example, "foo" is 0x666F6F, which
    // gives indices 25, 38, 61 and 47, spelling "Zm9v".
    const std::uint32_t group = Byte(bytes, i) << 16 | Byte(bytes, i + 1) << 8 | Byte(bytes, i + 2);
    text += kBase64Alphabet[group >> 18];
    text += kBase64Alphabet[(group >> 12) & 63];
    text += kBase64Alphabet[(group >> 6) & 63];
    text += kBase64Alphabet[group & 63];
  }
  // A tail of one or two bytes is padded with zero bits. One byte gives two characters and "==",
  // as "f" gives "Zg=="; two bytes give three characters and "=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t group = Byte(bytes, i) << 16 | (rest == 2 ? Byte(bytes, i + 1) << 8 : 0);
    text += kBase64Alphabet[group >> 18];
    text += kBase64Alphabet[(group >> 12) & 63];
    text += rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

bool Base64Decode(std::string_view text, std::string* out) {
  out->clear();
  // The whole text is checked before anything is decoded. Empty text passes and yields no bytes.
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      // Only the last one or two characters of the last group.
      if (i + 2 < text.size()) return false;
      ++padding;
    } else if (padding != 0 || Base64Value(text[i]) < 0) {
      return false;
    }
  }
  out->reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // After the check, only '=' has no value; it is read as zero bits.
      const int value = Base64Value(text[i + k]);
      group = group << 6 | static_cast<std::uint32_t>(value < 0 ? 0 : value);
    }
    out->push_back(static_cast<char>(group >> 16));
    out->push_back(static_cast<char>((group >> 8) & 0xFF));
    out->push_back(static_cast<char>(group & 0xFF));
  }
  // Padding stands for bytes that are not there.
  out->resize(out->size() - padding);
  return true;
}

LineSplitter::Result LineSplitter::Next(std::string* line) {
  const std::size_t end = buffer_.find('\n', start_);
  if (end == std::string::npos) {
    // Without a newline, more than limit_ bytes pending already makes the line too long. This
    // catches an endless line before it grows without bound.
    if (Pending() > limit_) return Result::kTooLong;
    // Keep the buffer from growing with consumed lines.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    return Result::kNeedMore;
  }
  // The length excludes the '\n'; a line of exactly limit_ bytes passes.
  if (end - start_ > limit_) return Result::kTooLong;
  line->assign(buffer_, start_, end - start_);
  // A line may carry a secret: no copy stays behind in the buffer.
  std::memset(buffer_.data() + start_, 0, end + 1 - start_);
  start_ = end + 1;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return Result::kLine;
}

// Takes any line already buffered before waiting, so one recv that brought several lines serves as
// many calls.
LineReader::Result LineReader::Next(std::string* line, int timeoutMs, int interruptFd) {
  // Each call reads into a 64 KiB buffer on its own stack.
  char buffer[64 * 1024];
  for (;;) {
    switch (splitter_.Next(line)) {
      case LineSplitter::Result::kLine:
        return Result::kLine;
      case LineSplitter::Result::kTooLong:
        return Result::kTooLong;
      case LineSplitter::Result::kNeedMore:
        break;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {interruptFd, POLLIN, 0}};
    // The interrupt slot is polled only when interruptFd is not negative.
    const int ready = ::poll(fds, interruptFd >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Result::kError;
    }
    if (ready == 0) return Result::kTimeout;
    // A readable interrupt is reported as kTimeout and left unread.
    if (interruptFd >= 0 && (fds[1].revents & POLLIN) != 0) return Result::kTimeout;
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0) {
      // EAGAIN, possible on a non-blocking socket, loops back to poll.
      if (errno == EINTR || errno == EAGAIN) continue;
      return Result::kError;
    }
    // The peer closing in the middle of a line is an error; closing after a whole line is a clean
    // kEnd.
    if (got == 0) return splitter_.Pending() > 0 ? Result::kError : Result::kEnd;
    splitter_.Append(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
}

bool ParseMessage(std::string_view line, nlohmann::json* out, std::string* error) {
  using json = nlohmann::json;
  bool tooDeep = false;
  // A line may be 64 MiB of brackets; what nests deeper than any message
  // does is dropped as it is read instead of built.
  const json::parser_callback_t guard = [&tooDeep](int depth, json::parse_event_t event, json&) {
    if (depth >= kMaxMessageDepth &&
        (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  // The false argument turns syntax errors, including invalid UTF-8 and trailing text, into a
  // discarded value instead of an exception.
  json message = json::parse(line, guard, false);
  if (message.is_discarded()) {
    *error = "not JSON";
    return false;
  }
  if (tooDeep) {
    *error = "nested deeper than " + std::to_string(kMaxMessageDepth) + " levels";
    return false;
  }
  if (!message.is_object()) {
    *error = "not a JSON object";
    return false;
  }
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) {
    *error = "no \"type\"";
    return false;
  }
  *out = std::move(message);
  return true;
}

bool SendMessage(int fd, const nlohmann::json& message, int timeoutMs) {
  // Compact, with invalid UTF-8 replaced instead of throwing, so sending itself never fails on
  // content.
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line.push_back('\n');
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t done = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (done < 0) {
      if (errno == EINTR) continue;
      // When the peer is slow, this waits for room. A negative timeoutMs makes poll wait without
      // limit, and an interrupted poll retries.
      if (errno == EAGAIN) {
        pollfd wait{fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, timeoutMs);
        if (ready == 0 || (ready < 0 && errno != EINTR)) return false;
        continue;
      }
      return false;
    }
    sent += static_cast<std::size_t>(done);
  }
  return true;
}

nlohmann::json MakeRunRequest(const RunRequest& request) {
  return {{"type", "run"},
          {"argv", request.argv},
          {"cwd", request.cwd},
          {"stdin_is_tty", request.stdinIsTty}};
}

// The result is built in a local and moved out only on success, so *out is untouched on failure.
bool ParseRunRequest(const nlohmann::json& message, RunRequest* out, std::string* error) {
  const auto argv = message.find("argv");
  if (argv == message.end() || !argv->is_array() || argv->empty()) {
    *error = "\"argv\" must be a non-empty array of texts";
    return false;
  }
  RunRequest request;
  for (const auto& arg : *argv) {
    if (!arg.is_string()) {
      *error = "\"argv\" must be a non-empty array of texts";
      return false;
    }
    request.argv.push_back(arg.get<std::string>());
  }
  const auto cwd = message.find("cwd");
  if (cwd == message.end() || !cwd->is_string() || cwd->get<std::string>().empty() ||
      cwd->get<std::string>().front() != '/') {
    *error = "\"cwd\" must be an absolute path";
    return false;
  }
  request.cwd = cwd->get<std::string>();
  // The member is optional; when absent, stdinIsTty stays false.
  if (const auto tty = message.find("stdin_is_tty"); tty != message.end()) {
    if (!tty->is_boolean()) {
      *error = "\"stdin_is_tty\" must be true or false";
      return false;
    }
    request.stdinIsTty = tty->get<bool>();
  }
  *out = std::move(request);
  return true;
}

nlohmann::json MakeErrorMessage(std::string_view text) {
  return {{"type", "error"}, {"message", std::string(text)}};
}

}  // namespace tsched
